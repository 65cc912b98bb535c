// The client behind a proxy: address ranges of the proxies a site trusts, and the client's
// address and scheme taken from the forwarding headers those proxies add. Headers from
// anyone else are ignored, so that no client can name itself someone else.
#ifndef DORVAK_HOST_HTTP_FORWARDED_H_
#define DORVAK_HOST_HTTP_FORWARDED_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/http/exchange.h"

namespace dorvak::host {

// Addresses (IPv4 or IPv6) and CIDR ranges, such as "10.0.0.0/8,::1".
class AddressRanges {
 public:
  // Entries separated by commas or white space; null, with the first entry that is
  // neither in `bad_entry`, when one is not an address or a range.
  static std::optional<AddressRanges> Parse(std::string_view list, std::string* bad_entry);

  bool Contains(std::string_view address) const;
  bool empty() const { return ranges_.empty(); }

 private:
  struct Range {
    std::array<uint8_t, 16> bytes{};  // IPv4 as an IPv4-mapped IPv6 address
    int prefix = 128;                 // leading bits that must match
  };
  std::vector<Range> ranges_;
};

// When the connection comes from a trusted proxy: the client's address becomes the
// rightmost entry of X-Forwarded-For that is not itself a trusted proxy (else, without
// that header, the last "for=" of Forwarded), and the scheme that of X-Forwarded-Proto
// (else Forwarded's "proto="). Otherwise the request is left as it came.
void ApplyForwarding(HttpRequest& request, const AddressRanges& trusted);

}  // namespace dorvak::host

#endif  // DORVAK_HOST_HTTP_FORWARDED_H_
