// Reading the command line into Settings.
#include "host/ops/settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>

#include "platform/filesystem/filesystem.h"

namespace dorvak::host {

namespace {

constexpr char kHelp[] =
    "usage: dorvak-host [options]\n"
    "       dorvak-host [options] --run PAGE [--body FILE|-] [--content-type TYPE]\n"
    "\n"
    "Serves the .asp pages and files of a site over HTTP. Pages are VBScript or JScript;\n"
    "they create registered automation objects with Server.CreateObject.\n"
    "\n"
    "  --root DIR              the site (default: the current directory)\n"
    "  --port N                port to listen on, 0 to 65535 (default 8080; 0: any free\n"
    "                          port); the address is printed on the first line\n"
    "  --bind ADDR             address to listen on (default 127.0.0.1)\n"
    "  --codepage N            the ANSI code page for decoding uploads (default 936;\n"
    "                          950, 949, 932, 1250-1258 and 65001, UTF-8, too)\n"
    "  --default-language L    the language of pages without a Language directive:\n"
    "                          VBScript (default) or JScript\n"
    "  --spool-threshold BYTES a request body of this many bytes or more is kept in a\n"
    "                          file of the spool folder, not in memory (default\n"
    "                          33554432; 0: every body)\n"
    "  --spool-dir DIR         the spool folder, made when missing (default: spool in\n"
    "                          the state folder)\n"
    "  --error-page PATH       a page of the site (a URL path) that answers, with status\n"
    "                          500, for a page whose script failed; it reads the error\n"
    "                          with Server.GetLastError (default: none, the host's own)\n"
    "  --state-dir DIR         the class registry (default $XDG_STATE_HOME/dorvak,\n"
    "                          else ~/.local/state/dorvak)\n"
    "  --max-body BYTES        largest request body (default 268435456); larger: 413\n"
    "  --max-inflight BYTES    bodies being received at once (default 2147483648);\n"
    "                          beyond: 503 with Retry-After\n"
    "  --read-timeout SECONDS  a client that sends nothing for this long ends its\n"
    "                          body short (default 30; 1 to 86400)\n"
    "  --head-timeout SECONDS  a new connection's request head must arrive whole\n"
    "                          within this (default 10; 1 to 86400)\n"
    "  --min-body-rate BPS     a body slower than this on average over the rate\n"
    "                          window ends short (default 1024; 0: no minimum)\n"
    "  --body-rate-window SECONDS  the window of that average (default 20; 1 to\n"
    "                          3600)\n"
    "  --max-client-bodies N   bodies one client address may send at once (default 8;\n"
    "                          1 to 100000); beyond: 503 with Retry-After\n"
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
    "  --max-sessions N        sessions kept in memory (default 100000; 1 to\n"
    "                          100000000); past it the least recently used end, and\n"
    "                          one that holds no value ends after a minute idle\n"
    "  --session-store URL     keep sessions in Redis, shared by every host that names\n"
    "                          it: redis://HOST:PORT[/DB] or unix:///PATH[?db=DB]\n"
    "                          (default: in this process's memory)\n"
    "  --stop-deadline SECONDS how long a stop waits for running pages (default 10;\n"
    "                          0 to 3600)\n"
    "  --log FILE              the log (default: standard error); SIGUSR1 reopens it\n"
    "  --log-format FORMAT     text (default) or json: one object a line\n"
    "  --metrics-path PATH     Prometheus metrics at this path (default /metrics;\n"
    "                          empty: none)\n"
    "  --metrics-allow LIST    client addresses that may read them, separated by\n"
    "                          commas (default 127.0.0.1,::1)\n"
    "  --outbound-allow LIST   hosts and address ranges (10.0.0.0/8, ::1, api.example.com,\n"
    "                          *.example.com) that pages' HTTP and mail objects may\n"
    "                          connect to, separated by commas (default: any)\n"
    "  --smtp-server HOST[:PORT]  the mail server of pages that configure none\n"
    "                          (default: none)\n"
    "  --config FILE           settings from FILE first: \"name = value\" lines named as\n"
    "                          these options, \"#\" comments, a [drives] section of\n"
    "                          \"X = DIR\" lines; options given here win; SIGHUP reads\n"
    "                          it again and applies what can change while running\n"
    "  --print-config          print the settings in force as such a file, and exit\n"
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

// One option: a whole number in a range, minutes (a fraction allowed), a text, or a
// choice of words; how it sets Settings and how it prints back.
struct Option {
  enum Kind { kInteger, kMinutes, kText, kChoice } kind;
  int64_t low = 0, high = 0;
  std::vector<std::string> choices;
  std::function<void(Settings&, int64_t)> set_integer;
  std::function<void(Settings&, const std::string&)> set_text;
  std::function<std::string(const Settings&)> print;  // null: not a setting of its own
};

template <class Rep, class Period>
int64_t Count(std::chrono::duration<Rep, Period> d, int64_t unit_ms) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count() / unit_ms;
}

// Every option that takes a value, under its name without the leading "--". Only these
// may appear in a configuration file, besides the [drives] section.
const std::map<std::string, Option>& Options() {
  using S = Settings;
  auto integer = [](int64_t low, int64_t high, std::function<void(S&, int64_t)> set,
                    std::function<int64_t(const S&)> get) {
    Option o{Option::kInteger, low, high, {}, std::move(set), {}, nullptr};
    o.print = [get](const S& s) { return std::to_string(get(s)); };
    return o;
  };
  auto text = [](std::string S::*field) {
    Option o{Option::kText};
    o.set_text = [field](S& s, const std::string& v) { s.*field = v; };
    o.print = [field](const S& s) { return s.*field; };
    return o;
  };
  static const std::map<std::string, Option> options = [&] {
    std::map<std::string, Option> o;
    o["port"] = integer(0, 65535, [](S& s, int64_t v) { s.port = static_cast<int>(v); }, [](const S& s) { return s.port; });
    o["codepage"] = integer(1, 65535, [](S& s, int64_t v) { s.code_page = static_cast<int>(v); },
                            [](const S& s) { return s.code_page; });
    o["max-body"] = integer(0, int64_t{1} << 40, [](S& s, int64_t v) { s.max_body = v; },
                            [](const S& s) { return s.max_body; });
    o["max-inflight"] = integer(0, int64_t{1} << 44, [](S& s, int64_t v) { s.max_inflight = v; },
                                [](const S& s) { return s.max_inflight; });
    o["read-timeout"] = integer(1, 86400, [](S& s, int64_t v) { s.read_timeout = std::chrono::seconds(v); },
                                [](const S& s) { return Count(s.read_timeout, 1000); });
    o["head-timeout"] = integer(1, 86400, [](S& s, int64_t v) { s.head_timeout = std::chrono::seconds(v); },
                                [](const S& s) { return Count(s.head_timeout, 1000); });
    o["min-body-rate"] = integer(0, int64_t{1} << 40, [](S& s, int64_t v) { s.min_body_rate = v; },
                                 [](const S& s) { return s.min_body_rate; });
    o["body-rate-window"] = integer(1, 3600, [](S& s, int64_t v) { s.body_rate_window = std::chrono::seconds(v); },
                                    [](const S& s) { return Count(s.body_rate_window, 1000); });
    o["max-client-bodies"] = integer(1, 100000, [](S& s, int64_t v) { s.max_client_bodies = static_cast<int>(v); },
                                     [](const S& s) { return static_cast<int64_t>(s.max_client_bodies); });
    o["threads"] = integer(1, 4096, [](S& s, int64_t v) { s.threads = static_cast<int>(v); },
                           [](const S& s) { return s.threads; });
    o["stack-size"] = integer(256 << 10, int64_t{1} << 30, [](S& s, int64_t v) { s.stack_bytes = static_cast<size_t>(v); },
                              [](const S& s) { return static_cast<int64_t>(s.stack_bytes); });
    o["max-head"] = integer(1024, 16 << 20, [](S& s, int64_t v) { s.max_head_bytes = static_cast<size_t>(v); },
                            [](const S& s) { return static_cast<int64_t>(s.max_head_bytes); });
    o["max-fields"] = integer(1, 10000, [](S& s, int64_t v) { s.max_head_fields = static_cast<size_t>(v); },
                              [](const S& s) { return static_cast<int64_t>(s.max_head_fields); });
    o["throttle-body"] = integer(0, int64_t{1} << 40, [](S& s, int64_t v) { s.throttle_body = v; },
                                 [](const S& s) { return s.throttle_body; });
    o["max-sessions"] = integer(1, 100000000, [](S& s, int64_t v) { s.max_sessions = static_cast<size_t>(v); },
                                [](const S& s) { return static_cast<int64_t>(s.max_sessions); });
    o["stop-deadline"] = integer(0, 3600, [](S& s, int64_t v) { s.stop_deadline = std::chrono::seconds(v); },
                                 [](const S& s) { return Count(s.stop_deadline, 1000); });
    Option minutes{Option::kMinutes};
    minutes.print = [](const S& s) {
      char digits[32];
      std::snprintf(digits, sizeof digits, "%.6g", static_cast<double>(s.session_timeout.count()) / 60000.0);
      return std::string(digits);
    };
    o["session-timeout"] = minutes;
    o["root"] = text(&S::root);
    o["bind"] = text(&S::bind);
    o["state-dir"] = text(&S::state_dir);
    o["session-store"] = text(&S::session_store);
    o["no-exec"] = text(&S::no_exec);
    o["error-page"] = text(&S::error_page);
    o["spool-dir"] = text(&S::spool_dir);
    o["spool-threshold"] = integer(0, int64_t{1} << 40, [](S& s, int64_t v) { s.spool_threshold = v; },
                                   [](const S& s) { return s.spool_threshold; });
    o["log"] = text(&S::log_file);
    o["smtp-server"] = text(&S::smtp_server);
    Option allow{Option::kText};
    allow.set_text = [](S& s, const std::string& v) {
      s.outbound_allow.clear();
      size_t at = 0;
      while (at <= v.size()) {
        size_t comma = std::min(v.find(',', at), v.size());
        std::string entry = v.substr(at, comma - at);
        size_t a = entry.find_first_not_of(" \t"), b = entry.find_last_not_of(" \t");
        if (a != std::string::npos) s.outbound_allow.push_back(entry.substr(a, b - a + 1));
        at = comma + 1;
      }
    };
    allow.print = [](const S& s) {
      std::string out;
      for (const std::string& e : s.outbound_allow) out += (out.empty() ? "" : ",") + e;
      return out;
    };
    o["outbound-allow"] = allow;
    o["metrics-path"] = text(&S::metrics_path);
    o["metrics-allow"] = text(&S::metrics_allow);
    Option format{Option::kChoice, 0, 0, {"text", "json"}};
    format.set_text = [](S& s, const std::string& v) { s.log_json = v == "json"; };
    format.print = [](const S& s) { return std::string(s.log_json ? "json" : "text"); };
    o["log-format"] = format;
    Option language{Option::kChoice, 0, 0, {"VBScript", "JScript"}};
    language.set_text = [](S& s, const std::string& v) { s.default_language = v; };
    language.print = [](const S& s) { return s.default_language; };
    o["default-language"] = language;
    // Options of the command line only.
    Option drive{Option::kText};
    drive.set_text = [](S& s, const std::string& v) { s.drives.push_back(v); };
    o["drive"] = drive;
    for (const char* name : {"run", "body", "content-type", "config"}) o[name] = Option{Option::kText};
    o["run"].set_text = [](S& s, const std::string& v) { s.run_page = v; };
    o["body"].set_text = [](S& s, const std::string& v) { s.body_file = v; };
    o["content-type"].set_text = [](S& s, const std::string& v) { s.content_type = v; };
    o["config"].set_text = [](S& s, const std::string& v) { s.config_file = v; };
    return o;
  }();
  return options;
}

// Sets one option from its text; the message, naming it as `flag`, when the value does
// not do.
std::optional<std::string> Apply(Settings& s, const std::string& flag, const Option& o, const std::string& value) {
  switch (o.kind) {
    case Option::kInteger: {
      std::optional<int64_t> n = Integer(value, o.low, o.high);
      if (!n) return flag + " takes " + Range(o.low, o.high) + ", not \"" + value + "\"";
      o.set_integer(s, *n);
      return std::nullopt;
    }
    case Option::kMinutes: {
      // Minutes, a fraction allowed; at most a year.
      std::optional<double> minutes = Decimal(value, 0, 525600);
      if (!minutes || *minutes <= 0) return flag + " takes minutes above 0 and at most 525600, not \"" + value + "\"";
      s.session_timeout = std::chrono::milliseconds(std::max<int64_t>(1, std::llround(*minutes * 60000)));
      return std::nullopt;
    }
    case Option::kChoice:
      if (std::find(o.choices.begin(), o.choices.end(), value) == o.choices.end()) {
        std::string words;
        for (const std::string& c : o.choices) words += (words.empty() ? "" : " or ") + c;
        return flag + " takes " + words + ", not \"" + value + "\"";
      }
      o.set_text(s, value);
      return std::nullopt;
    case Option::kText: o.set_text(s, value); return std::nullopt;
  }
  return std::nullopt;
}

std::string Trim(std::string_view text) {
  size_t a = text.find_first_not_of(" \t\r");
  if (a == std::string_view::npos) return {};
  size_t b = text.find_last_not_of(" \t\r");
  return std::string(text.substr(a, b - a + 1));
}

// Reads a configuration file into `s`; the message, naming the file and line, for the
// first line that does not do.
std::optional<std::string> ReadConfigFile(Settings& s, const std::string& path) {
  std::ifstream in(path);
  if (!in) return "cannot read the configuration file " + path;
  std::string line;
  std::string section;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string where = path + ":" + std::to_string(number) + ": ";
    const std::string text = Trim(line);
    if (text.empty() || text[0] == '#' || text[0] == ';') continue;
    if (text.front() == '[') {
      if (text.back() != ']') return where + "a section is written [name]";
      section = Trim(std::string_view(text).substr(1, text.size() - 2));
      if (section != "drives") return where + "unknown section [" + section + "]";
      continue;
    }
    const size_t equals = text.find('=');
    if (equals == std::string::npos) return where + "expected name = value, not \"" + text + "\"";
    const std::string name = Trim(std::string_view(text).substr(0, equals));
    std::string value = Trim(std::string_view(text).substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (section == "drives") {
      if (name.size() != 1 || !std::isalpha(static_cast<unsigned char>(name[0]))) {
        return where + "a drive is one letter, not \"" + name + "\"";
      }
      s.drives.push_back(name + "=" + value);
      continue;
    }
    auto option = Options().find(name);
    if (option == Options().end() || !option->second.print) return where + "unknown setting \"" + name + "\"";
    if (auto error = Apply(s, name, option->second, value)) return where + *error;
  }
  return std::nullopt;
}

}  // namespace

