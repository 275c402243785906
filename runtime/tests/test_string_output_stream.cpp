/*
 * Checks TMV_StringOutputStream, which writes into a caller's TMV_String or into one it owns, ends
 * each line with CR LF, keeps NUL bytes and refuses to seek.
 */
#include "runtime/streams/TMV_StringOutputStream.h"

// Everything else after the header under test, which must compile on its own.
#include <gtest/gtest.h>

namespace {

TEST(StringOutputStream, appends_to_the_callers_text) {
  TMV_String text("<");
  {
    TMV_StringOutputStream stream(text);
    EXPECT_EQ(TMV_SUCCESS, stream.WriteLine("abc"));
    EXPECT_EQ(TMV_SUCCESS, stream.WriteLine(""));
    EXPECT_EQ(TMV_SUCCESS, stream.WriteString(""));
    uint64_t told = 0;
    EXPECT_EQ(TMV_SUCCESS, stream.Tell(told));
    // 8 counts the "<" held before the stream began, so Tell reports the whole text's length.
    EXPECT_EQ(8u, told);
  }
  EXPECT_EQ(TMV_String("<abc\r\n\r\n"), text);  // still there after the stream
}

TEST(StringOutputStream, owns_its_own_text_and_keeps_nul_bytes) {
  TMV_StringOutputStream stream(64);
  // The size given is a minimum capacity, not a length.
  EXPECT_GE(stream.GetString().GetCapacity(), 64u);
  uint32_t written = 0;
  EXPECT_EQ(TMV_SUCCESS, stream.Write("a\0b", 3, &written));
  EXPECT_EQ(3u, written);
  EXPECT_EQ(3u, stream.GetString().GetLength());
}

TEST(StringOutputStream, cannot_seek) {
  TMV_StringOutputStream stream;
  EXPECT_EQ(TMV_ERROR_NOT_SUPPORTED, stream.Seek(0));
}

}  // namespace
