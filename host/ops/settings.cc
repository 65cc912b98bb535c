// Reading the command line into Settings.
#include "host/ops/settings.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <map>

namespace dorvak::host {

namespace {

constexpr char kHelp[] =
    "usage: dorvak-host [options]\n"
    "       dorvak-host [options] --run PAGE [--body FILE|-] [--content-type TYPE]\n"
    "\n"
    "Serves the .asp pages and files of a site over HTTP. Pages are JScript; they create\n"
    "registered automation objects with Server.CreateObject.\n"
    "\n"
    "  --root DIR              the site (default: the current directory)\n"
    "  --port N                port to listen on, 0 to 65535 (default 8080; 0: any free\n"
    "                          port); the address is printed on the first line\n"
    "  --bind ADDR             address to listen on (default 127.0.0.1)\n"
    "  --codepage N            the ANSI code page for decoding uploads (default 936;\n"
    "                          950, 949, 932 and 1250-1258 too; 65001 is refused)\n"
    "  --state-dir DIR         the class registry (default $XDG_STATE_HOME/dorvak,\n"
    "                          else ~/.local/state/dorvak)\n"
    "  --max-body BYTES        largest request body (default 268435456); larger: 413\n"
    "  --max-inflight BYTES    bodies being received at once (default 2147483648);\n"
    "                          beyond: 503 with Retry-After\n"
    "  --read-timeout SECONDS  a client that sends nothing for this long ends its\n"
    "                          body short (default 30; 1 to 86400)\n"
    "  --threads N             page threads (default 64; 1 to 4096)\n"
    "  --stack-size BYTES      stack of each page thread (default 8388608; 262144 to\n"
    "                          1073741824)\n"
    "  --max-head BYTES        largest request head (default 65536); larger: 431\n"
    "  --max-fields N          most header fields in a request (default 100); more: 431\n"
    "  --drive X=DIR           maps drive letter X: of page paths to DIR (repeatable)\n"
    "  --no-exec DIR           a folder under the root whose files are served as\n"
    "                          downloads and never run, made when missing\n"
    "                          (default upload)\n"
    "  --throttle-body BPS     read request bodies at most this fast (demos, tests)\n"
    "  --session-timeout MIN   idle minutes before a session ends (default 20; a\n"
    "                          fraction is allowed, at most 525600)\n"
    "  --session-store URL     keep sessions in Redis, shared by every host that names\n"
    "                          it: redis://HOST:PORT[/DB] or unix:///PATH[?db=DB]\n"
    "                          (default: in this process's memory)\n"
    "  --stop-deadline SECONDS how long a stop waits for running pages (default 10;\n"
    "                          0 to 3600)\n"
    "  --run PAGE              run the page at URL path PAGE once, without a server,\n"
    "                          and print the response (status line, headers, body)\n"
    "  --body FILE             with --run: the request body (\"-\": standard input);\n"
    "                          the request is then a POST\n"
    "  --content-type TYPE     with --run: the body's Content-Type\n"
    "  --help, --version\n";

// A whole decimal integer in [low, high], or nothing.
std::optional<int64_t> Integer(std::string_view text, int64_t low, int64_t high) {
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) return std::nullopt;
  return value;
}

std::optional<double> Decimal(std::string_view text, double low, double high) {
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < low ||
      value > high) {
    return std::nullopt;
  }
  return value;
}

std::string Range(int64_t low, int64_t high) {
  return "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
}

}  // namespace

const char* HelpText() { return kHelp; }

