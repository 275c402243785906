/*
 * Tests TMV_HttpEntityBodyInputStream, which reads a response body from a buffered wire stream and
 * decides what happens to the connection it holds: recycled for reuse or deleted. A body can have
 * a known length, use chunked encoding, or run until the wire closes. MakeBody feeds a
 * TestInputStream through a TMV_BufferedInputStream into the body stream and adds a TestConnection
 * that records its fate in a ConnectionFate. The tests read in small pieces and check when
 * recycling happens and that reads never go past the body. They also check that abandoned,
 * cut-off, failed, close-delimited and non-keep-alive bodies never lead to reuse.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "runtime/http/TMV_HttpEntityBodyInputStream.h"
#include "runtime/tests/support/TestConnection.h"
#include "runtime/tests/support/TestStreams.h"

using quorbel_test::ConnectionFate;
using quorbel_test::TestConnection;
using quorbel_test::TestInputStream;

namespace {

// Keeps the raw wire pointer beside its reference so a test can still inspect the requested sizes,
// and switch failures on and off, after the body stream is built.
struct Body {
  TestInputStream* wire;  // held by wireHandle, so tests can look at it to the end
  TMV_InputStreamReference wireHandle;
  std::unique_ptr<TMV_HttpEntityBodyInputStream> stream;
};

Body MakeBody(const std::string& wire, uint64_t size, bool sizeKnown, bool chunked,
              ConnectionFate& fate, bool keep = true) {
  Body body;
  body.wire = new TestInputStream(wire);
  body.wireHandle = TMV_InputStreamReference(body.wire);
  TMV_BufferedInputStreamReference buffered(new TMV_BufferedInputStream(body.wireHandle, 0));
  // The connection is passed as a new object, and the tests expect the body stream either to
  // recycle it or to delete it.
  body.stream.reset(new TMV_HttpEntityBodyInputStream(buffered, size, sizeKnown, chunked,
                                                      new TestConnection(fate), keep));
  return body;
}

// Reads three bytes at a time until a call fails and leaves that failing result in last. The small
// buffer makes length and chunk boundaries fall in the middle of a read.
std::string ReadAll(TMV_InputStream& stream, TMV_Result& last) {
  std::string data;
  char buffer[3];
  uint32_t got = 0;
  while (TMV_Succeeded(last = stream.Read(buffer, sizeof buffer, &got))) data.append(buffer, got);
  return data;
}

// A known length of zero means the body is complete before any read, so the connection goes back
// as soon as the stream is constructed.
TEST(HttpEntityBodyInputStream, empty_body_of_known_length_hands_the_connection_back_at_once) {
  ConnectionFate fate;
  Body body = MakeBody("", 0, true, false, fate);
  EXPECT_TRUE(fate.recycled);
  char byte;
  EXPECT_EQ(body.stream->Read(&byte, 1), TMV_ERROR_END_OF_STREAM);
}

TEST(HttpEntityBodyInputStream, hands_the_connection_back_after_the_last_byte) {
  ConnectionFate fate;
  Body body = MakeBody("hello", 5, true, false, fate);
  char data[4];
  uint32_t got = 0;
  ASSERT_EQ(body.stream->Read(data, 4, &got), TMV_SUCCESS);
  // After four of the five bytes the body is not finished, so the connection is still held.
  EXPECT_FALSE(fate.recycled);
  ASSERT_EQ(body.stream->Read(data, 4, &got), TMV_SUCCESS);
  EXPECT_EQ(got, 1u);
  EXPECT_TRUE(fate.recycled);
  EXPECT_EQ(body.stream->Read(data, 4, &got), TMV_ERROR_END_OF_STREAM);
}

TEST(HttpEntityBodyInputStream, never_reads_past_its_length) {
  ConnectionFate fate;
  // The start of a following response sits on the wire right behind the 5-byte body.
  Body body = MakeBody("helloHTTP/1.1 200 OK\r\n", 5, true, false, fate);
  TMV_Result last;
  EXPECT_EQ(ReadAll(*body.stream, last), "hello");
  EXPECT_EQ(last, TMV_ERROR_END_OF_STREAM);
  // Every read passed down to the wire is capped at the bytes left in the body, so none of the
  // following response is consumed.
  for (uint32_t requested : body.wire->requested) EXPECT_LE(requested, 5u);
  // The bytes waiting after the body make the connection unfit for reuse.
  EXPECT_FALSE(fate.recycled);
}

// Destroying the stream before the body ends deletes the connection instead of recycling it.
TEST(HttpEntityBodyInputStream, closes_a_connection_whose_body_was_abandoned) {
  ConnectionFate fate;
  {
    Body body = MakeBody("hello", 5, true, false, fate);
    char byte;
    ASSERT_EQ(body.stream->Read(&byte, 1), TMV_SUCCESS);
  }
  EXPECT_TRUE(fate.deleted);
  EXPECT_FALSE(fate.recycled);
}

TEST(HttpEntityBodyInputStream, a_body_cut_short_fails_and_closes_its_connection) {
  ConnectionFate fate;
  Body body = MakeBody("hel", 5, true, false, fate);
  TMV_Result last;
  EXPECT_EQ(ReadAll(*body.stream, last), "hel");
  // Three of five announced bytes followed by the end of the wire is a format error, not an end of
  // stream, and the stream gives up its connection.
  EXPECT_EQ(last, TMV_ERROR_INVALID_FORMAT);
  EXPECT_TRUE(fate.deleted);
  EXPECT_FALSE(body.stream->HoldsConnection());
}

TEST(HttpEntityBodyInputStream, decodes_a_chunked_body_and_then_recycles) {
  ConnectionFate fate;
  // Chunks of 5 and 6 bytes, then a zero-size chunk and an empty trailer, end the body at 11
  // bytes.
  Body body = MakeBody("5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", 0, false, true, fate);
  TMV_Result last;
  EXPECT_EQ(ReadAll(*body.stream, last), "hello world");
  EXPECT_EQ(last, TMV_ERROR_END_OF_STREAM);
  EXPECT_TRUE(fate.recycled);
}

TEST(HttpEntityBodyInputStream, a_cut_off_chunked_body_fails) {
  ConnectionFate fate;
  Body body = MakeBody("5\r\nhello\r\n6\r\n wo", 0, false, true, fate);
  TMV_Result last;
  ReadAll(*body.stream, last);
  EXPECT_EQ(last, TMV_ERROR_INVALID_FORMAT);
  EXPECT_TRUE(fate.deleted);
}

// With neither a length nor chunking, the body ends only where the wire does. The connection is
// therefore never reused, even with keep-alive asked for, and it is deleted when the stream goes.
TEST(HttpEntityBodyInputStream, a_body_read_to_the_close_never_recycles) {
  ConnectionFate fate;
  Body body = MakeBody("all of it", 0, false, false, fate, true);
  TMV_Result last;
  EXPECT_EQ(ReadAll(*body.stream, last), "all of it");
  EXPECT_EQ(last, TMV_ERROR_END_OF_STREAM);
  EXPECT_FALSE(fate.recycled);
  body.stream.reset();
  EXPECT_TRUE(fate.deleted);
}

TEST(HttpEntityBodyInputStream, a_failed_read_rules_out_reuse) {
  ConnectionFate fate;
  Body body = MakeBody("hello", 5, true, false, fate);
  // A failFromRead of 0 makes wire reads fail from the first one on, and -1 turns failures off
  // again.
  body.wire->failFromRead = 0;
  char data[8];
  EXPECT_EQ(body.stream->Read(data, 8), TMV_ERROR_TIMEOUT);
  body.wire->failFromRead = -1;
  uint32_t got = 0;
  // The body can still be read in full after the failure, but the earlier error keeps the
  // connection from being recycled.
  ASSERT_EQ(body.stream->Read(data, 8, &got), TMV_SUCCESS);
  EXPECT_EQ(got, 5u);
  EXPECT_FALSE(fate.recycled);
}

// With keep set to false, a finished body neither recycles nor deletes the connection. The
// connection goes only when the stream is destroyed.
TEST(HttpEntityBodyInputStream, without_keep_alive_keeps_the_connection_until_destruction) {
  ConnectionFate fate;
  Body body = MakeBody("hello", 5, true, false, fate, false);
  TMV_Result last;
  ReadAll(*body.stream, last);
  EXPECT_FALSE(fate.deleted);
  body.stream.reset();
  EXPECT_TRUE(fate.deleted);
  EXPECT_FALSE(fate.recycled);
}

TEST(HttpEntityBodyInputStream, reports_position_size_and_bounded_availability) {
  ConnectionFate fate;
  Body body = MakeBody("hello and more", 5, true, false, fate);
  uint64_t value = 0;
  // The available count is bounded by the 5-byte body, not by the 14 bytes on the wire.
  EXPECT_EQ(body.stream->GetAvailable(value), TMV_SUCCESS);
  EXPECT_EQ(value, 5u);
  char data[2];
  ASSERT_EQ(body.stream->Read(data, 2), TMV_SUCCESS);
  EXPECT_EQ(body.stream->Tell(value), TMV_SUCCESS);
  EXPECT_EQ(value, 2u);
  EXPECT_EQ(body.stream->GetSize(value), TMV_SUCCESS);
  EXPECT_EQ(value, 5u);
  // Body streams read forward only, so seeking is not supported.
  EXPECT_EQ(body.stream->Seek(0), TMV_ERROR_NOT_SUPPORTED);
}

}  // namespace
