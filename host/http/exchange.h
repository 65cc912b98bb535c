// One HTTP request and its answer, as the pages see them, whether they come from the
// server or from a --run of one page.
#ifndef DORVAK_HOST_HTTP_EXCHANGE_H_
#define DORVAK_HOST_HTTP_EXCHANGE_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dorvak::host {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A header's value by name, without regard to letter case; "" when absent.
std::string HeaderValue(const Headers& headers, const std::string& name);

// The (name, raw value) pairs of a Cookie header, blanks around them removed.
std::vector<std::pair<std::string, std::string>> CookiePairs(const std::string& header);

std::string AsciiLower(std::string s);

struct HttpRequest {
  std::string method;
  std::string path;       // decoded, starting with "/"
  std::string query;      // raw, without "?"
  std::string remote_addr;  // the client's: a trusted proxy's forwarding headers say it
  bool https = false;       // the scheme the client used, as a trusted proxy says
  std::string local_addr;  // where the connection came in
  int local_port = 0;
  std::string http_version = "1.1";
  Headers headers;
  int64_t content_length = -1;  // -1: none given
  std::string request_id;  // what the log and the answer's X-Request-Id name it by
};

struct HttpResponse {
  int status = 200;
  std::string reason = "OK";
  Headers headers;
  std::string body;
  bool close = false;
  // The page sent its answer itself as it ran (Response.Buffer = False or Flush): head and
  // body are out already, `streamed_bytes` of body.
  bool streamed = false;
  size_t streamed_bytes = 0;
  bool delivered = true;  // of a streamed answer: whether the client took all of it
  std::string log_note;  // the page's own words for the access log
};

// Where a request's body comes from: the connection, or a file for --run.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Some of the body's next bytes, at most `size`, as soon as any have arrived: how many
  // (above 0); 0 when none arrived within `wait`; -1 when the client has gone.
  virtual ptrdiff_t ReadSome(char* buffer, size_t size, std::chrono::milliseconds wait) = 0;
  // How many of the body's next bytes are here already: a read of no more takes them
  // without a wait.
  virtual size_t Buffered() const { return 0; }
  // Sends "100 Continue" when the client asked for it; called before the first read.
  virtual void Continue() {}
  // Whether the client is still there (has not closed its end), as far as can be told
  // without waiting.
  virtual bool ClientConnected() { return true; }
};

class Exchange {
 public:
  virtual ~Exchange() = default;
  virtual const HttpRequest& request() const = 0;
  virtual BodySource& body() = 0;
  // Sends bytes of an answer that the page streams, as they come; false when the client
  // has gone. An exchange that cannot stream says so, and its pages are buffered whole.
  virtual bool CanStream() const { return false; }
  virtual bool Send(std::string_view bytes) {
    (void)bytes;
    return false;
  }
};

const char* ReasonPhrase(int status);

// A time as HTTP dates are written ("Sun, 06 Nov 1994 08:49:37 GMT"), and back from any
// of the three forms HTTP allows; nullopt for text that is none.
std::string HttpDate(time_t when);
std::optional<time_t> ParseHttpDate(const std::string& text);

// Chunked framing of a streamed body: one chunk of `data` (which is not empty), and the
// last chunk that ends the body.
std::string ChunkOf(std::string_view data);
inline constexpr std::string_view kLastChunk = "0\r\n\r\n";

// The status line and headers of a response, with a Date unless it has one and its
// Content-Length (of its body, else `length`), as bytes.
std::string ResponseHead(const HttpResponse& response, std::optional<uint64_t> length = std::nullopt);
// The same for an answer whose body follows in chunks (or, for an HTTP/1.0 client, until
// the connection closes).
std::string StreamedHead(const HttpResponse& response, bool chunked);

}  // namespace dorvak::host

#endif  // DORVAK_HOST_HTTP_EXCHANGE_H_
