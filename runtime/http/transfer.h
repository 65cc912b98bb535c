// One HTTP exchange over libcurl as the request objects need it: only http and https,
// TLS peers verified unless the page turned that off, no proxy from the environment,
// redirects followed one by one so that each new place is checked against the outbound
// list. Failures carry the numbers that pages of the classic request objects test for.
#ifndef DORVAK_RUNTIME_HTTP_TRANSFER_H_
#define DORVAK_RUNTIME_HTTP_TRANSFER_H_

#include <string>
#include <utility>
#include <vector>

#include "platform/automation/failures.h"

namespace dorvak::runtime {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpExchange {
  std::string method = "GET";
  std::string url;
  HeaderList headers;
  std::string body;
  std::string user, password;
  long connect_timeout_ms = 60000;  // 0: none
  long idle_timeout_ms = 30000;     // no byte sent or received for this long; 0: none
  long total_timeout_ms = 0;        // 0: none
  bool verify_tls = true;
  int max_redirects = 10;
};

struct HttpAnswer {
  long status = 0;
  std::string status_text;
  HeaderList headers;       // of the last answer, in order
  std::string raw_headers;  // the same as its lines, without the status line
  std::string body;
};

// The failure numbers of a transfer (as the classic request objects give them).
namespace http_failures {
inline constexpr FailureCode kTimeout{static_cast<Long>(0x80072EE2), u"The operation timed out"};
inline constexpr FailureCode kProtocol{static_cast<Long>(0x80072EE6), u"The URL does not use a recognized protocol"};
inline constexpr FailureCode kBadUrl{static_cast<Long>(0x80072EE5), u"The URL is invalid"};
inline constexpr FailureCode kResolve{static_cast<Long>(0x80072EE7), u"The server name or address could not be resolved"};
inline constexpr FailureCode kConnect{static_cast<Long>(0x80072EFD), u"A connection with the server could not be established"};
inline constexpr FailureCode kReset{static_cast<Long>(0x80072EFE), u"The connection with the server was terminated abnormally"};
inline constexpr FailureCode kCertificate{static_cast<Long>(0x80072F8F), u"A security error occurred"};
inline constexpr FailureCode kRedirects{static_cast<Long>(0x80072EFB), u"The request was redirected too many times"};
inline constexpr FailureCode kTooLarge{7, u"Out of memory: the answer is larger than 1 GiB"};
inline constexpr FailureCode kRefused{70, u"Permission denied: the host does not allow connections to that address"};
}  // namespace http_failures

// Whether `url` is an http or https URL with a host; its host when it is.
bool HttpUrlHost(const std::string& url, std::string* host);

HttpAnswer Perform(const HttpExchange& exchange);

}  // namespace dorvak::runtime

#endif  // DORVAK_RUNTIME_HTTP_TRANSFER_H_