const char* HelpText() { return kHelp; }

std::string PrintConfig(const Settings& s) {
  std::string out = "# dorvak-host settings in force\n";
  for (const auto& [name, option] : Options()) {
    if (option.print) out += name + " = " + option.print(s) + "\n";
  }
  if (!s.drives.empty()) {
    out += "\n[drives]\n";
    for (const std::string& d : s.drives) out += d.substr(0, 1) + " = " + d.substr(2) + "\n";
  }
  return out;
}

ParsedFlags ParseFlags(int argc, const char* const* argv) {
  ParsedFlags parsed;
  Settings& s = parsed.settings;
  auto fail = [&](std::string message) {
    parsed.outcome = ParsedFlags::kError;
    parsed.error = std::move(message);
    return parsed;
  };

  // The file first, wherever --config stands: the command line wins over it.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--config") s.config_file = argv[i + 1];
  }
  if (!s.config_file.empty()) {
    if (auto error = ReadConfigFile(s, s.config_file)) return fail(*error);
  }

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
    if (flag == "--print-config") {
      parsed.outcome = ParsedFlags::kPrintConfig;
      continue;
    }
    auto option = flag.rfind("--", 0) == 0 ? Options().find(flag.substr(2)) : Options().end();
    if (option == Options().end()) return fail("unknown option " + flag);
    if (i + 1 >= argc) return fail(flag + " needs a value");
    if (auto error = Apply(s, flag, option->second, argv[++i])) return fail(*error);
  }
  for (const std::string& drive : s.drives) {
    if (!fs::IsDriveFlag(drive)) return fail("--drive takes X=DIR, not \"" + drive + "\"");
  }
  if ((s.body_file || !s.content_type.empty()) && s.run_page.empty()) return fail("--body and --content-type go with --run");
  return parsed;
}

}  // namespace dorvak::host
