// The host's settings, from its command line.
#ifndef DORVAK_HOST_SETTINGS_H_
#define DORVAK_HOST_SETTINGS_H_

#include <cstdint>
#include <string>

namespace dorvak::host {

struct Settings {
  std::string root = ".";  // the site; made absolute and real at start
  int port = 8080;
  std::string bind = "127.0.0.1";
  int code_page = 936;
  int64_t max_body = 256ll << 20;
  int64_t max_inflight = 2ll << 30;
  int read_timeout_seconds = 30;
  int threads = 64;
  std::string no_exec = "upload";
  int64_t throttle_body = 0;  // bytes per second; 0: as fast as it comes
  int stop_deadline_seconds = 10;
  double session_timeout_minutes = 20;
  int script_timeout_seconds = 90;
  int keep_alive_ms = 2000;
};

}  // namespace dorvak::host

#endif  // DORVAK_HOST_SETTINGS_H_
