// dorvak-host: serves a site of JScript pages over HTTP, or runs one page once (--run).
#include <malloc.h>
#include <signal.h>
#include <stdlib.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/executor/page_threads.h"
#include "host/ops/settings.h"
#include "host/pages/route.h"
#include "host/pages/site_index.h"
#include "host/server/answer.h"
#include "host/ops/log.h"
#include "host/ops/metrics.h"
#include "host/ops/result.h"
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

// As many malloc arenas as cores: with 4 for 64 page threads, the pages running at once
// waited on each other's arena locks (a JScript page, which allocates its environment anew
// each request, spent half its time there). No more than the cores, since no more threads
// run at once, and each arena keeps what its threads freed: one for each of 64 page
// threads held on to several megabytes more after a spell of large pages.
int MallocArenas() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }
// Memory freed at the top of an arena goes back to the kernel only past this much, so that
// text building and object churn do not give pages back and fault them in again on every
// free (a JScript page of 200,000 appends made 35,000 madvise calls).
constexpr int kMallocTrimThreshold = 32 << 20;
// Blocks from this size up come straight from the kernel and go back to it when freed;
// smaller ones are reused from the heap, which the server trims when the last body of a
// busy spell is done. The threshold is fixed (glibc's own moves with what is freed).
constexpr int kMallocMmapThreshold = 32 << 20;

int Usage(const std::string& message) {
  std::fprintf(stderr, "dorvak-host: %s\n(see dorvak-host --help)\n", message.c_str());
  return kSettingsExitStatus;
}

// A start that fails says why on standard error, where whoever started the host looks,
// and in the log too when that is a file.
int StartFailed(const std::string& message) {
  std::fprintf(stderr, "dorvak-host: %s\n", message.c_str());
  if (LogIsFile()) LogMessage(message, LogLevel::kError);
  return 1;
}

// Every problem of the settings, those of the file and those that need the file system.
std::vector<std::string> Problems(const ParsedFlags& parsed) {
  std::vector<std::string> problems = parsed.errors;
  for (std::string& p : CheckSettings(parsed)) problems.push_back(std::move(p));
  return problems;
}

