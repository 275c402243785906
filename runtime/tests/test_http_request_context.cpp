#include "runtime/http/TMV_HttpRequestContext.h"

// Everything else after the header under test, which must compile on its own.
#include <gtest/gtest.h>

#include "runtime/net/TMV_IpAddress.h"

TEST(HttpRequestContext, a_missing_address_is_the_zero_address_with_port_zero) {
  TMV_SocketAddress remote(TMV_IpAddress(10, 77, 0, 2), 1900);
  TMV_HttpRequestContext onlyRemote(nullptr, &remote);
  EXPECT_STREQ(onlyRemote.GetLocalAddress().ToString().GetChars(), "0.0.0.0:0");
  EXPECT_STREQ(onlyRemote.GetRemoteAddress().ToString().GetChars(), "10.77.0.2:1900");

  TMV_SocketAddress local(TMV_IpAddress(127, 0, 0, 1), 8080);
  TMV_HttpRequestContext onlyLocal(&local, nullptr);
  EXPECT_EQ(onlyLocal.GetLocalAddress(), local);
  // The missing remote address compares equal to a default-constructed address, the same value the
  // first case printed.
  EXPECT_EQ(onlyLocal.GetRemoteAddress(), TMV_SocketAddress());

  TMV_HttpRequestContext both(&local, &remote);
  EXPECT_EQ(both.GetLocalAddress(), local);
  EXPECT_EQ(both.GetRemoteAddress(), remote);
  both.SetRemoteAddress(local);
  EXPECT_EQ(both.GetRemoteAddress(), local);
}
