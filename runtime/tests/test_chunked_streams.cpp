/*
 * Tests the HTTP chunked decoder and encoder. DecodeAll builds a decoder over a buffered stream
 * over a scripted source and reads it until a Read fails. Each table row is run over every feed
 * EverySplit gives, so results cannot depend on where the source cuts the bytes. The encoder tests
 * write to a TestOutputStream and check the exact bytes, including the last chunk written on
 * destruction, by Finish, or not at all after Abandon. A round trip feeds the encoder's output
 * back through DecodeAll at several read sizes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/http/TMV_HttpChunkedStreams.h"
#include "runtime/tests/support/TestStreams.h"

using quorbel_test::EverySplit;
using quorbel_test::Feed;
using quorbel_test::TestInputStream;
using quorbel_test::TestOutputStream;

namespace {

struct Decoded {
  std::string data;
  // The failing Read's result: TMV_ERROR_END_OF_STREAM for a whole body, anything else for a
  // fault.
  TMV_Result result;  // the Read that ended the loop
  bool ended;
};

// Reads the decoder until a Read fails, readSize bytes at a time.
Decoded DecodeAll(TMV_InputStream* source, uint32_t readSize = 7) {
  // The reference takes the new source, so callers pass a freshly allocated one.
  TMV_InputStreamReference sourceHandle(source);
  TMV_BufferedInputStreamReference buffered(new TMV_BufferedInputStream(sourceHandle));
  TMV_HttpChunkedInputStream decoder(buffered);
  Decoded decoded{"", TMV_SUCCESS, false};
  std::vector<char> buffer(readSize);
  // The read cap keeps a decoder that never fails from hanging the test.
  for (int reads = 0; reads < 100000; ++reads) {
    uint32_t got = 0;
    TMV_Result result = decoder.Read(buffer.data(), readSize, &got);
    // A failing Read must report no bytes and a successful one at least one, or the loop could
    // spin without progress.
    if (TMV_Failed(result)) {
      EXPECT_EQ(got, 0u);
      decoded.result = result;
      // HasEnded tells a body that reached its last chunk from one stopped by a fault.
      decoded.ended = decoder.HasEnded();
      return decoded;
    }
    EXPECT_GT(got, 0u);
    decoded.data.append(buffer.data(), got);
  }
  ADD_FAILURE() << "decoder never ended";
  return decoded;
}

// Builds repeated trailer lines for the bound tests.
std::string Repeat(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

const std::string kAlphabet = "abcdefghijklmnopqrstuvwxyz";

struct DecodeCase {
  int line;
  std::string coded;
  TMV_Result result;  // END_OF_STREAM for a whole body
  std::string data;   // checked for whole bodies
};

// Size digits are hex in either case, and an extension after ';' may follow blanks or a tab. A
// bare LF ends size and trailer lines, but chunk data must be followed by exact CR LF. Leading
// zeros do not count as digits, yet "100000000", nine significant hex digits, is beyond 32 bits. A
// source that ends before the final empty line is a format fault, not an end. 100 trailer lines
// pass and 101 fail.
const DecodeCase kDecodeCases[] = {
    {__LINE__, "5\r\nhello\r\n0\r\n\r\n", TMV_ERROR_END_OF_STREAM, "hello"},
    {__LINE__, "3\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n", TMV_ERROR_END_OF_STREAM, "abcdefg"},
    {__LINE__, "1A;name=value\r\n" + kAlphabet + "\r\n0\r\n\r\n", TMV_ERROR_END_OF_STREAM,
     kAlphabet},
    {__LINE__, "1a\r\n" + kAlphabet + "\r\n0\r\n\r\n", TMV_ERROR_END_OF_STREAM, kAlphabet},
    {__LINE__, "5 ; ext\r\nhello\r\n0\r\n\r\n", TMV_ERROR_END_OF_STREAM, "hello"},
    {__LINE__, "5\t;ext\r\nhello\r\n0\r\n\r\n", TMV_ERROR_END_OF_STREAM, "hello"},
    {__LINE__, "5\nhello\r\n0\n\n", TMV_ERROR_END_OF_STREAM, "hello"},
    {__LINE__, "5\r\nhello\r\n0\r\nExpires: never\r\nX: y\r\n\r\n", TMV_ERROR_END_OF_STREAM,
     "hello"},
    // Leading zeros are not significant digits.
    {__LINE__, "000000001\r\nA\r\n0000000000\r\n\r\n", TMV_ERROR_END_OF_STREAM, "A"},
    {__LINE__, "0\r\n\r\n", TMV_ERROR_END_OF_STREAM, ""},
    // Malformed size lines.
    {__LINE__, "g\r\n", TMV_ERROR_INVALID_FORMAT, ""},
    {__LINE__, "5g\r\nhello\r\n0\r\n\r\n", TMV_ERROR_INVALID_FORMAT, ""},
    {__LINE__, "\r\nhello\r\n0\r\n\r\n", TMV_ERROR_INVALID_FORMAT, ""},
    {__LINE__, ";ext\r\nhello\r\n0\r\n\r\n", TMV_ERROR_INVALID_FORMAT, ""},
    {__LINE__, " 5\r\nhello\r\n0\r\n\r\n", TMV_ERROR_INVALID_FORMAT, ""},
    {__LINE__, "-5\r\nhello\r\n0\r\n\r\n", TMV_ERROR_INVALID_FORMAT, ""},
    {__LINE__, "100000000\r\n", TMV_ERROR_INVALID_FORMAT, ""},
    {__LINE__, "1" + std::string(4200, '0') + "\r\n", TMV_ERROR_INVALID_FORMAT, ""},
    // A CR inside a size line is refused, not deleted.
    {__LINE__, "\r5\r\nhello\r\n0\r\n\r\n", TMV_ERROR_INVALID_FORMAT, ""},
    {__LINE__, "5\r;x\r\nhello\r\n0\r\n\r\n", TMV_ERROR_INVALID_FORMAT, ""},
    // A size line padded with CRs past its bound.
    {__LINE__, "5" + std::string(5000, '\r') + "\nhello\r\n0\r\n\r\n", TMV_ERROR_INVALID_FORMAT,
     ""},
    // Chunk data not followed by CR LF.
    {__LINE__, "5\r\nhelloXY0\r\n\r\n", TMV_ERROR_INVALID_FORMAT, ""},
    {__LINE__, "5\r\nhello\n0\r\n\r\n", TMV_ERROR_INVALID_FORMAT, ""},
    // Cut off by the end of the source.
    {__LINE__, "", TMV_ERROR_INVALID_FORMAT, ""},
    {__LINE__, "5\r\nhel", TMV_ERROR_INVALID_FORMAT, ""},
    {__LINE__, "5\r\nhello", TMV_ERROR_INVALID_FORMAT, ""},
    {__LINE__, "5\r\nhello\r", TMV_ERROR_INVALID_FORMAT, ""},
    {__LINE__, "5\r\nhello\r\n", TMV_ERROR_INVALID_FORMAT, ""},
    {__LINE__, "5\r\nhello\r\n0\r\n", TMV_ERROR_INVALID_FORMAT, ""},
    {__LINE__, "5\r\nhello\r\n0\r\nX: y\r\n", TMV_ERROR_INVALID_FORMAT, ""},
    {__LINE__, "FFFFFFFF\r\nabc", TMV_ERROR_INVALID_FORMAT, ""},
    // Trailers are bounded.
    {__LINE__, "0\r\n" + Repeat("X: y\r\n", 100) + "\r\n", TMV_ERROR_END_OF_STREAM, ""},
    {__LINE__, "0\r\n" + Repeat("X: y\r\n", 101) + "\r\n", TMV_ERROR_INVALID_FORMAT, ""},
};

// A whole body must give its data and report ended; a faulty one must not report ended.
TEST(ChunkedInputStream, decodes_table_split_at_every_byte) {
  for (const DecodeCase& row : kDecodeCases) {
    for (const Feed& feed : EverySplit(row.coded)) {
      SCOPED_TRACE(feed.Name());
      Decoded decoded = DecodeAll(feed.NewSource());
      EXPECT_EQ(decoded.result, row.result) << "row at line " << row.line;
      if (row.result == TMV_ERROR_END_OF_STREAM) {
        EXPECT_EQ(decoded.data, row.data) << "row at line " << row.line;
        EXPECT_TRUE(decoded.ended) << "row at line " << row.line;
      } else {
        EXPECT_FALSE(decoded.ended) << "row at line " << row.line;
      }
    }
  }
}

// After the last chunk every Read, even one of size 0, answers the end. The following request line
// is still on the buffered stream, so the decoder read nothing past the body's final CR LF.
TEST(ChunkedInputStream, keeps_answering_end_of_stream_after_the_last_chunk) {
  TMV_InputStreamReference source(new TestInputStream("5\r\nhello\r\n0\r\n\r\nGET / HTTP/1.1"));
  TMV_BufferedInputStreamReference buffered(new TMV_BufferedInputStream(source));
  TMV_HttpChunkedInputStream decoder(buffered);
  char data[16];
  uint32_t got = 0;
  ASSERT_EQ(decoder.Read(data, sizeof data, &got), TMV_SUCCESS);
  EXPECT_EQ(got, 5u);
  EXPECT_EQ(decoder.Read(data, sizeof data, &got), TMV_ERROR_END_OF_STREAM);
  EXPECT_EQ(decoder.Read(data, sizeof data, &got), TMV_ERROR_END_OF_STREAM);
  EXPECT_EQ(decoder.Read(data, 0, &got), TMV_ERROR_END_OF_STREAM);
  // What follows the body stays on the connection for the next message.
  TMV_String line;
  ASSERT_EQ(buffered->ReadLine(line, 100), TMV_SUCCESS);
  EXPECT_STREQ(line.GetChars(), "GET / HTTP/1.1");
}

// Size "A" is ten bytes: after 3 and then 6, one is left, and the read that would take it checks
// for CR LF. It finds the source ended and fails with no bytes, so the last data byte is withheld
// until its CR LF is confirmed.
TEST(ChunkedInputStream, reads_the_chunk_end_only_with_the_chunks_last_byte) {
  // No CR LF after the ten bytes: only the Read that takes the last byte
  // can notice.
  TMV_InputStreamReference source(new TestInputStream("A\r\n0123456789"));
  TMV_BufferedInputStreamReference buffered(new TMV_BufferedInputStream(source));
  TMV_HttpChunkedInputStream decoder(buffered);
  char data[16];
  uint32_t got = 0;
  ASSERT_EQ(decoder.Read(data, 3, &got), TMV_SUCCESS);
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(decoder.GetChunkBytesLeft(), 7u);
  ASSERT_EQ(decoder.Read(data, 6, &got), TMV_SUCCESS);
  EXPECT_EQ(decoder.GetChunkBytesLeft(), 1u);
  EXPECT_EQ(decoder.Read(data, 6, &got), TMV_ERROR_INVALID_FORMAT);
  EXPECT_EQ(got, 0u);
}

// "zz" is not a size; the second Read repeats the failure rather than parsing the valid chunks
// after it.
TEST(ChunkedInputStream, repeats_a_framing_failure_instead_of_reading_on) {
  TMV_InputStreamReference source(new TestInputStream("zz\r\n5\r\nhello\r\n0\r\n\r\n"));
  TMV_BufferedInputStreamReference buffered(new TMV_BufferedInputStream(source));
  TMV_HttpChunkedInputStream decoder(buffered);
  char data[16];
  EXPECT_EQ(decoder.Read(data, sizeof data), TMV_ERROR_INVALID_FORMAT);
  EXPECT_EQ(decoder.Read(data, sizeof data), TMV_ERROR_INVALID_FORMAT);
}

TEST(ChunkedInputStream, passes_source_failures_on) {
  // The source fails from its first read with TMV_ERROR_TIMEOUT, and the decoder returns that same
  // result.
  auto* raw = new TestInputStream("5\r\nhello\r\n0\r\n\r\n");
  raw->failFromRead = 0;
  raw->failure = TMV_ERROR_TIMEOUT;
  TMV_InputStreamReference source(raw);
  TMV_BufferedInputStreamReference buffered(new TMV_BufferedInputStream(source));
  TMV_HttpChunkedInputStream decoder(buffered);
  char data[16];
  EXPECT_EQ(decoder.Read(data, sizeof data), TMV_ERROR_TIMEOUT);
}

TEST(ChunkedInputStream, copies_chunk_data_without_the_buffer) {
  std::string payload(200000, 'x');
  // 0x30D40 is 200000, the payload length.
  auto* raw = new TestInputStream("30D40\r\n" + payload + "\r\n0\r\n\r\n");
  TMV_InputStreamReference source(raw);
  TMV_BufferedInputStreamReference buffered(new TMV_BufferedInputStream(source));
  TMV_HttpChunkedInputStream decoder(buffered);
  std::string data(payload.size(), '\0');
  ASSERT_EQ(decoder.ReadFully(&data[0], static_cast<uint32_t>(data.size())), TMV_SUCCESS);
  EXPECT_EQ(data, payload);
  // One buffered read for the size line, then one unbuffered read for the
  // rest of the chunk: the bytes are not copied through 4 KiB refills.
  EXPECT_LE(raw->reads, 3);
}

// Tell fails and zeroes the offset preset to 1.
TEST(ChunkedInputStream, cannot_seek_or_tell) {
  TMV_InputStreamReference source(new TestInputStream("0\r\n\r\n"));
  TMV_BufferedInputStreamReference buffered(new TMV_BufferedInputStream(source));
  TMV_HttpChunkedInputStream decoder(buffered);
  uint64_t offset = 1;
  EXPECT_EQ(decoder.Seek(0), TMV_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(decoder.Tell(offset), TMV_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(offset, 0u);
}

struct SizeCase {
  int line;
  const char* text;
  TMV_Result result;
  uint32_t size;
};

// ParseChunkSize takes text and length. It accepts values up to 0xFFFFFFFF, and leading zeros do
// not use up width. A ';' or blank ends the digits and the rest is ignored, so "10 junk" is 16.
// Text with no leading digit, a "0x" prefix or a sign is refused, and on any failure the size
// preset to 12345 is set to 0.
TEST(ChunkedInputStream, parses_chunk_size_lines) {
  const SizeCase cases[] = {
      {__LINE__, "0", TMV_SUCCESS, 0},
      {__LINE__, "FFFFFFFF", TMV_SUCCESS, 0xFFFFFFFFu},
      {__LINE__, "00000000FFFFFFFF", TMV_SUCCESS, 0xFFFFFFFFu},
      {__LINE__, "1ffffffff", TMV_ERROR_INVALID_FORMAT, 0},
      {__LINE__, "1a;x=\"y\"", TMV_SUCCESS, 26},
      {__LINE__, "10 junk after a blank", TMV_SUCCESS, 16},
      {__LINE__, "", TMV_ERROR_INVALID_FORMAT, 0},
      {__LINE__, ";", TMV_ERROR_INVALID_FORMAT, 0},
      {__LINE__, "0x10", TMV_ERROR_INVALID_FORMAT, 0},
      {__LINE__, "+1", TMV_ERROR_INVALID_FORMAT, 0},
  };
  for (const SizeCase& row : cases) {
    uint32_t size = 12345;
    TMV_Result result = TMV_HttpChunkedInputStream::ParseChunkSize(
        row.text, static_cast<uint32_t>(std::string(row.text).size()), size);
    EXPECT_EQ(result, row.result) << "row at line " << row.line;
    EXPECT_EQ(size, row.size) << "row at line " << row.line;
  }
}

// Each non-empty Write becomes one chunk: the size in upper-case hex ("1A" for 26), CR LF, the
// data, CR LF. A zero-length write sends nothing, and destruction adds the last chunk "0\r\n\r\n".
TEST(ChunkedOutputStream, writes_each_write_as_one_chunk_and_ends_on_destruction) {
  TestOutputStream target;
  {
    TMV_HttpChunkedOutputStream encoder(target);
    uint32_t written = 0;
    ASSERT_EQ(encoder.Write(kAlphabet.data(), 26, &written), TMV_SUCCESS);
    EXPECT_EQ(written, 26u);
    ASSERT_EQ(encoder.Write("x", 0, &written), TMV_SUCCESS);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(target.written, "1A\r\n" + kAlphabet + "\r\n");
  }
  EXPECT_EQ(target.written, "1A\r\n" + kAlphabet + "\r\n0\r\n\r\n");
}

// Finish writes the last chunk once: a second Finish succeeds without writing, and a later Write
// fails with TMV_ERROR_INVALID_STATE.
TEST(ChunkedOutputStream, writes_the_last_chunk_once) {
  TestOutputStream target;
  {
    TMV_HttpChunkedOutputStream encoder(target);
    EXPECT_EQ(encoder.Finish(), TMV_SUCCESS);
    EXPECT_EQ(encoder.Finish(), TMV_SUCCESS);
    EXPECT_EQ(encoder.Write("x", 1), TMV_ERROR_INVALID_STATE);
  }
  EXPECT_EQ(target.written, "0\r\n\r\n");
}

// After Abandon, destruction writes no last chunk, so the output ends with the one data chunk.
TEST(ChunkedOutputStream, abandoned_body_gets_no_last_chunk) {
  TestOutputStream target;
  {
    TMV_HttpChunkedOutputStream encoder(target);
    ASSERT_EQ(encoder.Write("abc", 3), TMV_SUCCESS);
    encoder.Abandon();
  }
  EXPECT_EQ(target.written, "3\r\nabc\r\n");
}

TEST(ChunkedOutputStream, reports_a_failed_write_with_nothing_written) {
  TestOutputStream target;
  // The sink's first write, the size line, succeeds and its second fails; the Write then reports 0
  // bytes, and Finish repeats the failure.
  target.failFromWrite = 1;  // the size line goes out, the data does not
  TMV_HttpChunkedOutputStream encoder(target);
  uint32_t written = 99;
  EXPECT_EQ(encoder.Write("abc", 3, &written), TMV_ERROR_CONNECTION_RESET);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(encoder.Finish(), TMV_ERROR_CONNECTION_RESET);
}

TEST(ChunkedStreams, round_trip_pieces_of_every_size) {
  std::string payload;
  // i * 7 + 3 steps through byte values with an odd stride, so the payload holds every byte value.
  for (int i = 0; i < 70000; ++i) payload += static_cast<char>(i * 7 + 3);
  TestOutputStream coded;
  {
    TMV_HttpChunkedOutputStream encoder(coded);
    size_t at = 0;
    // Piece sizes run 1, 4, 13, 40, 121 and on, so the chunk sizes span one to several hex digits.
    for (uint32_t piece = 1; at < payload.size(); piece = piece * 3 + 1) {
      // The final piece is clipped to the bytes left.
      uint32_t n = static_cast<uint32_t>(std::min<size_t>(piece, payload.size() - at));
      ASSERT_EQ(encoder.WriteFully(payload.data() + at, n), TMV_SUCCESS);
      at += n;
    }
    ASSERT_EQ(encoder.Finish(), TMV_SUCCESS);
  }
  // The same encoded bytes are decoded at read sizes from 1 byte to more than the whole payload.
  for (uint32_t readSize : {1u, 5u, 4096u, 100000u}) {
    Decoded decoded = DecodeAll(new TestInputStream(coded.written), readSize);
    EXPECT_EQ(decoded.result, TMV_ERROR_END_OF_STREAM);
    EXPECT_TRUE(decoded.ended);
    EXPECT_EQ(decoded.data, payload) << "read size " << readSize;
  }
}

}  // namespace
