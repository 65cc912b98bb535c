// The log's two forms and its file.
#include "host/ops/log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "host/ops/digest.h"
#include "platform/automation/text.h"

namespace dorvak::host {

namespace {

struct Log {
  std::mutex mutex;
  std::FILE* file = stderr;  // never null
  std::string path;          // empty: standard error
  bool json = false;
};

Log& TheLog() {
  static Log log;
  return log;
}

void Emit(Log& log, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), log.file);
  std::fflush(log.file);
}

std::string Now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms));
  return text;
}

// A JSON string: escapes as JSON needs them. Bytes that are not UTF-8 (a path is the
// client's bytes, decoded) become U+FFFD on the way through the platform's decoder, so
// that every line is valid JSON.
std::string Json(std::string_view s) {
  const std::string valid = ToUtf8(FromUtf8(s));
  std::string out = "\"";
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
  return out + "\"";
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

bool ConfigureLog(const std::string& file, bool json, std::string* error) {
  Log& log = TheLog();
  std::FILE* opened = stderr;
  if (!file.empty()) {
    opened = std::fopen(file.c_str(), "a");
    if (opened == nullptr) {
      *error = "cannot open the log " + file;
      return false;
    }
  }
  std::lock_guard<std::mutex> lock(log.mutex);
  if (log.file != stderr) std::fclose(log.file);
  log.file = opened;
  log.path = file;
  log.json = json;
  return true;
}

void ReopenLog() {
  Log& log = TheLog();
  std::lock_guard<std::mutex> lock(log.mutex);
  if (log.path.empty()) return;
  std::FILE* opened = std::fopen(log.path.c_str(), "a");
  if (opened == nullptr) {
    Emit(log, "dorvak-host: cannot reopen the log " + EscapeForLog(log.path) + "; it stays as it was\n");
    return;
  }
  std::fclose(log.file);
  log.file = opened;
}

void LogAccess(const AccessRecord& r) {
  Log& log = TheLog();
  std::string line;
  const std::string session = r.session_id.empty() ? std::string() : SessionHash(r.session_id);
  std::lock_guard<std::mutex> lock(log.mutex);
  if (log.json) {
    line = "{\"time\":" + Json(Now()) + ",\"client\":" + Json(r.client) + ",\"method\":" + Json(r.method) +
           ",\"path\":" + Json(r.path) + ",\"status\":" + std::to_string(r.status) +
           ",\"bytes_in\":" + std::to_string(r.bytes_in) + ",\"bytes_out\":" + std::to_string(r.bytes_out) +
           ",\"duration_ms\":" + std::to_string(r.duration_ms) +
           ",\"session\":" + (session.empty() ? std::string("null") : Json(session)) +
           ",\"delivered\":" + (r.delivered ? "true" : "false") +
           (r.note.empty() ? std::string() : ",\"note\":" + Json(r.note)) + "}\n";
  } else {
    line = EscapeForLog(r.client) + " " + EscapeForLog(r.method) + " " + EscapeForLog(r.path) + " " +
           std::to_string(r.status) + " " + std::to_string(r.bytes_out) + " " + std::to_string(r.duration_ms) + "ms" +
           (r.delivered ? "" : " (not delivered)") + (r.note.empty() ? "" : " " + EscapeForLog(r.note)) + "\n";
  }
  Emit(log, line);
}

void LogMessage(std::string_view message) {
  Log& log = TheLog();
  std::lock_guard<std::mutex> lock(log.mutex);
  if (log.json) {
    Emit(log, "{\"time\":" + Json(Now()) + ",\"message\":" + Json(message) + "}\n");
  } else {
    Emit(log, "dorvak-host: " + EscapeForLog(message) + "\n");
  }
}

}  // namespace dorvak::host
