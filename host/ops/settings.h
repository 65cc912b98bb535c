// The host's settings and the one place that reads them, from a configuration file
// (--config) and then the command line, which wins: every number with its range,
// durations computed once, a clear message (with the file and line) for anything else.
#ifndef DORVAK_HOST_OPS_SETTINGS_H_
#define DORVAK_HOST_OPS_SETTINGS_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dorvak::host {

struct Settings {
  std::string root = ".";  // the site; made absolute and real at start
  int port = 8080;
  std::string bind = "127.0.0.1";
  int code_page = 936;
  bool code_page_given = false;  // by --codepage or the configuration file
  std::string default_language = "VBScript";  // of pages without a Language directive
  int64_t spool_threshold = 1 << 20;  // bodies of this many bytes or more go to a spool file
  std::string spool_dir;                // empty: "spool" in the state folder
  std::string error_page;  // a page of the site that answers for a page whose script failed
  std::string state_dir;                         // empty: the registry's default
  std::vector<std::string> drives;  // X=DIR, as given
  int64_t max_body = 256ll << 20;
  int64_t max_inflight = 2ll << 30;
  std::chrono::milliseconds read_timeout{30000};
  std::chrono::milliseconds head_timeout{10000};  // a new connection's whole request head
  int64_t min_body_rate = 1024;                   // bytes per second; 0: no minimum
  std::chrono::milliseconds body_rate_window{20000};  // the rate is averaged over this
  int max_client_bodies = 8;                  // bodies from one address at once
  int max_connections_per_client = 64;        // connections open from one address at once
  int threads = 64;
  size_t stack_bytes = 8u << 20;
  std::string no_exec = "upload";
  std::string fso_roots;  // more folders the file objects may touch, ":" between them
  // What a folder's URL serves: the first of these names that it holds.
  std::vector<std::string> default_documents = {"default.asp", "index.asp", "default.htm", "index.htm", "index.html"};
  int64_t throttle_body = 0;  // bytes per second; 0: as fast as it comes
  std::chrono::milliseconds stop_deadline{10000};
  std::chrono::milliseconds session_timeout{20 * 60000};
  size_t max_sessions = 100000;  // kept in memory; past it the least recently used end
  std::string session_store;  // empty: in memory; else redis://HOST:PORT[/DB] or unix:///PATH
  int64_t session_max_bytes = 4 << 20;  // what one session's values may cost; 0: no bound
  int64_t session_store_max_bytes = int64_t{1} << 30;  // all of the memory store's; 0: no bound
  std::chrono::seconds script_timeout{90};
  int64_t page_memory_limit = 256ll << 20;  // bytes a page's engine may hold; 0: no limit
  std::chrono::milliseconds keep_alive{2000};
  size_t max_head_bytes = 64 * 1024;
  size_t max_head_fields = 100;
  std::string log_file;  // empty: standard error
  bool log_json = false;
  std::string metrics_path = "/metrics";      // empty: no metrics
  std::string metrics_allow = "127.0.0.1,::1";  // client addresses that may read them
  std::string trusted_proxies;  // addresses and CIDR ranges whose forwarding headers count
  std::string config_file;                    // where the settings came from, if a file
  // Where pages' HTTP and mail objects may connect: names and address ranges, separated
  // by commas; empty: anywhere.
  std::vector<std::string> outbound_allow;
  std::string smtp_server;  // HOST[:PORT] of pages that name no mail server; empty: none

  // --run PAGE [--body FILE] [--content-type TYPE]
  std::string run_page;
  std::optional<std::string> body_file;
  std::string content_type;
};

inline constexpr char kHostVersion[] = "dorvak-host 1.0.0";

struct ParsedFlags {
  enum Outcome { kRun, kHelp, kVersion, kPrintConfig, kCheckConfig, kError } outcome = kRun;
  Settings settings;
  std::string error;  // for kError: the first of `errors`
  // Every problem found, "FILE:LINE: message" for those of the file: all of the file's,
  // then the first of the command line's.
  std::vector<std::string> errors;
  // What reads but is likely a slip (a setting given twice in the file).
  std::vector<std::string> warnings;
  // Where each setting was given: "FILE:LINE: " for the file, "" for the command line.
  std::map<std::string, std::string> origins;
};

// The exit status of a start refused for its settings, which a service manager should not
// retry (the unit's RestartPreventExitStatus).
inline constexpr int kSettingsExitStatus = 2;

ParsedFlags ParseFlags(int argc, const char* const* argv);

// What needs the file system to tell: the site is a folder, the no-exec folder lies inside
// it. Each message names where the setting was given, as ParsedFlags::errors do.
std::vector<std::string> CheckSettings(const ParsedFlags& parsed);

// The text of --help.
const char* HelpText();
// The settings as a configuration file that gives them again (--print-config).
std::string PrintConfig(const Settings& settings);

}  // namespace dorvak::host

#endif  // DORVAK_HOST_OPS_SETTINGS_H_
