// Address lists: what parses, what is refused with its reason, and what each entry admits.
#include "host/http/address_list.h"

#include <gtest/gtest.h>

namespace dorvak::host {
namespace {

// Parses each list in a table and asks Contains about one address, then in a second test feeds
// Parse entries that it must refuse. The table covers blanks around commas, a prefix that ends
// inside a byte, an empty list that parses but admits nobody, and an IPv4 range that leaves IPv6
// clients out.
TEST(AddressListTest, AddressesAndRangesAdmitTheirClientsOnly) {
  struct Case {
    const char* list;
    const char* address;
    bool in;
  };
  const Case cases[] = {
      {"127.0.0.1,::1", "127.0.0.1", true},
      {"127.0.0.1,::1", "::1", true},
      {"127.0.0.1,::1", "127.0.0.2", false},
      {" 127.0.0.1 , 10.1.2.3 ", "10.1.2.3", true},
      {"127.0.0.0/8", "127.9.8.7", true},
      {"127.0.0.0/8", "128.0.0.1", false},
      {"10.0.0.0/9", "10.127.255.255", true},
      {"10.0.0.0/9", "10.128.0.0", false},
      {"192.168.1.7/32", "192.168.1.7", true},
      {"0.0.0.0/0", "203.0.113.9", true},
      {"0.0.0.0/0", "2001:db8::1", false},
      {"127.0.0.1", "::ffff:127.0.0.1", true},  // a v4 client on a v6 socket
      {"fd00::/8", "fd12:3456::1", true},
      {"fd00::/8", "fe80::1", false},
      {"", "127.0.0.1", false},
      {"127.0.0.1", "not an address", false},
  };
  for (const Case& c : cases) {
    std::string error;
    auto list = AddressList::Parse(c.list, &error);
    // Ends the test on a failed parse, since the next line dereferences the optional.
    ASSERT_TRUE(list) << c.list << ": " << error;
    EXPECT_EQ(list->Contains(c.address), c.in) << c.list << " / " << c.address;
  }
}

TEST(AddressListTest, WhatIsNotAnAddressIsRefusedByName) {
  for (const char* entry : {"localhost", "127.0.0.1;::1", "127.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0.0/8x",
                            "300.1.1.1"}) {
    std::string error;
    EXPECT_FALSE(AddressList::Parse(std::string("::1,") + entry, &error)) << entry;
    // rfind from position 0 can match only at the start, so the message must open with the quoted
    // entry. The valid ::1 before it shows that the failing entry is named, not the first.
    EXPECT_EQ(error.rfind(std::string("\"") + entry + "\" is not an address or a range", 0), 0u) << error;
  }
}

}  // namespace
}  // namespace dorvak::host
