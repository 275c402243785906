/*
 * Checks TMV_BsdResolver's conversion between address text and raw bytes; the first argument picks
 * IPv6 when true and IPv4 when false. Text of the other family and null text are refused.
 * BytesToText fails on a buffer that is too small, has size zero, or is null.
 */
#include "runtime/net/TMV_BsdResolver.h"

// Everything else after the header under test, which must compile on its own.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/net/TMV_IpAddress.h"

namespace {

TEST(BsdResolverText, converts_each_family_and_refuses_the_other) {
  uint8_t bytes[16] = {};
  ASSERT_TRUE(TMV_BsdResolver::TextToBytes(false, "10.77.0.1", bytes));
  EXPECT_EQ(10, bytes[0]);
  EXPECT_EQ(1, bytes[3]);
  EXPECT_FALSE(TMV_BsdResolver::TextToBytes(true, "10.77.0.1", bytes));
  EXPECT_FALSE(TMV_BsdResolver::TextToBytes(false, "::1", bytes));
  EXPECT_FALSE(TMV_BsdResolver::TextToBytes(false, nullptr, bytes));
  ASSERT_TRUE(TMV_BsdResolver::TextToBytes(true, "ff02::c", bytes));

  char text[64];
  ASSERT_TRUE(TMV_BsdResolver::BytesToText(true, bytes, text, sizeof(text)));
  EXPECT_STREQ("ff02::c", text);
}

TEST(BsdResolverText, a_buffer_too_small_fails_instead_of_overflowing) {
  // The text of this IPv6 address is longer than the eight characters the buffer holds, so the
  // conversion must fail.
  uint8_t bytes[16] = {0x20, 0x01, 0x0d, 0xb8, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  char text[8];
  std::memset(text, 'x', sizeof(text));
  EXPECT_FALSE(TMV_BsdResolver::BytesToText(true, bytes, text, sizeof(text)));
  EXPECT_FALSE(TMV_BsdResolver::BytesToText(false, bytes, text, 0));
  EXPECT_FALSE(TMV_BsdResolver::BytesToText(false, bytes, nullptr, 16));
}

}  // namespace
