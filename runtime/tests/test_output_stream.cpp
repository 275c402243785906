/*
 * Tests the behaviour TMV_OutputStream builds on top of Write, using a test sink that records its
 * bytes and can cap, stall or fail single writes. WriteFully must loop over partial writes and
 * stop at the first failure or stalled write. WriteString and WriteLine treat null as empty, and
 * WriteLine adds CR LF. The typed writers emit big-endian bytes, and TMV_DelegatingOutputStream
 * routes Seek and Tell to its OutputSeek and OutputTell hooks.
 */
#include "runtime/streams/TMV_OutputStream.h"

// Everything else after the header under test, which must compile on its own.
#include <gtest/gtest.h>

#include <string>

#include "runtime/tests/support/TestStreams.h"

namespace {

using quorbel_test::TestOutputStream;

TEST(OutputStreamWriteFully, gathers_partial_writes) {
  const std::string text = "partial writes add up";
  for (uint32_t piece = 1; piece <= 4; ++piece) {
    SCOPED_TRACE(piece);
    TestOutputStream sink;
    sink.maxPerWrite = piece;
    // With at most piece bytes per Write, WriteFully must keep calling until all 21 bytes arrive
    // in order.
    ASSERT_EQ(TMV_SUCCESS, sink.WriteFully(text.data(), static_cast<uint32_t>(text.size())));
    EXPECT_EQ(text, sink.written);
  }
}

TEST(OutputStreamWriteFully, a_write_without_progress_is_an_internal_error) {
  TestOutputStream sink;
  sink.maxPerWrite = 2;
  // The second write accepts nothing, so WriteFully ends with an internal error after the first
  // two bytes.
  sink.emptyWriteAt = 1;
  EXPECT_EQ(TMV_ERROR_INTERNAL, sink.WriteFully("abcdef", 6));
  EXPECT_EQ("ab", sink.written);
}

TEST(OutputStreamWriteFully, the_first_failure_is_returned_unchanged) {
  TestOutputStream sink;
  sink.maxPerWrite = 2;
  // The second write fails, and WriteFully stops after exactly two calls and returns that error as
  // it is.
  sink.failFromWrite = 1;
  EXPECT_EQ(TMV_ERROR_CONNECTION_RESET, sink.WriteFully("abcdef", 6));
  EXPECT_EQ(2, sink.writes);
  EXPECT_EQ(TMV_SUCCESS, TestOutputStream().WriteFully(nullptr, 0));
}

TEST(OutputStreamText, strings_and_lines) {
  struct Row {
    int line;
    bool asLine;
    const char* text;
    const char* expected;
  } rows[] = {
      {__LINE__, false, "abc", "abc"}, {__LINE__, false, "", ""},
      {__LINE__, false, nullptr, ""},  {__LINE__, true, "abc", "abc\r\n"},
      {__LINE__, true, "", "\r\n"},    {__LINE__, true, nullptr, "\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    TestOutputStream sink;
    // A null text writes nothing, and WriteLine still appends CR LF after it.
    EXPECT_EQ(TMV_SUCCESS, row.asLine ? sink.WriteLine(row.text) : sink.WriteString(row.text));
    EXPECT_EQ(row.expected, sink.written);
  }
  TestOutputStream empty;
  EXPECT_EQ(TMV_SUCCESS, empty.WriteString(""));
  EXPECT_EQ(0, empty.writes);  // nothing at all reaches the stream
}

TEST(OutputStreamText, a_failed_text_writes_no_line_end) {
  TestOutputStream sink;
  sink.failFromWrite = 0;
  EXPECT_EQ(TMV_ERROR_CONNECTION_RESET, sink.WriteLine("abc"));
  // Only the failed text write is made, and the line end never follows it.
  EXPECT_EQ(1, sink.writes);
}

TEST(OutputStreamTypedWrites, write_big_endian) {
  TestOutputStream sink;
  ASSERT_EQ(TMV_SUCCESS, sink.WriteUI64(0x0102030405060708u));
  ASSERT_EQ(TMV_SUCCESS, sink.WriteUI32(0xA1A2A3A4u));
  // The top byte 0xFF is dropped, and B1 B2 B3 go out high byte first.
  ASSERT_EQ(TMV_SUCCESS, sink.WriteUI24(0xFFB1B2B3u));  // only the low 24 bits
  ASSERT_EQ(TMV_SUCCESS, sink.WriteUI16(0xC1C2u));
  ASSERT_EQ(TMV_SUCCESS, sink.WriteUI08(0xD1u));
  EXPECT_EQ(std::string("\x01\x02\x03\x04\x05\x06\x07\x08\xA1\xA2\xA3\xA4\xB1\xB2\xB3\xC1\xC2\xD1"),
            sink.written);
}

TEST(OutputStreamFlush, does_nothing_by_default) {
  EXPECT_EQ(TMV_SUCCESS, TestOutputStream().Flush());
}

// Records the offset that Seek delivers and answers Tell with 7, so the test can see that both
// calls reach the output-side hooks.
class Recorder : public TMV_DelegatingOutputStream {
 public:
  uint64_t sought = 0;
  TMV_Result Write(const void*, uint32_t, uint32_t*) override { return TMV_FAILURE; }
  TMV_Result OutputSeek(uint64_t offset) override {
    sought = offset;
    return TMV_SUCCESS;
  }
  TMV_Result OutputTell(uint64_t& offset) override {
    offset = 7;
    return TMV_SUCCESS;
  }
};

TEST(DelegatingOutputStream, seek_and_tell_reach_the_output_side) {
  Recorder stream;
  // Calling through the base reference exercises the base class's Seek and Tell rather than the
  // overrides.
  TMV_OutputStream& base = stream;
  uint64_t told = 0;
  EXPECT_EQ(TMV_SUCCESS, base.Tell(told));
  EXPECT_EQ(7u, told);
  EXPECT_EQ(TMV_SUCCESS, base.Seek(3));
  EXPECT_EQ(3u, stream.sought);
}

}  // namespace
