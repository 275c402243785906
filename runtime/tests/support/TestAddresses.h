// Addresses for tests, parsed from text by the runtime itself; a text that
// does not parse fails the calling test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "runtime/net/TMV_IpAddress.h"
#include "runtime/net/TMV_SocketAddress.h"

namespace quorbel_test {

inline TMV_IpAddress ParseAddress(const char* text) {
  TMV_IpAddress address;
  EXPECT_EQ(TMV_SUCCESS, address.Parse(text)) << text;
  return address;
}

inline TMV_SocketAddress MakeAddress(const char* text, uint16_t port) {
  return TMV_SocketAddress(ParseAddress(text), port);
}

}  // namespace quorbel_test
