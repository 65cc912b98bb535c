// Trusted proxies and forwarding headers: who the client is, by whose word.
#include "host/http/forwarded.h"

#include <gtest/gtest.h>

namespace dorvak::host {
namespace {

// Gives a request a peer address and headers, runs ApplyForwarding on it with one trusted list,
// and compares the resulting client address and scheme. The table varies the peer, the header used
// and the order of its entries; a last check repeats a forwarded request with an empty list.
TEST(ApplyForwardingTest, TheClientByTheWordOfTrustedProxiesOnly) {
  std::string error;
  const AddressList trusted = *AddressList::Parse("127.0.0.1,10.0.0.0/8", &error);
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
    // A new request for each row, so https starts out false and no address or scheme carries over
    // from the row before.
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
  ApplyForwarding(r, AddressList());
  EXPECT_EQ(r.remote_addr, "127.0.0.1");
}

}  // namespace
}  // namespace dorvak::host