// --check-config: every problem and warning on standard error; 0 when there is no problem.
int CheckConfig(const ParsedFlags& parsed) {
  const std::vector<std::string> problems = Problems(parsed);
  for (const std::string& w : parsed.warnings) std::fprintf(stderr, "%s (warning)\n", w.c_str());
  for (const std::string& p : problems) std::fprintf(stderr, "%s\n", p.c_str());
  if (!problems.empty()) return kSettingsExitStatus;
  std::printf("dorvak-host: the settings%s are fine\n",
              parsed.settings.config_file.empty() ? "" : (" of " + parsed.settings.config_file).c_str());
  return 0;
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
      if (!in) return Usage("cannot read " + *settings.body_file + ": " + std::strerror(errno));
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
  if (Result loaded = site.Load(settings, root, cache, env); !loaded.ok()) return Usage(loaded.message());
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

// What the runtime's objects may reach: the folders of the file objects (the site, its
// upload (no-exec) folder, the mapped drives and --fso-roots), where pages may connect, and
// the mail server of pages that name none.
void ConfigureRuntime(const Settings& settings, const std::string& root) {
  runtime::Settings r;
  r.file_roots.push_back(root);
  if (!settings.no_exec.empty()) {
    r.file_roots.push_back(settings.no_exec[0] == '/' ? settings.no_exec : root + "/" + settings.no_exec);
  }
  for (const std::string& drive : settings.drives) r.file_roots.push_back(drive.substr(2));
  size_t start = 0;
  while (start < settings.fso_roots.size()) {
    size_t end = settings.fso_roots.find(':', start);
    if (end == std::string::npos) end = settings.fso_roots.size();
    if (end > start) r.file_roots.push_back(settings.fso_roots.substr(start, end - start));
    start = end + 1;
  }
  r.outbound_allow = settings.outbound_allow;
  r.smtp_server = settings.smtp_server;
  // Under the site, a name written in another letter case is the one on disk, as URLs and
  // includes find it.
  r.on_disk = [root](const std::string& path) {
    if (path.size() <= root.size() || path.compare(0, root.size(), root) != 0 || path[root.size()] != '/') return path;
    std::vector<std::string> segments;
    for (size_t at = root.size() + 1; at <= path.size();) {
      const size_t slash = std::min(path.find('/', at), path.size());
      if (slash > at) segments.push_back(path.substr(at, slash - at));
      at = slash + 1;
    }
    std::string found = SiteIndex::Of(root).OnDisk(segments);
    if (path.back() == '/' && found.back() != '/') found += '/';
    return found;
  };
  runtime::Configure(std::move(r));
}

// SIGHUP: the command line and its configuration file read again. Limits, timeouts, the
// no-exec folder, drives and the log change at once; what needs a restart is named in
// the log and stays as it was.
// Failed, with the reason, when the settings do not read: they then stay as they were.
Result Reload(int argc, char** argv, Server& server, Settings& current) {
  ParsedFlags again = ParseFlags(argc, argv);
  const std::vector<std::string> problems = again.outcome == ParsedFlags::kRun ? Problems(again) : again.errors;
  if (again.outcome != ParsedFlags::kRun || !problems.empty()) {
    const std::string refused = problems.empty() ? again.error : problems.front();
    for (const std::string& p : problems) LogMessage("reload: " + p, LogLevel::kError);
    LogMessage("reload: " + refused + "; the settings stay as they were", LogLevel::kError);
    return Result::Failed(refused);
  }
  for (const std::string& w : again.warnings) LogMessage("reload: " + w, LogLevel::kWarning);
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
  keep("session-max-bytes", &Settings::session_max_bytes);
  keep("session-store-max-bytes", &Settings::session_store_max_bytes);
  keep("outbound-allow", &Settings::outbound_allow);
  keep("smtp-server", &Settings::smtp_server);
  if (Result log = ConfigureLog(fresh.log_file, fresh.log_json); !log.ok()) {
    LogMessage("reload: " + log.message() + "; the log stays as it was");
    fresh.log_file = current.log_file;
    fresh.log_json = current.log_json;
  }
  fs::ReplaceDrives(fresh.drives);  // checked by ParseFlags
  ConfigureRuntime(fresh, fresh.root);
  server.Reload(fresh);
  current = fresh;
  LogMessage("reload: settings read again" + (current.config_file.empty() ? "" : " from " + current.config_file));
  return Result();
}

// --help, --version, --print-config, --check-config and settings that do not read are
// answered here, with the exit status; none when the host is to start.
std::optional<int> AnsweredWithoutStarting(const ParsedFlags& parsed) {
  switch (parsed.outcome) {
    case ParsedFlags::kHelp: std::fputs(HelpText(), stdout); return 0;
    case ParsedFlags::kVersion: std::puts(kHostVersion); return 0;
    case ParsedFlags::kPrintConfig: std::fputs(PrintConfig(parsed.settings).c_str(), stdout); return 0;
    case ParsedFlags::kCheckConfig: return CheckConfig(parsed);
    case ParsedFlags::kError: return Usage(parsed.error);
    case ParsedFlags::kRun: break;
  }
  if (const std::vector<std::string> problems = Problems(parsed); !problems.empty()) {
    for (size_t i = 0; i + 1 < problems.size(); ++i) std::fprintf(stderr, "dorvak-host: %s\n", problems[i].c_str());
    return Usage(problems.back());
  }
  return std::nullopt;
}

// The settings that hold for the whole process (the state folder, the drives, the code
// page, what the runtime's objects may reach), and the site's real path, without a
// trailing "/"; failed, with the usage message, for settings that cannot hold.
ResultOr<std::string> ApplyProcessSettings(const Settings& settings) {
  if (!settings.state_dir.empty()) registry::SetStateDir(settings.state_dir);
  if (!fs::ReplaceDrives(settings.drives)) return Result::Failed("--drive takes X=DIR");
  if (!codepage::SetAnsiCodePage(settings.code_page)) {
    return Result::Failed("code page " + std::to_string(settings.code_page) + " is not supported");
  }
  char* real = realpath(settings.root.c_str(), nullptr);
  if (real == nullptr) return Result::Failed("no site folder " + settings.root + ": " + std::strerror(errno));
  std::string root = real;
  free(real);
  if (root.size() > 1 && root.back() == '/') root.pop_back();
  if (std::string bad = runtime::OutboundCheck::FirstMalformed(settings.outbound_allow); !bad.empty()) {
    return Result::Failed("--outbound-allow takes host names and address ranges, not \"" + bad + "\"");
  }
  ConfigureRuntime(settings, root);
  return root;
}

void TuneMalloc() {
  mallopt(M_ARENA_MAX, MallocArenas());
  if (getenv("MALLOC_TRIM_THRESHOLD_") == nullptr) mallopt(M_TRIM_THRESHOLD, kMallocTrimThreshold);
  if (getenv("MALLOC_MMAP_THRESHOLD_") == nullptr) mallopt(M_MMAP_THRESHOLD, kMallocMmapThreshold);
}

// The spool folder and the upload folder, made when missing; a host without them still
// serves (large bodies then stay in memory), so a failure is only a warning.
void MakeFolders(const Settings& settings, const std::string& root) {
  const std::string spool = settings.spool_dir.empty() ? registry::StateDir() + "/spool" : settings.spool_dir;
  std::error_code failed;
  std::filesystem::create_directories(spool, failed);
  if (std::filesystem::is_directory(spool, failed)) {
    spool::Configure(static_cast<size_t>(settings.spool_threshold), spool);
  } else {
    LogMessage("the spool folder " + spool + " cannot be made (" + failed.message() + "); large bodies stay in memory",
               LogLevel::kWarning);
  }
  // The upload folder is where pages save.
  if (!settings.no_exec.empty()) {
    std::error_code not_made;
    std::filesystem::create_directories(root + "/" + settings.no_exec, not_made);
    if (not_made) LogMessage("cannot make the folder " + settings.no_exec + ": " + not_made.message(), LogLevel::kWarning);
  }
}

// A --session-store that is not a store's address is a usage error, told apart from a
// store that does not answer.
Result CheckStoreAddress(const Settings& settings) {
  if (settings.session_store.empty()) return Result();
  RedisAddress address;
  std::string malformed;
  if (!ParseRedisAddress(settings.session_store, &address, &malformed)) return Result::Failed(malformed);
  return Result();
}

// Signals go to one waiting thread (SignalLoop); no other thread sees them.
sigset_t BlockSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&signals, s);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return signals;
}

