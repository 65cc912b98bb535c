// A list of client addresses and CIDR ranges ("127.0.0.1, ::1, 10.0.0.0/8"), as
// --metrics-allow and --trusted-proxies take it, and whether an address is in it.
#ifndef DORVAK_HOST_HTTP_ADDRESS_LIST_H_
#define DORVAK_HOST_HTTP_ADDRESS_LIST_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvak::host {

class AddressList {
 public:
  // The list, or nothing with the reason in `error` for the first entry that is neither
  // an address nor a range (a host name, a list separated by ";").
  static std::optional<AddressList> Parse(std::string_view text, std::string* error);

  // IPv4 addresses seen as IPv4-mapped IPv6 ("::ffff:127.0.0.1") match their IPv4 form.
  bool Contains(std::string_view address) const;

 private:
  struct Range {
    std::array<uint8_t, 16> bytes{};  // IPv4 as its mapped IPv6 form
    int prefix = 128;
  };
  std::vector<Range> ranges_;
};

}  // namespace dorvak::host

#endif  // DORVAK_HOST_HTTP_ADDRESS_LIST_H_