ParsedFlags ParseFlags(int argc, const char* const* argv) {
  ParsedFlags parsed;
  Settings& s = parsed.settings;
  auto fail = [&](std::string message) {
    parsed.outcome = ParsedFlags::kError;
    parsed.error = std::move(message);
    return parsed;
  };

  // Flags that take a whole number: where it goes and its range.
  struct IntegerFlag {
    int64_t low, high;
    std::function<void(int64_t)> set;
  };
  const std::map<std::string, IntegerFlag> integers = {
      {"--port", {0, 65535, [&](int64_t v) { s.port = static_cast<int>(v); }}},
      {"--codepage", {1, 65535, [&](int64_t v) { s.code_page = static_cast<int>(v); }}},
      {"--max-body", {0, int64_t{1} << 40, [&](int64_t v) { s.max_body = v; }}},
      {"--max-inflight", {0, int64_t{1} << 44, [&](int64_t v) { s.max_inflight = v; }}},
      {"--read-timeout", {1, 86400, [&](int64_t v) { s.read_timeout = std::chrono::seconds(v); }}},
      {"--threads", {1, 4096, [&](int64_t v) { s.threads = static_cast<int>(v); }}},
      {"--stack-size", {256 << 10, int64_t{1} << 30, [&](int64_t v) { s.stack_bytes = static_cast<size_t>(v); }}},
      {"--max-head", {1024, 16 << 20, [&](int64_t v) { s.max_head_bytes = static_cast<size_t>(v); }}},
      {"--max-fields", {1, 10000, [&](int64_t v) { s.max_head_fields = static_cast<size_t>(v); }}},
      {"--throttle-body", {0, int64_t{1} << 40, [&](int64_t v) { s.throttle_body = v; }}},
      {"--stop-deadline", {0, 3600, [&](int64_t v) { s.stop_deadline = std::chrono::seconds(v); }}},
  };
  const std::map<std::string, std::function<void(const char*)>> texts = {
      {"--root", [&](const char* v) { s.root = v; }},
      {"--bind", [&](const char* v) { s.bind = v; }},
      {"--state-dir", [&](const char* v) { s.state_dir = v; }},
      {"--session-store", [&](const char* v) { s.session_store = v; }},
      {"--drive", [&](const char* v) { s.drives.emplace_back(v); }},
      {"--no-exec", [&](const char* v) { s.no_exec = v; }},
      {"--run", [&](const char* v) { s.run_page = v; }},
      {"--body", [&](const char* v) { s.body_file = v; }},
      {"--content-type", [&](const char* v) { s.content_type = v; }},
  };

  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--help" || flag == "-h") {
      parsed.outcome = ParsedFlags::kHelp;
      return parsed;
    }
    if (flag == "--version") {
      parsed.outcome = ParsedFlags::kVersion;
      return parsed;
    }
    const bool known = integers.count(flag) || texts.count(flag) || flag == "--session-timeout";
    if (!known) return fail("unknown option " + flag);
    if (i + 1 >= argc) return fail(flag + " needs a value");
    const char* value = argv[++i];
    if (auto text = texts.find(flag); text != texts.end()) {
      text->second(value);
    } else if (auto integer = integers.find(flag); integer != integers.end()) {
      std::optional<int64_t> n = Integer(value, integer->second.low, integer->second.high);
      if (!n) return fail(flag + " takes " + Range(integer->second.low, integer->second.high) + ", not \"" + value + "\"");
      integer->second.set(*n);
    } else {
      // Minutes, a fraction allowed; at most a year.
      std::optional<double> minutes = Decimal(value, 0, 525600);
      if (!minutes || *minutes <= 0) {
        return fail(std::string("--session-timeout takes minutes above 0 and at most 525600, not \"") + value + "\"");
      }
      s.session_timeout = std::chrono::milliseconds(std::max<int64_t>(1, std::llround(*minutes * 60000)));
    }
  }
  for (const std::string& drive : s.drives) {
    bool letter = drive.size() > 2 && ((drive[0] >= 'A' && drive[0] <= 'Z') || (drive[0] >= 'a' && drive[0] <= 'z'));
    if (!letter || drive[1] != '=') return fail("--drive takes X=DIR, not \"" + drive + "\"");
  }
  if (s.code_page == 65001) return fail("code page 65001 is refused: uploads are decoded byte pair by byte pair");
  if ((s.body_file || !s.content_type.empty()) && s.run_page.empty()) return fail("--body and --content-type go with --run");
  return parsed;
}

}  // namespace dorvak::host
