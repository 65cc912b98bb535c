// Where pages may connect: the host's --outbound-allow list (host names and address
// ranges) applied to every connection that the HTTP and mail objects open, by name before
// the request and by address when the socket is opened, so that a name that resolves to
// a refused address (or a redirect elsewhere) is stopped too.
#ifndef DORVAK_RUNTIME_HTTP_OUTBOUND_H_
#define DORVAK_RUNTIME_HTTP_OUTBOUND_H_

#include <curl/curl.h>
#include <sys/socket.h>

#include <string>
#include <string_view>
#include <vector>

namespace dorvak::runtime {

class OutboundCheck {
 public:
  // For a connection to `host` (as a URL names it), under the process's settings.
  explicit OutboundCheck(std::string_view host);
  // The same under an explicit list (empty: anywhere).
  OutboundCheck(std::string_view host, const std::vector<std::string>& allow);

  // Whether `address`, which the name resolved to, may be connected to.
  bool AllowsAddress(const sockaddr* address) const;
  // Whether a socket was refused: the transfer's failure is the policy's, not the peer's.
  bool refused() const { return refused_; }

  // Makes `curl` open its sockets through this check; the check outlives the transfer.
  void Guard(CURL* curl);

  // Whether each entry of a list reads as a name, an address or a range; the first that
  // does not, else empty.
  static std::string FirstMalformed(const std::vector<std::string>& allow);

 private:
  struct Range {
    int family;
    unsigned char bytes[16];
    int bits;
  };
  static bool ParseRange(std::string_view entry, Range* range);
  static curl_socket_t OpenSocket(void* self, curlsocktype purpose, struct curl_sockaddr* address);

  bool open_ = true;  // any address: the list is empty or names the host
  std::vector<Range> ranges_;
  bool refused_ = false;
};

}  // namespace dorvak::runtime

#endif  // DORVAK_RUNTIME_HTTP_OUTBOUND_H_
