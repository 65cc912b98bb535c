// The host's settings and the one place that reads them from the command line: every
// number with its range, durations computed once, a clear message for anything else.
#ifndef DORVAK_HOST_OPS_SETTINGS_H_
#define DORVAK_HOST_OPS_SETTINGS_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dorvak::host {

struct Settings {
  std::string root = ".";  // the site; made absolute and real at start
  int port = 8080;
  std::string bind = "127.0.0.1";
  int code_page = 936;
  std::string state_dir;                         // empty: the registry's default
  std::vector<std::string> drives;  // X=DIR, as given
  int64_t max_body = 256ll << 20;
  int64_t max_inflight = 2ll << 30;
  std::chrono::milliseconds read_timeout{30000};
  int threads = 64;
  size_t stack_bytes = 8u << 20;
  std::string no_exec = "upload";
  int64_t throttle_body = 0;  // bytes per second; 0: as fast as it comes
  std::chrono::milliseconds stop_deadline{10000};
  std::chrono::milliseconds session_timeout{20 * 60000};
  std::string session_store;  // empty: in memory; else redis://HOST:PORT[/DB] or unix:///PATH
  std::chrono::seconds script_timeout{90};
  std::chrono::milliseconds keep_alive{2000};
  size_t max_head_bytes = 64 * 1024;
  size_t max_head_fields = 100;

  // --run PAGE [--body FILE] [--content-type TYPE]
  std::string run_page;
  std::optional<std::string> body_file;
  std::string content_type;
};

inline constexpr char kHostVersion[] = "dorvak-host 1.0.0";

struct ParsedFlags {
  enum Outcome { kRun, kHelp, kVersion, kError } outcome = kRun;
  Settings settings;
  std::string error;  // for kError
};

ParsedFlags ParseFlags(int argc, const char* const* argv);

// The text of --help.
const char* HelpText();

}  // namespace dorvak::host

#endif  // DORVAK_HOST_OPS_SETTINGS_H_
