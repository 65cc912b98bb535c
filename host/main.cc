// dorvak-host: serves a site of JScript pages over HTTP, or runs one page once (--run).
#include <malloc.h>
#include <signal.h>
#include <stdlib.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "host/executor/page_threads.h"
#include "host/ops/settings.h"
#include "host/server/route.h"
#include "host/ops/log.h"
#include "host/ops/metrics.h"
#include "platform/asp/intrinsics.h"
#include "host/server/server.h"
#include "host/session/redis_store.h"
#include "platform/automation/registry.h"
#include "platform/automation/spool.h"
#include "platform/codepage/codepage.h"
#include "platform/filesystem/filesystem.h"
#include "runtime/http/outbound.h"
#include "runtime/settings.h"

namespace dorvak::host {
namespace {

// Page threads come and go with their work; a few malloc arenas shared by all of them keep
// what one large page freed available to the next instead of parked in a thread's own.
constexpr int kMallocArenas = 4;
// Blocks from this size up come straight from the kernel and go back to it when freed;
// smaller ones are reused from the heap, which the server trims when the last body of a
// busy spell is done. The threshold is fixed (glibc's own moves with what is freed).
constexpr int kMallocMmapThreshold = 32 << 20;

int Usage(const std::string& message) {
  std::fprintf(stderr, "dorvak-host: %s\n(see dorvak-host --help)\n", message.c_str());
  return 2;
}

class StringBody final : public BodySource {
 public:
  explicit StringBody(std::string data) : data_(std::move(data)) {}
  ptrdiff_t ReadSome(char* buffer, size_t size, std::chrono::milliseconds) override {
    size_t n = std::min(size, data_.size() - at_);
    std::memcpy(buffer, data_.data() + at_, n);
    at_ += n;
    return n > 0 ? static_cast<ptrdiff_t>(n) : -1;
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

 private:
  HttpRequest request_;
  StringBody body_;
};

int RunOnce(const Settings& settings, const std::string& root, SessionStore& sessions) {
  HttpRequest request;
  const std::string& page = settings.run_page;
  size_t q = page.find('?');
  request.path = page.substr(0, q);
  if (q != std::string::npos) request.query = page.substr(q + 1);
  request.remote_addr = "127.0.0.1";
  request.local_addr = "127.0.0.1";
  request.local_port = settings.port;
  std::string body;
  if (settings.body_file) {
    request.method = "POST";
    if (*settings.body_file == "-") {
      body.assign(std::istreambuf_iterator<char>(std::cin), {});
    } else {
      std::ifstream in(*settings.body_file, std::ios::binary);
      if (!in) return Usage("cannot read " + *settings.body_file);
      body.assign(std::istreambuf_iterator<char>(in), {});
    }
    request.content_length = static_cast<int64_t>(body.size());
    if (!settings.content_type.empty()) request.headers.emplace_back("Content-Type", settings.content_type);
  } else {
    request.method = "GET";
  }
  PageCache cache;
  ApplicationState application;
  PageEnvironment env{&settings, &sessions, &application, &cache, nullptr, root};
  SiteGlobals site;
  std::string error;
  if (!site.Load(settings, root, cache, env, &error)) return Usage(error);
  RunExchange exchange(request, std::move(body));
  HttpResponse response;
  // On a page thread, as a served page would run.
  PageThreads thread(1, settings.stack_bytes);
  thread.RunAndWait([&] {
    response = Answer(env, exchange, RouteFor(settings, root, request.path));
    RunApplicationEnd(env);
  });
  std::string head = ResponseHead(response);
  std::fwrite(head.data(), 1, head.size(), stdout);
  std::fwrite(response.body.data(), 1, response.body.size(), stdout);
  std::fflush(stdout);
  return response.status < 400 ? 0 : 1;
}

// SIGHUP: the command line and its configuration file read again. Limits, timeouts, the
// no-exec folder, drives and the log change at once; what needs a restart is named in
// the log and stays as it was.
void Reload(int argc, char** argv, Server& server, Settings& current) {
  ParsedFlags again = ParseFlags(argc, argv);
  if (again.outcome != ParsedFlags::kRun) {
    LogMessage("reload: " + again.error + "; the settings stay as they were");
    return;
  }
  Settings& fresh = again.settings;
  // What is fixed once the host runs keeps its value; a change to it is named.
  auto keep = [&](const char* name, auto Settings::*field) {
    if (fresh.*field != current.*field) {
      LogMessage(std::string("reload: ") + name + " changes only with a restart; it stays as it was");
      fresh.*field = current.*field;
    }
  };
  keep("root", &Settings::root);
  keep("port", &Settings::port);
  keep("bind", &Settings::bind);
  keep("threads", &Settings::threads);
  keep("stack-size", &Settings::stack_bytes);
  keep("codepage", &Settings::code_page);
  keep("state-dir", &Settings::state_dir);
  keep("spool-dir", &Settings::spool_dir);
  keep("spool-threshold", &Settings::spool_threshold);
  keep("session-store", &Settings::session_store);
  keep("session-timeout", &Settings::session_timeout);
  keep("max-sessions", &Settings::max_sessions);
  keep("outbound-allow", &Settings::outbound_allow);
  keep("smtp-server", &Settings::smtp_server);
  std::string error;
  if (!ConfigureLog(fresh.log_file, fresh.log_json, &error)) {
    LogMessage("reload: " + error + "; the log stays as it was");
    fresh.log_file = current.log_file;
    fresh.log_json = current.log_json;
  }
  fs::ReplaceDrives(fresh.drives);  // checked by ParseFlags
  server.Reload(fresh);
  current = fresh;
  LogMessage("reload: settings read again" + (current.config_file.empty() ? "" : " from " + current.config_file));
}

int Main(int argc, char** argv) {
  ParsedFlags parsed = ParseFlags(argc, argv);
  switch (parsed.outcome) {
    case ParsedFlags::kHelp: std::fputs(HelpText(), stdout); return 0;
    case ParsedFlags::kVersion: std::puts(kHostVersion); return 0;
    case ParsedFlags::kPrintConfig: std::fputs(PrintConfig(parsed.settings).c_str(), stdout); return 0;
    case ParsedFlags::kError: return Usage(parsed.error);
    case ParsedFlags::kRun: break;
  }
  const Settings& settings = parsed.settings;
  if (!settings.state_dir.empty()) registry::SetStateDir(settings.state_dir);
  if (!fs::ReplaceDrives(settings.drives)) return Usage("--drive takes X=DIR");
  if (!codepage::SetAnsiCodePage(settings.code_page)) {
    return Usage("code page " + std::to_string(settings.code_page) + " is not supported");
  }
  char* real = realpath(settings.root.c_str(), nullptr);
  if (real == nullptr) return Usage("no such site folder: " + settings.root);
  std::string root = real;
  free(real);
  if (root.size() > 1 && root.back() == '/') root.pop_back();
  if (std::string bad = runtime::OutboundCheck::FirstMalformed(settings.outbound_allow); !bad.empty()) {
    return Usage("--outbound-allow takes host names and address ranges, not \"" + bad + "\"");
  }
  {
    runtime::Settings objects = runtime::Current();
    objects.outbound_allow = settings.outbound_allow;
    objects.smtp_server = settings.smtp_server;
    runtime::Configure(std::move(objects));
  }
  mallopt(M_ARENA_MAX, kMallocArenas);
  if (getenv("MALLOC_MMAP_THRESHOLD_") == nullptr) mallopt(M_MMAP_THRESHOLD, kMallocMmapThreshold);

  // Large bodies are spooled to files in this folder; where it cannot be made they stay
  // in memory, as a host without one keeps them.
  {
    const std::string spool = settings.spool_dir.empty() ? registry::StateDir() + "/spool" : settings.spool_dir;
    std::error_code ignored;
    std::filesystem::create_directories(spool, ignored);
    if (std::filesystem::is_directory(spool, ignored)) {
      spool::Configure(static_cast<size_t>(settings.spool_threshold), spool);
    } else {
      LogMessage("the spool folder " + spool + " cannot be made; large bodies stay in memory");
    }
  }

  // The upload folder is where pages save; it is made when missing.
  if (!settings.no_exec.empty()) {
    std::error_code ignored;
    std::filesystem::create_directories(root + "/" + settings.no_exec, ignored);
  }

  if (!settings.session_store.empty()) {
    RedisAddress address;
    std::string malformed;
    if (!ParseRedisAddress(settings.session_store, &address, &malformed)) return Usage(malformed);
  }
  std::string store_error;
  std::unique_ptr<SessionStore> sessions =
      OpenSessionStore(settings.session_store, settings.session_timeout, settings.max_sessions, &store_error);
  if (!sessions) {
    std::fprintf(stderr, "dorvak-host: %s\n", store_error.c_str());
    return 1;
  }

  if (!settings.run_page.empty()) return RunOnce(settings, root, *sessions);

  std::string error;
  if (!ConfigureLog(settings.log_file, settings.log_json, &error)) {
    std::fprintf(stderr, "dorvak-host: %s\n", error.c_str());
    return 1;
  }

  // Signals go to one waiting thread; no other thread sees them.
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&signals, s);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  asp::SetSaveHook([](std::string_view outcome) { Metrics::Get().Saved(outcome); });
  Server server(settings, root, *sessions);
  if (!server.Start(&error)) {
    LogMessage(error);
    return 1;
  }
  std::printf("dorvak-host: serving %s on http://%s:%d/\n", root.c_str(), settings.bind.c_str(), server.port());
  std::fflush(stdout);
  sd_notifyf(0, "READY=1\nSTATUS=serving on %s:%d\nMAINPID=%ld", settings.bind.c_str(), server.port(),
             static_cast<long>(getpid()));
  Settings current = settings;
  int signal_number = 0;
  while (true) {
    sigwait(&signals, &signal_number);
    if (signal_number == SIGUSR1) {
      ReopenLog();
    } else if (signal_number == SIGHUP) {
      sd_notify(0, "RELOADING=1");
      Reload(argc, argv, server, current);
      sd_notify(0, "READY=1");
    } else {
      break;
    }
  }
  sd_notify(0, "STOPPING=1");
  LogMessage(std::string("stopping (") + (signal_number == SIGTERM ? "SIGTERM" : "SIGINT") + ")");
  if (!server.Stop()) {
    // A page that does not unwind (stuck in a call that never returns) must not hold the
    // process past its deadline.
    LogMessage("pages still running; exiting without them");
    std::_Exit(0);
  }
  return 0;
}

}  // namespace
}  // namespace dorvak::host

int main(int argc, char** argv) { return dorvak::host::Main(argc, argv); }
