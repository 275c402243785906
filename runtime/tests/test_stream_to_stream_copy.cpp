/*
 * Tests TMV_StreamToStreamCopy, which copies from an input stream to an output stream starting at
 * an offset for a given size, reporting the bytes written. Scripted test streams record read sizes
 * and can cut reads and writes short, return nothing or fail from a chosen call. The tests show
 * that reads come in buffer-sized pieces, that a size of 0 copies to the end, that a short input
 * is an end-of-stream error, that a nonzero offset needs a seekable input, that a call making no
 * progress is an internal error, and that every failure still reports what got through.
 */
#include "runtime/streams/TMV_StreamToStreamCopy.h"

// Everything else after the header under test, which must compile on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/streams/TMV_MemoryStream.h"
#include "runtime/streams/TMV_NullOutputStream.h"
#include "runtime/tests/support/TestStreams.h"

namespace {

using quorbel_test::TestInputStream;
using quorbel_test::TestOutputStream;

// Lowercase letters repeating every 26 bytes.
std::string Pattern(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

TEST(StreamCopy, a_size_is_read_in_buffer_sized_pieces) {
  std::string text = Pattern(200000);
  TestInputStream from(text);
  TestOutputStream to;
  uint64_t written = 0;
  ASSERT_EQ(TMV_SUCCESS, TMV_StreamToStreamCopy(from, to, 0, 100000, &written));
  EXPECT_EQ(100000u, written);
  EXPECT_EQ(text.substr(0, 100000), to.written);
  // 100000 bytes are asked for in two reads: one full buffer of 65536 and the remaining 34464.
  EXPECT_EQ((std::vector<uint32_t>{65536, 34464}), from.requested);
}

TEST(StreamCopy, size_zero_copies_to_the_end) {
  std::string text = Pattern(70000);
  TestInputStream from(text);
  // Reads of at most 1000 bytes and writes of at most 333 bytes; every short piece must still
  // reach the output, all 70000 bytes.
  from.maxPerRead = 1000;
  TestOutputStream to;
  to.maxPerWrite = 333;
  uint64_t written = 0;
  ASSERT_EQ(TMV_SUCCESS, TMV_StreamToStreamCopy(from, to, 0, 0, &written));
  EXPECT_EQ(text, to.written);
  EXPECT_EQ(70000u, written);
}

TEST(StreamCopy, a_sized_copy_that_ends_early_is_end_of_stream) {
  // A body cut short must not pass for a whole one.
  TestInputStream from(Pattern(100));
  TestOutputStream to;
  uint64_t written = 0;
  // 101 bytes are asked for but only 100 exist, so all 100 are copied and the call still fails.
  EXPECT_EQ(TMV_ERROR_END_OF_STREAM, TMV_StreamToStreamCopy(from, to, 0, 101, &written));
  EXPECT_EQ(100u, written);
  EXPECT_EQ(Pattern(100), to.written);

  TestInputStream exact(Pattern(100));
  TestOutputStream sink;
  EXPECT_EQ(TMV_SUCCESS, TMV_StreamToStreamCopy(exact, sink, 0, 100, &written));
  // Exactly 100 asked and 100 present: one read and no extra read to find the end.
  EXPECT_EQ(1, exact.reads);  // the end itself is not read for
}

TEST(StreamCopy, starts_at_the_offset) {
  TMV_MemoryStream from("0123456789", 10);
  TMV_MemoryStream to;
  uint64_t written = 0;
  // Offset 4 and size 3 on "0123456789" copy "456".
  ASSERT_EQ(TMV_SUCCESS, TMV_StreamToStreamCopy(from, to, 4, 3, &written));
  EXPECT_EQ(3u, written);
  EXPECT_EQ(0, std::memcmp(to.GetBuffer().GetData(), "456", 3));

  TestInputStream unseekable("abc");
  unseekable.seekable = false;
  // A nonzero offset on an input that cannot seek fails before anything is read.
  EXPECT_EQ(TMV_ERROR_NOT_SUPPORTED, TMV_StreamToStreamCopy(unseekable, to, 1, 0, &written));
  EXPECT_EQ(0u, written);
  EXPECT_EQ(0, unseekable.reads);
}

TEST(StreamCopy, no_progress_on_either_side_is_an_internal_error) {
  // The second scripted read returns no bytes, which the copy must not mistake for the end.
  TestInputStream emptyRead(std::vector<std::string>{"ab", "", "cd"});
  TMV_NullOutputStream drain;
  EXPECT_EQ(TMV_ERROR_INTERNAL, TMV_StreamToStreamCopy(emptyRead, drain));

  TestInputStream from("abcdef");
  TestOutputStream stuck;
  stuck.maxPerWrite = 2;
  // The first write takes 2 bytes and the second takes none, so the copy stops with 2 written.
  stuck.emptyWriteAt = 1;
  uint64_t written = 0;
  EXPECT_EQ(TMV_ERROR_INTERNAL, TMV_StreamToStreamCopy(from, stuck, 0, 0, &written));
  EXPECT_EQ(2u, written);
}

TEST(StreamCopy, every_failure_point_is_reported_with_what_got_through) {
  std::string text = Pattern(10);
  for (int failAt = 0; failAt < 5; ++failAt) {
    SCOPED_TRACE(failAt);
    TestInputStream from(text);
    // Ten bytes read 3 at a time come as 3, 3, 3 and 1, and a fifth read would find the end;
    // failing from read failAt leaves min(3*failAt, 10) written, e.g. failAt 4 gives min(12, 10) =
    // 10.
    from.maxPerRead = 3;
    from.failFromRead = failAt;
    TestOutputStream to;
    // Set to 99 so failAt 0 shows the count is written as 0 even when nothing got through.
    uint64_t written = 99;
    // The fifth read would have seen the end; it fails instead.
    EXPECT_EQ(TMV_ERROR_TIMEOUT, TMV_StreamToStreamCopy(from, to, 0, 0, &written));
    EXPECT_EQ(std::min<uint64_t>(3 * failAt, 10), written);
    EXPECT_EQ(text.substr(0, written), to.written);
  }
  for (int failAt = 0; failAt < 4; ++failAt) {
    SCOPED_TRACE(failAt);
    TestInputStream from(text);
    TestOutputStream to;
    // Writes of at most 3 bytes take the ten bytes as 3, 3, 3 and 1; failing from write failAt
    // leaves 3*failAt written, e.g. failAt 3 gives 9 with the last byte lost.
    to.maxPerWrite = 3;
    to.failFromWrite = failAt;
    uint64_t written = 99;
    EXPECT_EQ(TMV_ERROR_CONNECTION_RESET, TMV_StreamToStreamCopy(from, to, 0, 0, &written));
    EXPECT_EQ(uint64_t(3 * failAt), written);
  }
}

}  // namespace
