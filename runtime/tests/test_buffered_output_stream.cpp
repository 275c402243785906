#include "runtime/streams/TMV_BufferedOutputStream.h"

// Everything else after the header under test, which must compile on its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/tests/support/TestStreams.h"

namespace {

using quorbel_test::TestOutputStream;

// A buffered stream over a scripted sink that the test can still reach.
struct Fixture {
  explicit Fixture(uint32_t bufferSize)
      : sink(new TestOutputStream()), handle(sink), stream(handle, bufferSize) {}

  TestOutputStream* sink;  // owned by handle
  TMV_OutputStreamReference handle;
  TMV_BufferedOutputStream stream;
};

TEST(BufferedOutputStream, a_head_and_a_body_that_fits_leave_in_one_write_at_the_flush) {
  Fixture fixture(64);
  ASSERT_EQ(TMV_SUCCESS, fixture.stream.WriteLine("HTTP/1.1 200 OK"));
  ASSERT_EQ(TMV_SUCCESS, fixture.stream.WriteLine("Content-Length: 2"));
  ASSERT_EQ(TMV_SUCCESS, fixture.stream.WriteLine(""));
  ASSERT_EQ(TMV_SUCCESS, fixture.stream.WriteFully("ok", 2));
  EXPECT_EQ(0, fixture.sink->writes);
  EXPECT_EQ(40u, fixture.stream.GetBufferedCount());

  ASSERT_EQ(TMV_SUCCESS, fixture.stream.Flush());
  EXPECT_EQ(1, fixture.sink->writes);
  EXPECT_EQ(1, fixture.sink->flushes);
  EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", fixture.sink->written);
  EXPECT_EQ(0u, fixture.stream.GetBufferedCount());
}

TEST(BufferedOutputStream, what_passes_the_buffer_goes_out_in_buffer_sized_and_long_writes) {
  struct Row {
    int line;
    std::vector<std::string> writes;  // WriteFully calls, in order
    int sinkWrites;                   // sink writes before the flush
    std::string sent;                 // what they carried
  };
  const Row rows[] = {
      // Filling the buffer sends it whole; the rest waits for the flush.
      {__LINE__, {"abc", "0123456789"}, 1, "abc01234"},
      {__LINE__, {"abcdefg", "h"}, 1, "abcdefgh"},
      // A long write that finds the buffer empty goes straight through.
      {__LINE__, {"01234567"}, 1, "01234567"},
      {__LINE__, {"abc", "defgh", "0123456789abcdef"}, 2, "abcdefgh0123456789abcdef"},
      {__LINE__, {"abc", "defg"}, 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    Fixture fixture(8);
    std::string all;
    for (const std::string& piece : row.writes) {
      ASSERT_EQ(TMV_SUCCESS,
                fixture.stream.WriteFully(piece.data(), static_cast<uint32_t>(piece.size())));
      all += piece;
    }
    EXPECT_EQ(row.sinkWrites, fixture.sink->writes);
    EXPECT_EQ(row.sent, fixture.sink->written);
    uint64_t told = 0;
    EXPECT_EQ(TMV_SUCCESS, fixture.stream.Tell(told));
    EXPECT_EQ(all.size(), told);
    ASSERT_EQ(TMV_SUCCESS, fixture.stream.Flush());
    EXPECT_EQ(all, fixture.sink->written);
  }
}

TEST(BufferedOutputStream, a_sink_that_takes_part_of_a_write_still_gets_every_byte) {
  Fixture fixture(16);
  fixture.sink->maxPerWrite = 3;
  const std::string body = "0123456789abcdefghijklmnopqrstuvwxyz";
  ASSERT_EQ(TMV_SUCCESS, fixture.stream.WriteFully("head\r\n", 6));
  ASSERT_EQ(TMV_SUCCESS,
            fixture.stream.WriteFully(body.data(), static_cast<uint32_t>(body.size())));
  ASSERT_EQ(TMV_SUCCESS, fixture.stream.Flush());
  EXPECT_EQ("head\r\n" + body, fixture.sink->written);
}

TEST(BufferedOutputStream, a_failed_sink_write_breaks_the_stream_for_good) {
  struct Row {
    int line;
    int failFromWrite;
    uint32_t writeSize;  // one write of this many bytes, then a flush
  };
  const Row rows[] = {
      {__LINE__, 0, 4},   // fails at the flush
      {__LINE__, 0, 8},   // fails when the full buffer drains
      {__LINE__, 0, 20},  // fails on the write that bypasses the buffer
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    Fixture fixture(8);
    fixture.sink->failFromWrite = row.failFromWrite;
    fixture.sink->failure = TMV_ERROR_TIMEOUT;
    const std::string bytes(row.writeSize, 'x');
    TMV_Result first = fixture.stream.WriteFully(bytes.data(), row.writeSize);
    if (first == TMV_SUCCESS) first = fixture.stream.Flush();
    EXPECT_EQ(TMV_ERROR_TIMEOUT, first);
    int writes = fixture.sink->writes;
    // Answered from the stream: a second wait on a timed-out socket would
    // double the time a caller waits.
    uint32_t taken = 7;
    EXPECT_EQ(TMV_ERROR_TIMEOUT, fixture.stream.Write("y", 1, &taken));
    EXPECT_EQ(0u, taken);
    EXPECT_EQ(TMV_ERROR_TIMEOUT, fixture.stream.Flush());
    EXPECT_EQ(writes, fixture.sink->writes);
    EXPECT_EQ(0u, fixture.stream.GetBufferedCount());
  }
}

TEST(BufferedOutputStream, empty_and_null_writes) {
  TestOutputStream sink;
  TMV_BufferedOutputStream stream(sink, 8);
  uint32_t taken = 7;
  EXPECT_EQ(TMV_SUCCESS, stream.Write("a", 0, &taken));
  EXPECT_EQ(0u, taken);
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, stream.Write(nullptr, 1, &taken));
  EXPECT_EQ(TMV_ERROR_NOT_SUPPORTED, stream.Seek(0));
  // Nothing was taken, so the stream still works.
  EXPECT_EQ(TMV_SUCCESS, stream.WriteFully("ab", 2));
  EXPECT_EQ(TMV_SUCCESS, stream.Flush());
  EXPECT_EQ("ab", sink.written);
}

TEST(BufferedOutputStream, dropping_the_stream_unflushed_writes_nothing) {
  TestOutputStream sink;
  {
    TMV_BufferedOutputStream stream(sink, 8);
    ASSERT_EQ(TMV_SUCCESS, stream.WriteFully("abc", 3));
  }
  EXPECT_EQ(0, sink.writes);
}

}  // namespace
