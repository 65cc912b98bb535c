// The outbound allow-list: which hosts and addresses it lets through.
#include "runtime/http/outbound.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>

namespace dorvak::runtime {
namespace {

// Checks the list's decisions without opening a socket. Allows turns the address text into a
// sockaddr, builds a check for the host and list, and asks AllowsAddress, so that name and address
// rules are tried together; the last test needs only the list and calls FirstMalformed.
bool Allows(const std::vector<std::string>& allow, const char* host, const char* address) {
  OutboundCheck check(host, allow);
  // The storage type is large enough, and aligned, for either family.
  sockaddr_storage storage{};
  if (std::strchr(address, ':') != nullptr) {
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&storage);
    a6->sin6_family = AF_INET6;
    EXPECT_EQ(inet_pton(AF_INET6, address, &a6->sin6_addr), 1) << address;
  } else {
    auto* a4 = reinterpret_cast<sockaddr_in*>(&storage);
    a4->sin_family = AF_INET;
    EXPECT_EQ(inet_pton(AF_INET, address, &a4->sin_addr), 1) << address;
  }
  return check.AllowsAddress(reinterpret_cast<sockaddr*>(&storage));
}

TEST(OutboundCheckTest, NamesAndRangesDecide) {
  const std::vector<std::string> list = {"10.0.0.0/8", "192.168.1.7", "fd00::/8", "api.example.com", "*.corp.example"};
  struct Case {
    const char* host;
    const char* address;
    bool allowed;
  } cases[] = {
      {"10.1.2.3", "10.1.2.3", true},          {"11.0.0.1", "11.0.0.1", false},
      {"192.168.1.7", "192.168.1.7", true},    {"192.168.1.8", "192.168.1.8", false},
      {"x", "::ffff:10.9.9.9", true},          {"x", "::ffff:127.0.0.1", false},
      {"x", "fd12::1", true},                  {"x", "fe80::1", false},
      {"API.Example.com", "203.0.113.5", true}, {"example.com", "203.0.113.5", false},
      {"a.b.corp.example", "203.0.113.5", true}, {"corp.example", "203.0.113.5", false},
      {"[fd00::5]", "fd00::5", true},
  };
  for (const Case& c : cases) EXPECT_EQ(Allows(list, c.host, c.address), c.allowed) << c.host << " " << c.address;
  EXPECT_TRUE(Allows({}, "anything", "127.0.0.1"));
  // These two addresses lie on either side of the /9 boundary and share their first byte, so
  // comparing whole bytes alone would let both through.
  EXPECT_FALSE(Allows({"10.0.0.0/9"}, "x", "10.128.0.1"));
  EXPECT_TRUE(Allows({"10.0.0.0/9"}, "x", "10.127.0.1"));
}

TEST(OutboundCheckTest, MalformedEntriesAreNamed) {
  // "::1" passes as an address; its colons would fail it as a name.
  EXPECT_EQ(OutboundCheck::FirstMalformed({"10.0.0.0/8", "host.example", "*.x.example", "::1"}), "");
  EXPECT_EQ(OutboundCheck::FirstMalformed({"10.0.0.0/33"}), "10.0.0.0/33");
  EXPECT_EQ(OutboundCheck::FirstMalformed({"ok.example", "bad host"}), "bad host");
  EXPECT_EQ(OutboundCheck::FirstMalformed({"10.0.0.0/x"}), "10.0.0.0/x");
}

}  // namespace
}  // namespace dorvak::runtime
