// The host's log: a line for every answered request and the host's own messages, as text
// or as one JSON object a line, on standard error or in a file that ReopenLog (SIGUSR1)
// opens anew for rotation. Control characters from clients are escaped in both forms, so
// that no request can forge a line; session identifiers appear only as a hash.
#ifndef DORVAK_HOST_OPS_LOG_H_
#define DORVAK_HOST_OPS_LOG_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace dorvak::host {

struct AccessRecord {
  std::string client;
  std::string method;
  std::string path;
  int status = 0;
  int64_t bytes_in = 0;   // body bytes read
  size_t bytes_out = 0;   // body bytes of the answer
  int64_t duration_ms = 0;
  std::string session_id;  // empty: none
  bool delivered = true;
  std::string note;  // the page's Response.AppendToLog
};

// Where and how the log goes from now on; false, with the reason, when the file cannot be
// opened (the log then stays as it was).
bool ConfigureLog(const std::string& file, bool json, std::string* error);
// Opens the log file again under its name; a no-op on standard error.
void ReopenLog();

void LogAccess(const AccessRecord& record);
// One message of the host's own ("dorvak-host: " goes in front in the text form).
void LogMessage(std::string_view message);

// Bytes below 0x20, 0x7F and "\" as \xNN (and "\\"): one line whatever a client sent.
std::string EscapeForLog(std::string_view text);
// The first 16 hex digits of the identifier's SHA-256: enough to follow one session
// through the log, useless as a cookie.
std::string SessionHash(std::string_view id);

}  // namespace dorvak::host

#endif  // DORVAK_HOST_OPS_LOG_H_
