/*
 * Checks TMV_SubInputStream, which presents a window of a source stream given by offset and
 * length. Reads stop at the window's end, sizes and positions are relative to the window, and the
 * source is sought to the window position before every read, so others moving it do not matter.
 * Errors from the source come back unchanged, and an offset near UINT64_MAX must not wrap.
 */
#include "runtime/streams/TMV_SubInputStream.h"

// Everything else after the header under test, which must compile on its own.
#include <gtest/gtest.h>

#include <string>

#include "runtime/streams/TMV_MemoryStream.h"
#include "runtime/tests/support/TestStreams.h"

namespace {

TEST(SubInputStream, presents_only_its_window) {
  TMV_InputStreamReference source(new TMV_MemoryStream("0123456789", 10));
  // Offset 3 and length 4 over "0123456789" give "3456".
  TMV_SubInputStream window(source, 3, 4);
  char out[10];
  uint32_t got = 0;
  ASSERT_EQ(TMV_SUCCESS, window.Read(out, 10, &got));
  EXPECT_EQ("3456", std::string(out, got));
  // got is preset to show that a read at the end resets it to 0.
  got = 9;
  EXPECT_EQ(TMV_ERROR_END_OF_STREAM, window.Read(out, 10, &got));
  EXPECT_EQ(0u, got);
  uint64_t value = 0;
  EXPECT_EQ(TMV_SUCCESS, window.GetSize(value));
  EXPECT_EQ(4u, value);
  EXPECT_EQ(TMV_SUCCESS, window.GetAvailable(value));
  EXPECT_EQ(0u, value);
}

TEST(SubInputStream, seeks_the_source_before_every_read) {
  TMV_Reference<TMV_MemoryStream> memory(new TMV_MemoryStream("0123456789", 10));
  TMV_SubInputStream window(memory, 2, 6);
  char out[2];
  ASSERT_EQ(TMV_SUCCESS, window.ReadFully(out, 2));
  // The window seeks back to 2 + 2 = 4 before reading, so rewinding the source does not change the
  // next bytes, "45".
  EXPECT_EQ(TMV_SUCCESS, memory->InputSeek(0));  // another user moves the source
  ASSERT_EQ(TMV_SUCCESS, window.ReadFully(out, 2));
  EXPECT_EQ("45", std::string(out, 2));
  // Window position 1 is source offset 3, so the read gives "34" and Tell then reports 3.
  ASSERT_EQ(TMV_SUCCESS, window.Seek(1));
  ASSERT_EQ(TMV_SUCCESS, window.ReadFully(out, 2));
  EXPECT_EQ("34", std::string(out, 2));
  uint64_t told = 0;
  EXPECT_EQ(TMV_SUCCESS, window.Tell(told));
  EXPECT_EQ(3u, told);
  // 6 is the window's end and may be sought; 7 is past it.
  EXPECT_EQ(TMV_ERROR_OUT_OF_RANGE, window.Seek(7));
  EXPECT_EQ(TMV_SUCCESS, window.Seek(6));
}

TEST(SubInputStream, source_failures_pass_through) {
  auto* test = new quorbel_test::TestInputStream("abcdef");
  TMV_InputStreamReference source(test);
  // The window must seek before reading, so a source that cannot seek fails the read.
  test->seekable = false;
  TMV_SubInputStream unseekable(source, 0, 4);
  char out[4];
  EXPECT_EQ(TMV_ERROR_NOT_SUPPORTED, unseekable.Read(out, 4));
  test->seekable = true;
  // With the source set to fail its reads, its error, here TMV_ERROR_TIMEOUT, is returned as is.
  test->failFromRead = 0;
  EXPECT_EQ(TMV_ERROR_TIMEOUT, unseekable.Read(out, 4));
}

TEST(SubInputStream, a_window_past_the_largest_offset_does_not_wrap) {
  TMV_InputStreamReference source(new TMV_MemoryStream("abc", 3));
  // Offset UINT64_MAX plus window position 2 would wrap to source offset 1 and read 'b'; the read
  // must refuse instead.
  TMV_SubInputStream window(source, UINT64_MAX, 4);
  ASSERT_EQ(TMV_SUCCESS, window.Seek(2));
  char out[1];
  EXPECT_EQ(TMV_ERROR_OUT_OF_RANGE, window.Read(out, 1));
}

}  // namespace
