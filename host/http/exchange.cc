// Header lookup, reason phrases and response heads.
#include "host/http/exchange.h"

#include <time.h>

#include <cstdio>

namespace dorvak::host {

// Reads and writes the text parts of HTTP messages: header and cookie lookup, dates, response
// heads and chunk frames. HeadLines gives ResponseHead and StreamedHead their common start, and
// each then adds how the body's end is known: by a length, by chunks or by the closing connection.
// Each also adds the blank line that ends the head.
std::string AsciiLower(std::string s) {
  for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  return s;
}

std::string HeaderValue(const Headers& headers, const std::string& name) {
  const std::string wanted = AsciiLower(name);
  for (const auto& [key, value] : headers) {
    // The first match wins; later headers of the same name are not looked at.
    if (AsciiLower(key) == wanted) return value;
  }
  return {};
}

std::vector<std::pair<std::string, std::string>> CookiePairs(const std::string& header) {
  auto trim = [](std::string s) {
    s.erase(0, s.find_first_not_of(' '));
    // For a string of blanks only, the first erase has emptied it, and npos + 1 wraps to 0, which
    // is a valid position here.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
  };
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t start = 0;
  while (start < header.size()) {
    size_t semi = header.find(';', start);
    std::string item = header.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
    size_t eq = item.find('=');
    // An item without "=" is dropped. The first "=" splits, so a value may hold more of them.
    if (eq != std::string::npos) pairs.emplace_back(trim(item.substr(0, eq)), trim(item.substr(eq + 1)));
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  return pairs;
}

const char* ReasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Object Moved";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

namespace {

std::string HeadLines(const HttpResponse& r) {
  std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + r.reason + "\r\n";
  if (HeaderValue(r.headers, "Date").empty()) head += "Date: " + HttpDate(time(nullptr)) + "\r\n";
  for (const auto& [name, value] : r.headers) head += name + ": " + value + "\r\n";
  return head;
}

}  // namespace

std::string HttpDate(time_t when) {
  struct tm t;
  gmtime_r(&when, &t);
  // In the C locale this form takes 29 characters and a terminator, which fits the 40 bytes.
  char out[40];
  strftime(out, sizeof out, "%a, %d %b %Y %H:%M:%S GMT", &t);
  return out;
}

std::optional<time_t> ParseHttpDate(const std::string& text) {
  // strptime in the C locale reads the English names these forms use.
  for (const char* format : {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
    // Zeroed for each format, so fields filled by a failed attempt do not leak into the next.
    struct tm t {};
    const char* end = strptime(text.c_str(), format, &t);
    // The whole text must be used up, so trailing characters refuse it. timegm reads the fields as
    // UTC, where mktime would apply the local time zone.
    if (end != nullptr && *end == '\0') return timegm(&t);
  }
  return std::nullopt;
}

std::string ResponseHead(const HttpResponse& r, std::optional<uint64_t> length) {
  std::string head = HeadLines(r);
  // A 304 has no body and describes the one it stands for; a length of 0 would be wrong.
  if (r.status != 304) head += "Content-Length: " + std::to_string(length.value_or(r.body.size())) + "\r\n";
  if (r.close) head += "Connection: close\r\n";
  return head + "\r\n";
}

std::string StreamedHead(const HttpResponse& r, bool chunked) {
  std::string head = HeadLines(r);
  if (chunked) head += "Transfer-Encoding: chunked\r\n";
  // Without chunks only the end of the connection marks the end of the body, so the header is sent
  // even when r.close is false.
  if (r.close || !chunked) head += "Connection: close\r\n";
  return head + "\r\n";
}

std::string ChunkOf(std::string_view data) {
  char size[24];
  // The size is in hexadecimal: 26 bytes of data give "1a". Empty data would give exactly
  // kLastChunk and end the body early, hence the rule that data is not empty.
  const int n = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  std::string frame;
  frame.reserve(data.size() + static_cast<size_t>(n) + 2);
  frame.append(size, static_cast<size_t>(n)).append(data).append("\r\n");
  return frame;
}

}  // namespace dorvak::host
