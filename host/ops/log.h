// The host's log: a line for every answered request and the host's own messages, as text
// or as one JSON object a line, on standard error or in a file that ReopenLog (SIGUSR1)
// opens anew for rotation. Control characters from clients are escaped in both forms, so
// that no request can forge a line; session identifiers appear only as a hash. A line is
// made by its caller's thread and written with one write(2) on a descriptor opened for
// appending, so that no thread waits for another's line.
#ifndef DORVAK_HOST_OPS_LOG_H_
#define DORVAK_HOST_OPS_LOG_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "host/ops/result.h"

namespace dorvak::host {

// The status logged for a request whose client went away before its answer was out.
inline constexpr int kClientGoneStatus = 499;

struct AccessRecord {
  std::string client;
  std::string method;
  std::string path;
  std::string query;     // raw, without "?"
  std::string protocol;  // "HTTP/1.1"
  int status = 0;
  int64_t bytes_in = 0;   // body bytes read
  size_t bytes_out = 0;   // body bytes of the answer
  int64_t duration_ms = 0;
  std::string session_id;  // empty: none
  std::string request_id;
  std::string user_agent;
  std::string referer;
  bool delivered = true;
  std::string note;  // the page's Response.AppendToLog
};

enum class LogLevel { kInfo, kWarning, kError };

// Where and how the log goes from now on; failed, with the reason, when the file cannot
// be opened (the log then stays as it was).
Result ConfigureLog(const std::string& file, bool json);
// Opens the log file again under its name; a no-op on standard error.
void ReopenLog();
// Whether the log goes to a file rather than standard error.
bool LogIsFile();

void LogAccess(const AccessRecord& record);
// One message of the host's own ("dorvak-host: " goes in front in the text form). A
// message logged while a thread serves a request (RequestScope) names that request.
void LogMessage(std::string_view message, LogLevel level = LogLevel::kInfo);

// What a page's error is, beside the message that says it.
struct ErrorFields {
  std::string_view category;  // "VBScript runtime", "JScript compilation", "dorvak-host"...
  int32_t number;             // as an HRESULT
  std::string_view file;      // the URL path of the page or include
  int line;
};
// A page's error: the JSON form gives its fields as fields of the line too
// (error_category, error_number as 8 hex digits, error_file, error_line), so that a
// reader counts errors by kind without reading messages; the text form is LogMessage's.
void LogMessage(std::string_view message, LogLevel level, const ErrorFields& error);

// The request that the calling thread serves while this lives.
class RequestScope {
 public:
  explicit RequestScope(const std::string& request_id);
  ~RequestScope();
  RequestScope(const RequestScope&) = delete;
  RequestScope& operator=(const RequestScope&) = delete;

 private:
  const std::string* outer_;
};

// A client's X-Request-Id when it is 1 to 64 characters of letters, digits and "-_.:+/=@";
// else a new identifier of 32 hex digits.
std::string RequestIdFor(std::string_view offered);

// Bytes below 0x20, 0x7F and "\" as \xNN (and "\\"): one line whatever a client sent.
std::string EscapeForLog(std::string_view text);
// The first 16 hex digits of the identifier's SHA-256: enough to follow one session
// through the log, useless as a cookie.
std::string SessionHash(std::string_view id);
// The moment as RFC 3339 in UTC with milliseconds: 2026-01-02T03:04:05.678Z.
std::string LogTime();

}  // namespace dorvak::host

#endif  // DORVAK_HOST_OPS_LOG_H_
