// The log's two forms and its file. The descriptor lines go to keeps its number for the
// whole run: a new file (a reload, a rotation) is put in its place with dup2, which the
// kernel does at once, so that a writer never sees a closed or reused descriptor and no
// lock is needed around a write.
#include "host/ops/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>

#include "host/ops/digest.h"
#include "platform/automation/text.h"

namespace dorvak::host {

namespace {

constexpr size_t kMaxRequestId = 64;
constexpr char kRequestIdPunctuation[] = "-_.:+/=@";

struct Log {
  Log() : fd(fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3)) {}
  const int fd;  // a copy of standard error, or the file dup2'd onto it
  std::atomic<bool> json{false};
  std::atomic<bool> to_file{false};
  std::mutex config_mutex;  // ConfigureLog and ReopenLog only; never held by a writer
  std::string path;         // empty: standard error
};

Log& TheLog() {
  static Log log;
  return log;
}

thread_local const std::string* current_request = nullptr;

// One write(2) a line: lines of several threads never interleave in a file opened for
// appending, nor in a pipe below PIPE_BUF. A write cut short goes on with the rest.
void Emit(std::string_view line) {
  const int fd = TheLog().fd;
  const int target = fd >= 0 ? fd : STDERR_FILENO;
  while (!line.empty()) {
    const ssize_t n = write(target, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to say it
    line.remove_prefix(static_cast<size_t>(n));
  }
}

// A JSON string: escapes as JSON needs them. Bytes that are not UTF-8 (a path is the
// client's bytes, decoded) become U+FFFD on the way through the platform's decoder, so
// that every line is valid JSON.
void AppendJson(std::string& out, std::string_view s) {
  const std::string valid = ToUtf8(FromUtf8(s));
  out += '"';
  for (char ch : valid) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += ch;
    }
  }
  out += '"';
}

// `"name":` and the value as a JSON string.
void Field(std::string& out, const char* name, std::string_view value) {
  out += ",\"";
  out += name;
  out += "\":";
  AppendJson(out, value);
}

void Field(std::string& out, const char* name, int64_t value) {
  out += ",\"";
  out += name;
  out += "\":";
  out += std::to_string(value);
}

const char* LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::kWarning: return "warning";
    case LogLevel::kError: return "error";
    case LogLevel::kInfo: break;
  }
  return "info";
}

// The session's hash, remembered for the last session this thread logged: a client
// usually asks several times in a row.
const std::string& CachedSessionHash(const std::string& id) {
  thread_local std::string last_id;
  thread_local std::string last_hash;
  if (id != last_id || last_hash.empty()) {
    last_hash = SessionHash(id);
    last_id = id;
  }
  return last_hash;
}

}  // namespace

std::string EscapeForLog(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || c == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, c == '\\' ? "\\\\" : "\\x%02x", c);
      out += escaped;
    } else {
      out += ch;
    }
  }
  return out;
}

std::string SessionHash(std::string_view id) { return Sha256Hex(id).substr(0, 16); }

// By the calendar of <chrono>, not gmtime_r: glibc's takes a process-wide lock.
std::string LogTime() {
  using namespace std::chrono;
  const auto now = floor<milliseconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date(day);
  const hh_mm_ss<milliseconds> time(now - day);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
  return text;
}

std::string RequestIdFor(std::string_view offered) {
  bool safe = !offered.empty() && offered.size() <= kMaxRequestId;
  for (char c : offered) {
    if (!safe) break;
    safe = std::isalnum(static_cast<unsigned char>(c)) || std::strchr(kRequestIdPunctuation, c) != nullptr;
  }
  if (safe) return std::string(offered);
  thread_local std::mt19937_64 random([] {
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) ^ device();
  }());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id(32, '0');
  for (int half = 0; half < 2; ++half) {
    uint64_t bits = random();
    for (int i = 15; i >= 0; --i, bits >>= 4) id[half * 16 + i] = kHex[bits & 0xF];
  }
  return id;
}

RequestScope::RequestScope(const std::string& request_id) : outer_(current_request) {
  current_request = &request_id;
}

RequestScope::~RequestScope() { current_request = outer_; }

