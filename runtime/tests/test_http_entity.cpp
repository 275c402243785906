/*
 * Checks how TMV_HttpEntity takes its length, type, encoding and chunking from a header list, how
 * each SetInputStream overload sets or keeps the known length, and how Load limits the bytes it
 * copies into a TMV_DataBuffer. Each test builds an entity, either from headers or empty, then
 * attaches a body with SetInputStream and reads it back through GetInputStream or Load. Load needs
 * a stream to be attached first. It reads no more than the announced length and no more than the
 * load limit. TestInputStream supplies the bodies, and its sized, maxPerRead and reads fields let
 * a test hide the stream's size and count its reads.
 */
#include <gtest/gtest.h>

#include <string>

#include "runtime/http/TMV_HttpEntity.h"
#include "runtime/http/TMV_HttpHeaderList.h"
#include "runtime/streams/TMV_DataBuffer.h"
#include "runtime/streams/TMV_MemoryStream.h"
#include "runtime/tests/support/TestStreams.h"

using quorbel_test::TestInputStream;

namespace {

// The two Content-Length headers differ only in case, and the first one wins: the leading space in
// " 1951" is accepted and the later "7" is ignored. "Chunked" still counts as chunked.
TEST(HttpEntity, takes_its_facts_from_the_first_header_of_each_name) {
  TMV_HttpHeaderList headers;
  headers.AddHeader("content-length", " 1951");
  headers.AddHeader("Content-Length", "7");
  headers.AddHeader("CONTENT-TYPE", "text/xml; charset=\"utf-8\"");
  headers.AddHeader("Content-Encoding", "gzip");
  headers.AddHeader("Transfer-Encoding", "Chunked");
  TMV_HttpEntity entity(headers);
  EXPECT_TRUE(entity.IsContentLengthKnown());
  EXPECT_EQ(entity.GetContentLength(), 1951u);
  EXPECT_STREQ(entity.GetContentType().GetChars(), "text/xml; charset=\"utf-8\"");
  EXPECT_STREQ(entity.GetContentEncoding().GetChars(), "gzip");
  EXPECT_TRUE(entity.IsChunked());
  // Headers alone never attach a body stream.
  EXPECT_FALSE(entity.HasInputStream());
}

TEST(HttpEntity, counts_an_unparsable_length_as_known_zero) {
  TMV_HttpHeaderList headers;
  // A value that does not parse still marks the length as known, with the value 0.
  headers.AddHeader("Content-Length", "none");
  TMV_HttpEntity entity(headers);
  EXPECT_TRUE(entity.IsContentLengthKnown());
  EXPECT_EQ(entity.GetContentLength(), 0u);

  // The extra parentheses make this declare an object rather than a function taking a function
  // parameter.
  TMV_HttpEntity without((TMV_HttpHeaderList()));
  EXPECT_FALSE(without.IsContentLengthKnown());
}

TEST(HttpEntity, text_bodies_set_a_known_length) {
  TMV_HttpEntity entity;
  ASSERT_EQ(entity.SetInputStream("<xml/>"), TMV_SUCCESS);
  EXPECT_EQ(entity.GetContentLength(), 6u);
  EXPECT_TRUE(entity.IsContentLengthKnown());
  // A null text is refused and leaves the earlier body's length of 6 in place.
  EXPECT_EQ(entity.SetInputStream(static_cast<const char*>(nullptr)), TMV_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(entity.GetContentLength(), 6u);

  // An empty string is a valid body: its length is 0 and its stream is at end from the start.
  ASSERT_EQ(entity.SetInputStream(TMV_String()), TMV_SUCCESS);
  EXPECT_EQ(entity.GetContentLength(), 0u);
  TMV_InputStreamReference stream;
  ASSERT_EQ(entity.GetInputStream(stream), TMV_SUCCESS);
  char byte;
  EXPECT_EQ(stream->Read(&byte, 1), TMV_ERROR_END_OF_STREAM);
}

// With false the entity does not take the stream's size. With true it asks the stream and gets 5
// from "12345".
TEST(HttpEntity, takes_the_length_of_a_shared_stream_only_when_asked) {
  TMV_HttpEntity entity;
  TMV_InputStreamReference sized(new TestInputStream("12345"));
  entity.SetInputStream(sized, false);
  EXPECT_FALSE(entity.IsContentLengthKnown());
  entity.SetInputStream(sized, true);
  EXPECT_EQ(entity.GetContentLength(), 5u);

  auto* raw = new TestInputStream("abc");
  // A stream that cannot report its size leaves the length unknown even when the entity is asked
  // to take it.
  raw->sized = false;
  TMV_HttpEntity unsized;
  unsized.SetInputStream(TMV_InputStreamReference(raw), true);
  EXPECT_FALSE(unsized.IsContentLengthKnown());
}

// With no body attached, GetInputStream fails and nulls the handle passed in instead of leaving
// the caller's stream in it.
TEST(HttpEntity, get_input_stream_releases_the_callers_handle_first) {
  TMV_HttpEntity entity;
  TMV_InputStreamReference stream(new TestInputStream("x"));
  EXPECT_EQ(entity.GetInputStream(stream), TMV_FAILURE);
  EXPECT_TRUE(stream.IsNull());
}

TEST(HttpEntity, loads_the_body_up_to_its_length) {
  TMV_HttpEntity entity;
  TMV_DataBuffer buffer;
  // Load without an attached stream is a state error.
  EXPECT_EQ(entity.Load(buffer), TMV_ERROR_INVALID_STATE);
  entity.SetInputStream(TMV_InputStreamReference(new TestInputStream("hello, world")));
  // An announced length of 5 limits the load to "hello", though the stream holds 12 bytes.
  entity.SetContentLength(5);
  ASSERT_EQ(entity.Load(buffer), TMV_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetDataSize()),
            "hello");
  // 0x100000000 is one more than a uint32_t can hold, so Load refuses the length.
  entity.SetContentLength(0x100000000ull);
  EXPECT_EQ(entity.Load(buffer), TMV_ERROR_OUT_OF_RANGE);
}

TEST(HttpEntity, loads_no_more_than_its_limit) {
  const uint32_t limit = TMV_HTTP_ENTITY_LOAD_DEFAULT_LIMIT;
  struct Row {
    int line;
    uint64_t size;   // bytes the stream holds
    int64_t length;  // the announced length, -1: none
    uint32_t maxBytes;
    TMV_Result result;
    uint32_t loaded;
  };
  // With no announced length the stream is read until it ends or maxBytes is reached. One byte
  // past the limit is an error, and exactly maxBytes stay in the buffer: 300 bytes against a limit
  // of 200 loads 200 and fails.
  const Row rows[] = {
      {__LINE__, limit, -1, limit, TMV_SUCCESS, limit},
      {__LINE__, limit + 1, -1, limit, TMV_ERROR_OUT_OF_RANGE, limit},
      {__LINE__, 300, -1, 200, TMV_ERROR_OUT_OF_RANGE, 200},
      {__LINE__, 200, -1, 200, TMV_SUCCESS, 200},
      {__LINE__, 0, -1, 0, TMV_SUCCESS, 0},
      {__LINE__, 1, -1, 0, TMV_ERROR_OUT_OF_RANGE, 0},
      // An announced length over the limit is refused unread.
      {__LINE__, 300, 300, 200, TMV_ERROR_OUT_OF_RANGE, 0},
      {__LINE__, 300, 200, 200, TMV_SUCCESS, 200},
      {__LINE__, 300, 0, 200, TMV_SUCCESS, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    auto* source = new TestInputStream(std::string(row.size, 'b'));
    // A peer's body: its size cannot be asked.
    source->sized = false;
    source->maxPerRead = 65536;
    TMV_HttpEntity entity;
    entity.SetInputStream(TMV_InputStreamReference(source));
    if (row.length >= 0) entity.SetContentLength(static_cast<uint64_t>(row.length));
    TMV_DataBuffer buffer;
    EXPECT_EQ(entity.Load(buffer, row.maxBytes), row.result);
    EXPECT_EQ(buffer.GetDataSize(), row.loaded);
    // The buffer never grows past maxBytes, even when the source offers more.
    EXPECT_LE(buffer.GetBufferSize(), row.maxBytes);
    // An announced length over the limit must fail before the first read of the source.
    if (row.length > static_cast<int64_t>(row.maxBytes)) {
      EXPECT_EQ(source->reads, 0);
    }
  }
}

}  // namespace
