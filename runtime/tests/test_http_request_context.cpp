#include <gtest/gtest.h>

#include "runtime/http/TMV_HttpRequestContext.h"
#include "runtime/net/TMV_IpAddress.h"

namespace {

TEST(HttpRequestContext, a_missing_address_is_the_zero_address) {
  TMV_SocketAddress remote(TMV_IpAddress(10, 77, 0, 2), 1900);
  TMV_HttpRequestContext context(nullptr, &remote);
  EXPECT_STREQ(context.GetLocalAddress().ToString().GetChars(), "0.0.0.0:0");
  EXPECT_STREQ(context.GetRemoteAddress().ToString().GetChars(), "10.77.0.2:1900");
}

}  // namespace