Result ConfigureLog(const std::string& file, bool json) {
  Log& log = TheLog();
  int opened = STDERR_FILENO;
  if (!file.empty()) {
    opened = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (opened < 0) return Result::Failed("cannot open the log " + file + ": " + std::strerror(errno));
  }
  std::lock_guard<std::mutex> lock(log.config_mutex);
  if (log.fd >= 0) dup3(opened, log.fd, O_CLOEXEC);
  if (opened != STDERR_FILENO) close(opened);
  log.path = file;
  log.json = json;
  log.to_file = !file.empty();
  return Result();
}

void ReopenLog() {
  Log& log = TheLog();
  std::lock_guard<std::mutex> lock(log.config_mutex);
  if (log.path.empty()) return;
  const int opened = open(log.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (opened < 0) {
    Emit(LogTime() + " dorvak-host: error: cannot reopen the log " + EscapeForLog(log.path) + ": " +
         std::strerror(errno) + "; it stays as it was\n");
    return;
  }
  dup3(opened, log.fd, O_CLOEXEC);
  close(opened);
}

bool LogIsFile() { return TheLog().to_file; }

void LogAccess(const AccessRecord& r) {
  std::string line;
  line.reserve(256);
  const std::string time = LogTime();
  if (TheLog().json) {
    const char* level = r.status >= 500 ? "error" : r.status == kClientGoneStatus ? "warning" : "info";
    line += "{\"time\":\"" + time + "\",\"level\":\"" + level + "\"";
    Field(line, "request_id", r.request_id);
    Field(line, "client", r.client);
    Field(line, "method", r.method);
    Field(line, "path", r.path);
    Field(line, "status", r.status);
    Field(line, "bytes_in", r.bytes_in);
    Field(line, "bytes_out", static_cast<int64_t>(r.bytes_out));
    Field(line, "duration_ms", r.duration_ms);
    if (r.session_id.empty()) {
      line += ",\"session\":null";
    } else {
      Field(line, "session", CachedSessionHash(r.session_id));
    }
    line += r.delivered ? ",\"delivered\":true" : ",\"delivered\":false";
    Field(line, "query", r.query);
    Field(line, "protocol", r.protocol);
    Field(line, "user_agent", r.user_agent);
    Field(line, "referer", r.referer);
    if (!r.note.empty()) Field(line, "note", r.note);
    line += "}\n";
  } else {
    line += time + " " + EscapeForLog(r.client) + " " + EscapeForLog(r.method) + " " + EscapeForLog(r.path);
    if (!r.query.empty()) line += "?" + EscapeForLog(r.query);
    line += " " + std::to_string(r.status) + " " + std::to_string(r.bytes_out) + " " +
            std::to_string(r.duration_ms) + "ms id=" + EscapeForLog(r.request_id);
    if (!r.delivered) line += " (not delivered)";
    if (!r.note.empty()) line += " " + EscapeForLog(r.note);
    line += "\n";
  }
  Emit(line);
}

namespace {

void EmitMessage(std::string_view message, LogLevel level, const ErrorFields* error) {
  std::string line;
  if (TheLog().json) {
    line = "{\"time\":\"" + LogTime() + "\",\"level\":\"" + LevelName(level) + "\"";
    if (current_request != nullptr) Field(line, "request_id", *current_request);
    Field(line, "message", message);
    if (error != nullptr) {
      char number[9];
      std::snprintf(number, sizeof number, "%08X", static_cast<uint32_t>(error->number));
      Field(line, "error_category", error->category);
      Field(line, "error_number", std::string_view(number));
      Field(line, "error_file", error->file);
      Field(line, "error_line", static_cast<int64_t>(error->line));
    }
    line += "}\n";
  } else {
    line = LogTime() + " dorvak-host: ";
    if (level != LogLevel::kInfo) line += std::string(LevelName(level)) + ": ";
    line += EscapeForLog(message);
    if (current_request != nullptr) line += " (request " + EscapeForLog(*current_request) + ")";
    line += "\n";
  }
  Emit(line);
}

}  // namespace

void LogMessage(std::string_view message, LogLevel level) { EmitMessage(message, level, nullptr); }

void LogMessage(std::string_view message, LogLevel level, const ErrorFields& error) {
  EmitMessage(message, level, &error);
}

}  // namespace dorvak::host
