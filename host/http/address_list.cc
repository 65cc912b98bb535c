// Addresses through inet_pton; every address is held as 16 bytes so that IPv4 and its
// mapped IPv6 form compare alike.
#include "host/http/address_list.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace dorvak::host {

namespace {

// In the mapped form an IPv4 address fills the last 4 of the 16 bytes, so its own prefix length
// counts from bit 96.
constexpr int kMappedPrefix = 96;  // ::ffff:0:0/96

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The address as 16 bytes, and whether it was IPv4.
bool Bytes(std::string_view text, std::array<uint8_t, 16>* out, bool* v4) {
  // inet_pton reads up to a terminating null, which a piece cut out of a longer list does not
  // have.
  const std::string address(text);
  in_addr four{};
  if (inet_pton(AF_INET, address.c_str(), &four) == 1) {
    *out = {};
    (*out)[10] = 0xff;
    (*out)[11] = 0xff;
    std::memcpy(out->data() + 12, &four, 4);
    *v4 = true;
    return true;
  }
  in6_addr six{};
  if (inet_pton(AF_INET6, address.c_str(), &six) == 1) {
    std::memcpy(out->data(), &six, 16);
    *v4 = false;
    return true;
  }
  return false;
}

}  // namespace

std::optional<AddressList> AddressList::Parse(std::string_view text, std::string* error) {
  AddressList list;
  while (true) {
    const size_t comma = text.find(',');
    const std::string_view entry = Trimmed(text.substr(0, comma));
    // Empty entries are skipped, so a trailing comma does no harm, and an empty text gives a list
    // that contains nothing.
    if (!entry.empty()) {
      const size_t slash = entry.find('/');
      Range range;
      bool v4 = false;
      bool ok = Bytes(entry.substr(0, slash), &range.bytes, &v4);
      if (ok && slash != std::string_view::npos) {
        const std::string_view bits = entry.substr(slash + 1);
        int prefix = -1;
        auto [end, failed] = std::from_chars(bits.data(), bits.data() + bits.size(), prefix);
        // The number must fill the rest of the entry: "/", "/8x" and "/-1" all fail, as does "/33"
        // after an IPv4 address.
        ok = failed == std::errc() && end == bits.data() + bits.size() && prefix >= 0 && prefix <= (v4 ? 32 : 128);
        range.prefix = v4 ? kMappedPrefix + prefix : prefix;
      } else if (ok) {
        range.prefix = 128;
      }
      // One bad entry fails the whole list.
      if (!ok) {
        *error = "\"" + std::string(entry) +
                 "\" is not an address or a range (such as 127.0.0.1, ::1 or 10.0.0.0/8); separate entries "
                 "with commas";
        return std::nullopt;
      }
      list.ranges_.push_back(range);
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return list;
}

bool AddressList::Contains(std::string_view address) const {
  std::array<uint8_t, 16> bytes{};
  bool v4 = false;
  if (!Bytes(address, &bytes, &v4)) return false;
  for (const Range& r : ranges_) {
    const int whole = r.prefix / 8;
    const int rest = r.prefix % 8;
    if (std::memcmp(bytes.data(), r.bytes.data(), static_cast<size_t>(whole)) != 0) continue;
    // With prefix 128, `whole` is 16, past the last byte, so no byte may be read here when `rest`
    // is 0.
    if (rest != 0) {
      const uint8_t mask = static_cast<uint8_t>(0xff << (8 - rest));
      if ((bytes[static_cast<size_t>(whole)] & mask) != (r.bytes[static_cast<size_t>(whole)] & mask)) continue;
    }
    return true;
  }
  return false;
}

}  // namespace dorvak::host
