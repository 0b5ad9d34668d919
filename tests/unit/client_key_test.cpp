// Client keys: one per IPv4 address, one per IPv6 /64, mapped IPv4 counted as IPv4.
#include "host/client_key.h"

#include <gtest/gtest.h>

namespace kestro::host {
namespace {

TEST(ClientKey, IPv4AddressesAndIPv6NetworksOfSixtyFourBits) {
  const std::pair<const char*, const char*> cases[] = {
      {"192.0.2.1", "192.0.2.1"},
      {"::ffff:192.0.2.1", "192.0.2.1"},
      {"::FFFF:c000:0201", "192.0.2.1"},
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"2001:0DB8:0001:0002:0:0:0:ffff", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"::1", "::/64"},
      {"-", "-"},
      {"", ""},
  };
  for (const auto& [address, key] : cases)
    EXPECT_EQ(ClientKey(address), key) << address;
  // Neighbours in one /64 share a key; the next /64 and the next IPv4 address do not.
  EXPECT_EQ(ClientKey("2001:db8::1"), ClientKey("2001:db8::ffff:ffff:ffff:ffff"));
  EXPECT_NE(ClientKey("2001:db8::1"), ClientKey("2001:db8:0:1::1"));
  EXPECT_NE(ClientKey("192.0.2.1"), ClientKey("192.0.2.2"));
}

}  // namespace
}  // namespace kestro::host
