// dorvak-host: serves a site of JScript pages over HTTP, or runs one page once (--run).
#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "host/http/server.h"
#include "platform/automation/registry.h"
#include "platform/codepage/codepage.h"
#include "platform/filesystem/filesystem.h"

namespace dorvak::host {
namespace {

constexpr char kVersion[] = "dorvak-host 1.0.0";

constexpr char kHelp[] =
    "usage: dorvak-host [options]\n"
    "       dorvak-host [options] --run PAGE [--body FILE|-] [--content-type TYPE]\n"
    "\n"
    "Serves the .asp pages and files of a site over HTTP. Pages are JScript; they create\n"
    "registered automation objects with Server.CreateObject.\n"
    "\n"
    "  --root DIR              the site (default: the current directory)\n"
    "  --port N                port to listen on (default 8080; 0: any free port); the\n"
    "                          address is printed on the first line\n"
    "  --bind ADDR             address to listen on (default 127.0.0.1)\n"
    "  --codepage N            the ANSI code page for decoding uploads (default 936;\n"
    "                          950, 949, 932 and 1250-1258 too; 65001 is refused)\n"
    "  --state-dir DIR         the class registry (default $XDG_STATE_HOME/dorvak,\n"
    "                          else ~/.local/state/dorvak)\n"
    "  --max-body BYTES        largest request body (default 268435456); larger: 413\n"
    "  --max-inflight BYTES    bodies being received at once (default 2147483648);\n"
    "                          beyond: 503 with Retry-After\n"
    "  --read-timeout SECONDS  a client that sends nothing for this long ends its\n"
    "                          body short (default 30)\n"
    "  --threads N             worker threads (default 64)\n"
    "  --drive X=DIR           maps drive letter X: of page paths to DIR (repeatable)\n"
    "  --no-exec DIR           a folder under the root whose files are served as\n"
    "                          downloads and never run, made when missing\n"
    "                          (default upload)\n"
    "  --throttle-body BPS     read request bodies at most this fast (demos, tests)\n"
    "  --session-timeout MIN   idle minutes before a session ends (default 20)\n"
    "  --stop-deadline SECONDS how long a stop waits for running pages (default 10)\n"
    "  --run PAGE              run the page at URL path PAGE once, without a server,\n"
    "                          and print the response (status line, headers, body)\n"
    "  --body FILE             with --run: the request body (\"-\": standard input);\n"
    "                          the request is then a POST\n"
    "  --content-type TYPE     with --run: the body's Content-Type\n"
    "  --help, --version\n";

int Usage(const std::string& message) {
  std::fprintf(stderr, "dorvak-host: %s\n(see dorvak-host --help)\n", message.c_str());
  return 2;
}

class StringBody final : public BodySource {
 public:
  explicit StringBody(std::string data) : data_(std::move(data)) {}
  size_t Read(char* buffer, size_t size) override {
    size_t n = std::min(size, data_.size() - at_);
    std::memcpy(buffer, data_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::string data_;
  size_t at_ = 0;
};

class RunExchange final : public Exchange {
 public:
  RunExchange(HttpRequest request, std::string body) : request_(std::move(request)), body_(std::move(body)) {}
  const HttpRequest& request() const override { return request_; }
  BodySource& body() override { return body_; }
  void Send(const HttpResponse& r) override {
    std::string head = ResponseHead(r);
    std::fwrite(head.data(), 1, head.size(), stdout);
    std::fwrite(r.body.data(), 1, r.body.size(), stdout);
    std::fflush(stdout);
  }

 private:
  HttpRequest request_;
  StringBody body_;
};

int RunOnce(const Settings& settings, const std::string& root, const std::string& page, const std::string& body_file,
            bool has_body, const std::string& content_type) {
  HttpRequest request;
  size_t q = page.find('?');
  request.path = page.substr(0, q);
  if (q != std::string::npos) request.query = page.substr(q + 1);
  request.remote_addr = "127.0.0.1";
  std::string body;
  if (has_body) {
    request.method = "POST";
    if (body_file == "-") {
      body.assign(std::istreambuf_iterator<char>(std::cin), {});
    } else {
      std::ifstream in(body_file, std::ios::binary);
      if (!in) return Usage("cannot read " + body_file);
      body.assign(std::istreambuf_iterator<char>(in), {});
    }
    request.content_length = static_cast<int64_t>(body.size());
    if (!content_type.empty()) request.headers.emplace_back("Content-Type", content_type);
  } else {
    request.method = "GET";
  }
  SessionStore sessions(std::chrono::milliseconds(static_cast<int64_t>(settings.session_timeout_minutes * 60000)));
  PageEnvironment env{&settings, &sessions, root};
  RunExchange exchange(request, std::move(body));
  HttpResponse response = Answer(env, exchange, RouteFor(settings, root, request.path));
  exchange.Send(response);
  return response.status < 400 ? 0 : 1;
}

int Main(int argc, char** argv) {
  Settings settings;
  std::string run_page, body_file, content_type;
  bool has_body = false;
  auto number = [](const char* text, int64_t* out) {
    char* end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || v < 0) return false;
    *out = v;
    return true;
  };
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::puts(kVersion);
      return 0;
    }
    if (i + 1 >= argc) return Usage("unknown option or missing value: " + arg);
    const char* value = argv[++i];
    int64_t n = 0;
    if (arg == "--root") {
      settings.root = value;
    } else if (arg == "--bind") {
      settings.bind = value;
    } else if (arg == "--state-dir") {
      registry::SetStateDir(value);
    } else if (arg == "--drive") {
      if (!fs::MapDriveFromFlag(value)) return Usage("--drive takes X=DIR");
    } else if (arg == "--no-exec") {
      settings.no_exec = value;
    } else if (arg == "--run") {
      run_page = value;
    } else if (arg == "--body") {
      body_file = value;
      has_body = true;
    } else if (arg == "--content-type") {
      content_type = value;
    } else if (arg == "--session-timeout") {
      char* end = nullptr;
      settings.session_timeout_minutes = std::strtod(value, &end);
      if (end == value || *end != '\0' || settings.session_timeout_minutes <= 0) return Usage("bad --session-timeout");
    } else if (!number(value, &n)) {
      return Usage(arg + " takes a number");
    } else if (arg == "--port") {
      settings.port = static_cast<int>(n);
    } else if (arg == "--codepage") {
      settings.code_page = static_cast<int>(n);
    } else if (arg == "--max-body") {
      settings.max_body = n;
    } else if (arg == "--max-inflight") {
      settings.max_inflight = n;
    } else if (arg == "--read-timeout") {
      settings.read_timeout_seconds = static_cast<int>(std::max<int64_t>(n, 1));
    } else if (arg == "--threads") {
      settings.threads = static_cast<int>(std::max<int64_t>(n, 2));
    } else if (arg == "--throttle-body") {
      settings.throttle_body = n;
    } else if (arg == "--stop-deadline") {
      settings.stop_deadline_seconds = static_cast<int>(n);
    } else {
      return Usage("unknown option " + arg);
    }
  }
  if (settings.code_page == 65001) return Usage("code page 65001 is refused: uploads are decoded byte pair by byte pair");
  if (!codepage::SetAnsiCodePage(settings.code_page)) return Usage("code page " + std::to_string(settings.code_page) + " is not supported");
  char* real = realpath(settings.root.c_str(), nullptr);
  if (real == nullptr) return Usage("no such site folder: " + settings.root);
  std::string root = real;
  free(real);
  if (root.size() > 1 && root.back() == '/') root.pop_back();

  // The upload folder is where pages save; it is made when missing.
  if (!settings.no_exec.empty()) {
    std::error_code ignored;
    std::filesystem::create_directories(root + "/" + settings.no_exec, ignored);
  }

  if (!run_page.empty()) return RunOnce(settings, root, run_page, body_file, has_body, content_type);

  // Signals go to one waiting thread; workers never see them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  Server server(settings, root);
  std::string error;
  if (!server.Start(&error)) {
    std::fprintf(stderr, "dorvak-host: %s\n", error.c_str());
    return 1;
  }
  std::printf("dorvak-host: serving %s on http://%s:%d/\n", root.c_str(), settings.bind.c_str(), server.port());
  std::fflush(stdout);
  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  std::fprintf(stderr, "dorvak-host: stopping (%s)\n", signal_number == SIGTERM ? "SIGTERM" : "SIGINT");
  server.Stop();
  return 0;
}

}  // namespace
}  // namespace dorvak::host

int main(int argc, char** argv) { return dorvak::host::Main(argc, argv); }