// The first line on standard output, with the port chosen, and the service manager told.
void Announce(const Settings& settings, const std::string& root, int port) {
  std::printf("dorvak-host: serving %s on http://%s:%d/\n", root.c_str(), settings.bind.c_str(), port);
  std::fflush(stdout);
  sd_notifyf(0, "READY=1\nSTATUS=serving on %s:%d\nMAINPID=%ld", settings.bind.c_str(), port,
             static_cast<long>(getpid()));
}

// SIGUSR1 reopens the log, SIGHUP reloads the settings; returns the signal that stops the
// host.
int SignalLoop(const sigset_t& signals, int argc, char** argv, Server& server, const Settings& settings) {
  Settings current = settings;
  int signal_number = 0;
  while (true) {
    sigwait(&signals, &signal_number);
    if (signal_number == SIGUSR1) {
      ReopenLog();
    } else if (signal_number == SIGHUP) {
      sd_notify(0, "RELOADING=1");
      if (Result reloaded = Reload(argc, argv, server, current); reloaded.ok()) {
        sd_notify(0, "READY=1");
      } else {
        // Not READY=1: the service manager is to see that this reload did not take.
        sd_notifyf(0, "STATUS=reload refused: %s; serving with the settings as they were", reloaded.message().c_str());
      }
    } else {
      return signal_number;
    }
  }
}

int StopServing(Server& server, int signal_number) {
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

// Serves until a signal stops the host.
int Serve(int argc, char** argv, const ParsedFlags& parsed, const std::string& root, SessionStore& sessions) {
  const Settings& settings = parsed.settings;
  if (Result log = ConfigureLog(settings.log_file, settings.log_json); !log.ok()) return StartFailed(log.message());
  for (const std::string& w : parsed.warnings) LogMessage(w, LogLevel::kWarning);
  const sigset_t signals = BlockSignals();
  asp::SetSaveHook([](asp::SaveOutcome outcome) { Metrics::Get().Saved(outcome); });
  Server server(settings, root, sessions);
  if (Result started = server.Start(); !started.ok()) return StartFailed(started.message());
  Announce(settings, root, server.port());
  return StopServing(server, SignalLoop(signals, argc, argv, server, settings));
}

int Main(int argc, char** argv) {
  ParsedFlags parsed = ParseFlags(argc, argv);
  if (std::optional<int> status = AnsweredWithoutStarting(parsed)) return *status;
  const Settings& settings = parsed.settings;
  ResultOr<std::string> root = ApplyProcessSettings(settings);
  if (!root.ok()) return Usage(root.message());
  TuneMalloc();
  MakeFolders(settings, root.value());
  if (Result address = CheckStoreAddress(settings); !address.ok()) return Usage(address.message());
  ResultOr<std::unique_ptr<SessionStore>> sessions =
      OpenSessionStore(settings.session_store, settings.session_timeout, settings.max_sessions);
  if (!sessions.ok()) return StartFailed(sessions.message());
  sessions.value()->SetBudget(SessionBudget{settings.session_max_bytes, settings.session_store_max_bytes});
  if (!settings.run_page.empty()) return RunOnce(settings, root.value(), *sessions.value());
  return Serve(argc, argv, parsed, root.value(), *sessions.value());
}

}  // namespace
}  // namespace dorvak::host

int main(int argc, char** argv) { return dorvak::host::Main(argc, argv); }
