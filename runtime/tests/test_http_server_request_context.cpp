/*
 * Checks that a request context built from two optional address pointers copies each given
 * address, gives a default address with port 0 where a pointer is null, and lets SetRemoteAddress
 * fill that gap later.
 */
#include <gtest/gtest.h>

#include "runtime/http/TMV_HttpRequestContext.h"
#include "runtime/net/TMV_IpAddress.h"

TEST(HttpServerRequestContext, missing_addresses_are_zero_with_port_zero) {
  TMV_IpAddress loopback;
  ASSERT_EQ(loopback.Parse("127.0.0.1"), TMV_SUCCESS);
  TMV_SocketAddress local(loopback, 8080);

  TMV_HttpRequestContext both(&local, &local);
  EXPECT_EQ(both.GetLocalAddress(), local);
  EXPECT_EQ(both.GetRemoteAddress(), local);

  TMV_HttpRequestContext onlyLocal(&local, nullptr);
  EXPECT_EQ(onlyLocal.GetLocalAddress(), local);
  EXPECT_EQ(onlyLocal.GetRemoteAddress(), TMV_SocketAddress());
  EXPECT_EQ(onlyLocal.GetRemoteAddress().GetPort(), 0);

  onlyLocal.SetRemoteAddress(local);
  EXPECT_EQ(onlyLocal.GetRemoteAddress(), local);
}
