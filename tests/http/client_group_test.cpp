#include "http/client_group.h"

#include <gtest/gtest.h>

namespace vigilon::http {
namespace {

ClientGroup Of(const char* address) {
  return ClientGroup::Of(boost::asio::ip::make_address(address));
}

TEST(ClientGroupTest, Ipv4ByAddressIpv6BySlash64) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"192.0.2.1", "192.0.2.1", true},
      {"192.0.2.1", "192.0.2.2", false},
      {"2001:db8:0:1::1", "2001:db8:0:1:ffff:ffff:ffff:ffff", true},
      {"2001:db8:0:1::1", "2001:db8:0:2::1", false},
      {"::1", "::2", true},
      // An IPv4 address is never the IPv6 address whose first bits hold the same number.
      {"0.0.0.1", "0:0:0:1::", false},
      {"192.0.2.1", "::ffff:192.0.2.1", false},  // mapped addresses arrive as IPv4
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Of(c.a) == Of(c.b), c.same) << c.a << " " << c.b;
    if (c.same) {
      EXPECT_EQ(ClientGroup::Hash()(Of(c.a)), ClientGroup::Hash()(Of(c.b)));
    }
  }
}

}  // namespace
}  // namespace vigilon::http
