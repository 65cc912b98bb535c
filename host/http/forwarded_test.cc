// Trusted proxies and forwarding headers: who the client is, by whose word.
#include "host/http/forwarded.h"

#include <gtest/gtest.h>

namespace dorvak::host {
namespace {

TEST(AddressRangesTest, AddressesAndRanges) {
  std::string error;
  auto ranges = AddressRanges::Parse("10.0.0.0/8, 192.168.1.7 ::1,2001:db8::/33 172.16.0.0/12", &error);
  ASSERT_TRUE(ranges) << error;
  struct Case {
    const char* address;
    bool in;
  };
  const Case cases[] = {
      {"10.1.2.3", true},      {"11.0.0.1", false},        {"192.168.1.7", true},   {"192.168.1.8", false},
      {"::1", true},           {"::2", false},             {"2001:db8::5", true},   {"2001:db8:8000::1", false},
      {"172.31.255.255", true}, {"172.32.0.0", false},     {"::ffff:10.9.9.9", true}, {"not an address", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ranges->Contains(c.address), c.in) << c.address;

  for (const char* bad : {"localhost", "10.0.0.0/33", "::/129", "10.0.0.1;10.0.0.2", "1.2.3.4/", "1.2.3.4/x"}) {
    EXPECT_FALSE(AddressRanges::Parse("::1 " + std::string(bad), &error)) << bad;
    EXPECT_EQ(error, bad);
  }
  auto none = AddressRanges::Parse("", &error);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(ApplyForwardingTest, TheClientByTheWordOfTrustedProxiesOnly) {
  std::string error;
  const AddressRanges trusted = *AddressRanges::Parse("127.0.0.1,10.0.0.0/8", &error);
  struct Case {
    const char* what;
    const char* peer;
    Headers headers;
    const char* client;
    bool https;
  };
  const Case cases[] = {
      {"a trusted proxy names the client", "127.0.0.1", {{"X-Forwarded-For", "203.0.113.5"}}, "203.0.113.5", false},
      {"the rightmost untrusted entry wins over what the client wrote", "127.0.0.1",
       {{"X-Forwarded-For", "6.6.6.6, 203.0.113.5, 10.1.1.1"}}, "203.0.113.5", false},
      {"several header lines are one list", "127.0.0.1",
       {{"X-Forwarded-For", "6.6.6.6"}, {"x-forwarded-for", "198.51.100.2"}}, "198.51.100.2", false},
      {"only trusted proxies in the chain: the leftmost", "127.0.0.1", {{"X-Forwarded-For", "10.0.0.9, 10.0.0.8"}},
       "10.0.0.9", false},
      {"an untrusted peer's headers are ignored", "192.0.2.1",
       {{"X-Forwarded-For", "203.0.113.5"}, {"X-Forwarded-Proto", "https"}}, "192.0.2.1", false},
      {"garbage keeps the proxy's address", "127.0.0.1", {{"X-Forwarded-For", "<script>"}}, "127.0.0.1", false},
      {"a port after an IPv4 address", "127.0.0.1", {{"X-Forwarded-For", "203.0.113.5:4711"}}, "203.0.113.5", false},
      {"the scheme from X-Forwarded-Proto", "127.0.0.1",
       {{"X-Forwarded-For", "203.0.113.5"}, {"X-Forwarded-Proto", "HTTPS"}}, "203.0.113.5", true},
      {"Forwarded with IPv6, port and proto", "127.0.0.1",
       {{"Forwarded", "for=\"[2001:db8::1]:443\";proto=https"}}, "2001:db8::1", true},
      {"Forwarded: the last untrusted for=", "127.0.0.1", {{"Forwarded", "for=6.6.6.6, for=203.0.113.7;proto=http"}},
       "203.0.113.7", false},
      {"X-Forwarded-For wins over Forwarded", "127.0.0.1",
       {{"Forwarded", "for=6.6.6.6"}, {"X-Forwarded-For", "203.0.113.5"}}, "203.0.113.5", false},
      {"no header: the peer", "127.0.0.1", {}, "127.0.0.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpRequest r;
    r.remote_addr = c.peer;
    r.headers = c.headers;
    ApplyForwarding(r, trusted);
    EXPECT_EQ(r.remote_addr, c.client);
    EXPECT_EQ(r.https, c.https);
  }
  // Without trusted proxies nothing is taken from the headers.
  HttpRequest r;
  r.remote_addr = "127.0.0.1";
  r.headers = {{"X-Forwarded-For", "203.0.113.5"}};
  ApplyForwarding(r, *AddressRanges::Parse("", &error));
  EXPECT_EQ(r.remote_addr, "127.0.0.1");
}

}  // namespace
}  // namespace dorvak::host
