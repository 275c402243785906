/*
 * Tests the text and equality of TMV_SocketAddress. Each row of kTextRows gives an address, a port
 * and the expected ToString text: an IPv6 address is bracketed and loses its zone. The same rows
 * check that the text parses back through TMV_Url::SetHost into the same host and port. Equality
 * compares address and port, ignores the IPv6 scope id, and tells the IPv4 any-address from the
 * IPv6 one.
 */
#include "runtime/net/TMV_SocketAddress.h"

// Everything else after the header under test, which must compile on its own.
#include <gtest/gtest.h>

#include <iterator>

#include "runtime/net/TMV_Url.h"
#include "runtime/tests/support/TestAddresses.h"

namespace {

using quorbel_test::ParseAddress;

struct TextRow {
  int line;
  const char* address;
  uint16_t port;
  const char* text;
};

const TextRow kTextRows[] = {
    {__LINE__, "192.168.1.2", 1900, "192.168.1.2:1900"},
    {__LINE__, "0.0.0.0", 0, "0.0.0.0:0"},
    {__LINE__, "::1", 80, "[::1]:80"},
    {__LINE__, "::", 65535, "[::]:65535"},
    // The zone is not written: the text is for logs, headers and URLs.
    {__LINE__, "fe80::1%3", 8080, "[fe80::1]:8080"},
    {__LINE__, "::ffff:10.0.0.1", 1, "[::ffff:10.0.0.1]:1"},
};

TEST(SocketAddressText, is_the_address_in_brackets_for_ipv6_then_the_port) {
  for (const TextRow& row : kTextRows) {
    SCOPED_TRACE(testing::Message() << "row at line " << row.line);
    const TMV_SocketAddress address(ParseAddress(row.address), row.port);
    EXPECT_STREQ(row.text, address.ToString().GetChars());
  }
}

TEST(SocketAddressText, reads_back_as_a_url_host_and_port) {
  for (const TextRow& row : kTextRows) {
    SCOPED_TRACE(testing::Message() << "row at line " << row.line);
    const TMV_SocketAddress address(ParseAddress(row.address), row.port);
    TMV_Url url;
    // The port starts at a value no row uses, so if GetPort returns the row's port, SetHost must
    // have read it from the text.
    url.SetPort(12345);
    ASSERT_EQ(TMV_SUCCESS, url.SetHost(address.ToString().GetChars()));
    EXPECT_EQ(row.port, url.GetPort());
    EXPECT_EQ(address.GetIpAddress().IsIpv6(), url.IsHostIpv6());
    // The zone is not in the text, so fe80::1%3 comes back from the URL as fe80::1.
    EXPECT_TRUE(ParseAddress(url.GetHost().GetChars()) == address.GetIpAddress());
  }
}

TEST(SocketAddressEquality, compares_address_and_port_but_not_scope) {
  const TMV_SocketAddress a(ParseAddress("fe80::1%2"), 1900);
  EXPECT_TRUE(a == TMV_SocketAddress(ParseAddress("fe80::1%3"), 1900));
  EXPECT_FALSE(a == TMV_SocketAddress(ParseAddress("fe80::1%2"), 1901));
  EXPECT_TRUE(a != TMV_SocketAddress(ParseAddress("fe80::2%2"), 1900));
  EXPECT_FALSE(TMV_SocketAddress(ParseAddress("0.0.0.0"), 80) ==
               TMV_SocketAddress(ParseAddress("::"), 80));
  EXPECT_TRUE(TMV_SocketAddress() == TMV_SocketAddress(TMV_IpAddress::Any, 0));
}

}  // namespace
