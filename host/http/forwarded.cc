// The forwarding headers of trusted proxies.
#include "host/http/forwarded.h"

#include <arpa/inet.h>
#include <strings.h>

#include <optional>
#include <vector>

namespace dorvak::host {

namespace {

std::string_view TrimView(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  return t;
}

// Whether the text is an IPv4 or IPv6 address.
bool IsAddress(const std::string& text) {
  unsigned char scratch[sizeof(in6_addr)];
  return inet_pton(AF_INET, text.c_str(), scratch) == 1 || inet_pton(AF_INET6, text.c_str(), scratch) == 1;
}

// A node of a forwarding header as an address: quotes, brackets and a port taken off.
std::string NodeAddress(std::string_view node) {
  node = TrimView(node);
  if (node.size() >= 2 && node.front() == '"' && node.back() == '"') node = node.substr(1, node.size() - 2);
  if (!node.empty() && node.front() == '[') {
    const size_t close = node.find(']');
    return std::string(close == std::string_view::npos ? node.substr(1) : node.substr(1, close - 1));
  }
  // One colon is an IPv4 address with its port; more are an IPv6 address without brackets.
  const size_t colon = node.find(':');
  if (colon != std::string_view::npos && node.find(':', colon + 1) == std::string_view::npos) {
    node = node.substr(0, colon);
  }
  return std::string(node);
}

// Every value of a header, in the order sent, split at commas.
std::vector<std::string_view> ListOf(const HttpRequest& request, const char* name) {
  std::vector<std::string_view> out;
  for (const auto& [field, value] : request.headers) {
    if (strcasecmp(field.c_str(), name) != 0) continue;
    std::string_view rest = value;
    while (true) {
      const size_t comma = rest.find(',');
      out.push_back(TrimView(rest.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return out;
}

// The value of `key=` in one element of Forwarded ("for=x;proto=https"), if there.
std::optional<std::string_view> ForwardedPair(std::string_view element, std::string_view key) {
  while (!element.empty()) {
    const size_t semicolon = element.find(';');
    std::string_view pair = TrimView(element.substr(0, semicolon));
    const size_t equals = pair.find('=');
    if (equals != std::string_view::npos && TrimView(pair.substr(0, equals)).size() == key.size() &&
        strncasecmp(pair.data(), key.data(), key.size()) == 0) {
      return TrimView(pair.substr(equals + 1));
    }
    if (semicolon == std::string_view::npos) break;
    element.remove_prefix(semicolon + 1);
  }
  return std::nullopt;
}

}  // namespace

void ApplyForwarding(HttpRequest& request, const AddressList& trusted) {
  if (!trusted.Contains(request.remote_addr)) return;
  std::string client;
  const std::vector<std::string_view> chain = ListOf(request, "X-Forwarded-For");
  if (!chain.empty()) {
    // From the right: each trusted proxy vouches for the one before it; the first that is
    // not a trusted proxy is the client, whatever it wrote further left.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      client = NodeAddress(*it);
      if (!trusted.Contains(client)) break;
    }
  } else {
    const std::vector<std::string_view> forwarded = ListOf(request, "Forwarded");
    for (auto it = forwarded.rbegin(); it != forwarded.rend(); ++it) {
      auto node = ForwardedPair(*it, "for");
      if (!node) continue;
      client = NodeAddress(*node);
      if (!trusted.Contains(client)) break;
    }
  }
  if (IsAddress(client)) request.remote_addr = client;

  std::optional<std::string_view> proto;
  const std::vector<std::string_view> protos = ListOf(request, "X-Forwarded-Proto");
  if (!protos.empty()) {
    proto = protos.back();
  } else {
    const std::vector<std::string_view> forwarded = ListOf(request, "Forwarded");
    for (auto it = forwarded.rbegin(); it != forwarded.rend() && !proto; ++it) proto = ForwardedPair(*it, "proto");
  }
  if (proto) {
    std::string_view p = *proto;
    if (p.size() >= 2 && p.front() == '"' && p.back() == '"') p = p.substr(1, p.size() - 2);
    request.https = p.size() == 5 && strncasecmp(p.data(), "https", 5) == 0;
  }
}

}  // namespace dorvak::host
