#include "runtime/streams/TMV_NullOutputStream.h"

// Everything else after the header under test, which must compile on its own.
#include <gtest/gtest.h>

namespace {

TEST(NullOutputStream, accepts_every_byte_and_has_no_position) {
  TMV_NullOutputStream stream;
  uint32_t written = 0;
  EXPECT_EQ(TMV_SUCCESS, stream.Write(nullptr, 123456, &written));
  EXPECT_EQ(123456u, written);
  EXPECT_EQ(TMV_SUCCESS, stream.WriteLine("dropped"));
  uint64_t told = 9;
  EXPECT_EQ(TMV_ERROR_NOT_SUPPORTED, stream.Tell(told));
  EXPECT_EQ(TMV_ERROR_NOT_SUPPORTED, stream.Seek(0));
}

}  // namespace
