// The log's two forms and its file.
#include "host/ops/log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "host/ops/digest.h"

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

// The length of the well-formed UTF-8 sequence at `at`, or 0.
size_t Utf8Length(std::string_view s, size_t at) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(at);
  size_t n = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
  if (n == 0 || at + n > s.size()) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((b(at + i) & 0xC0) != 0x80) return 0;
  }
  // Overlong forms, surrogates and code points past U+10FFFF.
  if (n == 3 && ((c == 0xE0 && b(at + 1) < 0xA0) || (c == 0xED && b(at + 1) >= 0xA0))) return 0;
  if (n == 4 && ((c == 0xF0 && b(at + 1) < 0x90) || (c == 0xF4 && b(at + 1) >= 0x90))) return 0;
  return n;
}

// A JSON string: escapes as JSON needs them, and U+FFFD for bytes that are not UTF-8.
std::string Json(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else if (size_t n = Utf8Length(s, i); n > 0) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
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
           ",\"delivered\":" + (r.delivered ? "true" : "false") + "}\n";
  } else {
    line = EscapeForLog(r.client) + " " + EscapeForLog(r.method) + " " + EscapeForLog(r.path) + " " +
           std::to_string(r.status) + " " + std::to_string(r.bytes_out) + " " + std::to_string(r.duration_ms) + "ms" +
           (r.delivered ? "" : " (not delivered)") + "\n";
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
