// The outbound allow-list: names match the host (a leading "*." any subdomain), ranges
// match the resolved address; an IPv4 address mapped into IPv6 is taken as IPv4.
#include "runtime/http/outbound.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "runtime/settings.h"

namespace dorvak::runtime {
namespace {

// Decides whether a connection may be made, from a list of names, addresses and ranges. The
// constructor sorts the entries once: those that parse as addresses go to ranges_, while a name
// that matches the host sets open_ and so admits whatever address it resolves to. Guard must run
// before the transfer, so that libcurl opens its sockets through OpenSocket, which asks
// AllowsAddress and notes a refusal in refused_.
std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

bool NameMatches(std::string_view entry, std::string_view host) {
  std::string e = LowerAscii(entry), h = LowerAscii(host);
  if (e.rfind("*.", 0) == 0) {
    // The dot stays in the suffix: "*.corp.example" looks for ".corp.example", so a.b.corp.example
    // matches while corp.example and xcorp.example do not.
    std::string suffix = e.substr(1);
    return h.size() > suffix.size() && h.compare(h.size() - suffix.size(), suffix.size(), suffix) == 0;
  }
  return e == h;
}

bool LooksLikeName(std::string_view entry) {
  if (entry.rfind("*.", 0) == 0) entry.remove_prefix(2);
  if (entry.empty()) return false;
  for (char c : entry) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool OutboundCheck::ParseRange(std::string_view entry, Range* range) {
  std::string address(entry);
  // -1 stands for no prefix and becomes 32 or 128 below, whereas a written "/0" stays 0 and
  // matches every address of its family.
  int bits = -1;
  if (size_t slash = entry.find('/'); slash != std::string_view::npos) {
    address = std::string(entry.substr(0, slash));
    std::string_view digits = entry.substr(slash + 1);
    // Three digits keep bits at 999 or less, so the sum cannot overflow.
    if (digits.empty() || digits.size() > 3) return false;
    bits = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      bits = bits * 10 + (c - '0');
    }
  }
  std::memset(range->bytes, 0, sizeof range->bytes);
  if (inet_pton(AF_INET, address.c_str(), range->bytes) == 1) {
    range->family = AF_INET;
    range->bits = bits < 0 ? 32 : bits;
    return range->bits <= 32;
  }
  if (inet_pton(AF_INET6, address.c_str(), range->bytes) == 1) {
    range->family = AF_INET6;
    range->bits = bits < 0 ? 128 : bits;
    return range->bits <= 128;
  }
  return false;
}

OutboundCheck::OutboundCheck(std::string_view host) : OutboundCheck(host, Current()->outbound_allow) {}

OutboundCheck::OutboundCheck(std::string_view host, const std::vector<std::string>& allow) {
  if (allow.empty()) return;
  open_ = false;
  // A URL writes an IPv6 host in brackets.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  for (const std::string& entry : allow) {
    Range range;
    // A host written as an address is not compared as text: AllowsAddress decides it later.
    if (ParseRange(entry, &range)) {
      ranges_.push_back(range);
    } else if (NameMatches(entry, host)) {
      open_ = true;
    }
  }
}

bool OutboundCheck::AllowsAddress(const sockaddr* address) const {
  if (open_) return true;
  unsigned char bytes[16];
  int family = address->sa_family;
  if (family == AF_INET) {
    std::memcpy(bytes, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
  } else if (family == AF_INET6) {
    const auto* a6 = &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(a6)) {
      family = AF_INET;
      // The last 4 of the 16 bytes hold the IPv4 address.
      std::memcpy(bytes, a6->s6_addr + 12, 4);
    } else {
      std::memcpy(bytes, a6->s6_addr, 16);
    }
  } else {
    return false;
  }
  for (const Range& r : ranges_) {
    if (r.family != family) continue;
    int whole = r.bits / 8, rest = r.bits % 8;
    if (std::memcmp(bytes, r.bytes, static_cast<size_t>(whole)) != 0) continue;
    // The test also guards the index: at /128 whole is 16, one past the array.
    if (rest != 0) {
      unsigned char mask = static_cast<unsigned char>(0xFF << (8 - rest));
      if ((bytes[whole] & mask) != (r.bytes[whole] & mask)) continue;
    }
    return true;
  }
  return false;
}

curl_socket_t OutboundCheck::OpenSocket(void* self, curlsocktype, struct curl_sockaddr* address) {
  auto* check = static_cast<OutboundCheck*>(self);
  if (!check->AllowsAddress(&address->addr)) {
    check->refused_ = true;
    // This makes libcurl give up the connection attempt; the flag tells the caller why.
    return CURL_SOCKET_BAD;
  }
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

void OutboundCheck::Guard(CURL* curl) {
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &OutboundCheck::OpenSocket);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, this);
}

std::string OutboundCheck::FirstMalformed(const std::vector<std::string>& allow) {
  for (const std::string& entry : allow) {
    Range range;
    // An entry that is no address may still be a name, unless it has a slash or another character
    // that names lack.
    if (!ParseRange(entry, &range) && (entry.find('/') != std::string::npos || !LooksLikeName(entry))) return entry;
  }
  return {};
}

}  // namespace dorvak::runtime
