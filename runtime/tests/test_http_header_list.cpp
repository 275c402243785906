/*
 * Tests TMV_HttpHeaderList, an ordered list of name-value headers, and the comma-separated token
 * helpers that go with it. It covers case-insensitive lookup, replacement and removal, deep
 * copies, emitting in list order, and refusing line breaks on output. It also parses header blocks
 * from a stream and feeds lines one at a time to a TMV_HttpHeaderBlockParser. The block table is
 * replayed with the input cut at many offsets, so results cannot depend on how reads split the
 * bytes. ToPairs flattens a list into name-value pairs for comparison.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "runtime/http/TMV_HttpConstants.h"
#include "runtime/http/TMV_HttpHeaderList.h"
#include "runtime/streams/TMV_BufferedInputStream.h"
#include "runtime/tests/support/HttpText.h"
#include "runtime/tests/support/TestStreams.h"

using quorbel_test::TestInputStream;
using quorbel_test::TestOutputStream;

namespace {

using Pairs = quorbel_test::HeaderPairs;
using quorbel_test::ToPairs;

TEST(HttpHeaderList, looks_names_up_ignoring_case_and_takes_the_first) {
  TMV_HttpHeaderList headers;
  headers.AddHeader("Content-Type", "text/xml");
  headers.AddHeader("CONTENT-TYPE", "text/plain");
  ASSERT_NE(headers.GetHeader("content-type"), nullptr);
  // When a name occurs twice, lookup returns the first header, whatever case either one was added
  // with.
  EXPECT_STREQ(headers.GetHeaderValue("content-TYPE")->GetChars(), "text/xml");
  EXPECT_EQ(headers.GetHeader("Content-Length"), nullptr);
  EXPECT_EQ(headers.GetHeader(nullptr), nullptr);
  EXPECT_EQ(headers.GetHeaderValue("Host"), nullptr);
}

TEST(HttpHeaderList, set_header_replaces_in_place_or_appends) {
  TMV_HttpHeaderList headers;
  headers.AddHeader("A", "1");
  headers.AddHeader("B", "2");
  // With the third argument false, an existing header is left alone, so A keeps 1. With true, it
  // is replaced in place and keeps its original spelling A rather than the a passed in. A name not
  // yet present is appended either way.
  EXPECT_EQ(headers.SetHeader("a", "one", false), TMV_SUCCESS);
  EXPECT_EQ(ToPairs(headers), (Pairs{{"A", "1"}, {"B", "2"}}));
  EXPECT_EQ(headers.SetHeader("a", "one", true), TMV_SUCCESS);
  EXPECT_EQ(headers.SetHeader("C", "3", false), TMV_SUCCESS);
  EXPECT_EQ(ToPairs(headers), (Pairs{{"A", "one"}, {"B", "2"}, {"C", "3"}}));
  EXPECT_EQ(headers.SetHeader(nullptr, "x"), TMV_ERROR_INVALID_PARAMETERS);
}

TEST(HttpHeaderList, remove_header_takes_every_header_of_the_name) {
  TMV_HttpHeaderList headers;
  headers.AddHeader("X", "1");
  headers.AddHeader("Y", "2");
  headers.AddHeader("x", "3");
  // Removal matches without case, so both X and x go; removing again, or with a null name, reports
  // TMV_ERROR_NO_SUCH_ITEM.
  EXPECT_EQ(headers.RemoveHeader("X"), TMV_SUCCESS);
  EXPECT_EQ(ToPairs(headers), (Pairs{{"Y", "2"}}));
  EXPECT_EQ(headers.RemoveHeader("X"), TMV_ERROR_NO_SUCH_ITEM);
  EXPECT_EQ(headers.RemoveHeader(nullptr), TMV_ERROR_NO_SUCH_ITEM);
}

TEST(HttpHeaderList, copies_are_deep) {
  TMV_HttpHeaderList headers;
  headers.AddHeader("A", "1");
  // The copy holds its own entries, so changing the source afterwards leaves the copy at 1.
  TMV_HttpHeaderList copy(headers);
  headers.SetHeader("A", "2");
  EXPECT_EQ(ToPairs(copy), (Pairs{{"A", "1"}}));
}

TEST(HttpHeaderList, emits_lines_in_list_order) {
  TMV_HttpHeaderList headers;
  headers.AddHeader("Host", "10.0.0.1:80");
  headers.AddHeader("EXT", "");
  TestOutputStream out;
  ASSERT_EQ(headers.Emit(out), TMV_SUCCESS);
  EXPECT_EQ(out.written, "Host: 10.0.0.1:80\r\nEXT: \r\n");
  // The whole list goes out in a single write, and an empty value still gets its colon and space.
  EXPECT_EQ(out.writes, 1);
}

TEST(HttpHeaderList, refuses_to_emit_a_line_break_inside_a_header) {
  // A CR or LF anywhere in a name or value, even a lone trailing CR, makes the whole list refuse
  // to be written.
  const char* bad[][2] = {{"X", "a\r\nInjected: yes"}, {"X\nY", "b"}, {"X", "c\r"}};
  for (const auto& pair : bad) {
    TMV_HttpHeaderList headers;
    headers.AddHeader("Good", "1");
    headers.AddHeader(pair[0], pair[1]);
    TestOutputStream out;
    EXPECT_EQ(headers.Emit(out), TMV_ERROR_INVALID_PARAMETERS);
    // Nothing reaches the stream and the target string is left as it was, so a refused list never
    // produces part of a block.
    EXPECT_EQ(out.written, "");
    TMV_String text("keep");
    EXPECT_EQ(headers.AppendTo(text), TMV_ERROR_INVALID_PARAMETERS);
    EXPECT_STREQ(text.GetChars(), "keep");
  }
}

// contains asks whether the token is any entry of the list; endsWith asks whether it is the last
// entry once blanks are trimmed, so a trailing comma makes endsWith false.
struct TokenCase {
  int line;
  const char* list;
  const char* token;
  bool contains;
  bool endsWith;
};

// Entries are compared whole and without case after trimming blanks, so closed and chunkedx never
// match close and chunked, and an empty or null list matches nothing.
TEST(HttpTokenList, compares_comma_separated_tokens_ignoring_case) {
  const TokenCase cases[] = {
      {__LINE__, "close", "close", true, true},
      {__LINE__, "Close", "close", true, true},
      {__LINE__, "Keep-Alive", "keep-alive", true, true},
      {__LINE__, "keep-alive, Upgrade", "upgrade", true, true},
      {__LINE__, "TE,  close ", "close", true, true},
      {__LINE__, "gzip, chunked", "chunked", true, true},
      {__LINE__, "chunked, gzip", "chunked", true, false},
      {__LINE__, "chunkedx", "chunked", false, false},
      {__LINE__, "closed", "close", false, false},
      {__LINE__, "", "close", false, false},
      {__LINE__, ",,close,", "close", true, false},
      {__LINE__, nullptr, "close", false, false},
  };
  for (const TokenCase& row : cases) {
    EXPECT_EQ(TMV_HttpTokenListContains(row.list, row.token), row.contains)
        << "row at line " << row.line;
    EXPECT_EQ(TMV_HttpTokenListEndsWith(row.list, row.token), row.endsWith)
        << "row at line " << row.line;
  }
}

TEST(HttpHeaderList, has_token_reads_every_header_of_the_name) {
  TMV_HttpHeaderList headers;
  headers.AddHeader("Connection", "Upgrade");
  headers.AddHeader("connection", "CLOSE");
  // HasToken searches every header with the name, not only the first, so the CLOSE in the second
  // Connection header is found.
  EXPECT_TRUE(headers.HasToken("Connection", "close"));
  EXPECT_FALSE(headers.HasToken("Connection", "keep-alive"));
  EXPECT_FALSE(headers.HasToken(nullptr, "close"));
}

struct BlockCase {
  int line;
  std::string block;  // lines of a header block, its empty line included
  TMV_Result result;
  Pairs headers;  // checked on success
};

// Repeats one line count times to build the blocks used by the bounds rows.
std::string Lines(int count, const std::string& line) {
  std::string text;
  for (int i = 0; i < count; ++i) text += line;
  return text;
}

// Lines may end in a bare LF, values lose their leading and trailing blanks, only the first colon
// splits a line, and repeated names are kept separately with their own case.
const BlockCase kBlockCases[] = {
    {__LINE__, "Host: a\r\nX: 1\r\n\r\n", TMV_SUCCESS, {{"Host", "a"}, {"X", "1"}}},
    {__LINE__, "\r\n", TMV_SUCCESS, {}},
    {__LINE__, "Host: a\n\n", TMV_SUCCESS, {{"Host", "a"}}},
    {__LINE__, "X:    padded value  \t\r\n\r\n", TMV_SUCCESS, {{"X", "padded value"}}},
    {__LINE__, "X:\r\n\r\n", TMV_SUCCESS, {{"X", ""}}},
    {__LINE__, "X:a:b\r\n\r\n", TMV_SUCCESS, {{"X", "a:b"}}},
    // Folded lines join with one space, however many blanks they begin with.
    {__LINE__, "X: one\r\n two\r\n\t \tthree\r\n\r\n", TMV_SUCCESS, {{"X", "one two three"}}},
    {__LINE__, "X:\r\n  word\r\n\r\n", TMV_SUCCESS, {{"X", "word"}}},
    {__LINE__, "X: a\r\n   \r\nY: b\r\n\r\n", TMV_SUCCESS, {{"X", "a"}, {"Y", "b"}}},
    // Lines without a name are dropped; a blank before the colon stays in
    // the name.
    {__LINE__, ": no name\r\nno colon\r\nX : 1\r\n\r\n", TMV_SUCCESS, {{"X ", "1"}}},
    {__LINE__, "EXT:\r\next: again\r\n\r\n", TMV_SUCCESS, {{"EXT", ""}, {"ext", "again"}}},
    // A continuation with nothing to continue is dropped with its line.
    {__LINE__, " X: 1\r\nY: 2\r\nnone\r\n\tZ: 3\r\n\r\n", TMV_SUCCESS, {{"Y", "2"}}},
    // Bounds.
    {__LINE__, Lines(100, "X: y\r\n") + "\r\n", TMV_SUCCESS, {}},
    {__LINE__, Lines(101, "X: y\r\n") + "\r\n", TMV_ERROR_INVALID_FORMAT, {}},
    {__LINE__, "X: " + std::string(8188, 'v') + "\r\n\r\n", TMV_SUCCESS, {}},
    {__LINE__, "X: " + std::string(8189, 'v') + "\r\n\r\n", TMV_ERROR_INVALID_FORMAT, {}},
    {__LINE__,
     Lines(9, "X: " + std::string(8000, 'v') + "\r\n") + "\r\n",
     TMV_ERROR_INVALID_FORMAT,
     {}},
    {__LINE__, std::string("X: a\0b\r\n\r\n", 10), TMV_ERROR_INVALID_FORMAT, {}},
    // Cut off before the empty line.
    {__LINE__, "", TMV_ERROR_END_OF_STREAM, {}},
    {__LINE__, "Host: a\r\n", TMV_ERROR_END_OF_STREAM, {}},
    {__LINE__, "Host: a", TMV_ERROR_END_OF_STREAM, {}},
};

// The bounds rows show that 100 header lines pass and 101 fail, and that a line of 8191 characters
// before its terminator passes while one of 8192 fails. Nine lines of 8003 characters each stay
// within both limits, yet the block is still refused. A NUL byte refuses the block, and a stream
// that ends before the empty line reports END_OF_STREAM.
TEST(HttpHeaderList, parses_blocks_split_at_every_byte) {
  for (const BlockCase& row : kBlockCases) {
    // Long blocks are bounds checks, which need no cuts.
    const size_t reach = row.block.size() < 200 ? quorbel_test::kEveryCut : 0;
    for (const quorbel_test::Feed& feed : quorbel_test::EverySplit(row.block, reach)) {
      SCOPED_TRACE(feed.Name());
      TMV_InputStreamReference handle(feed.NewSource());
      TMV_BufferedInputStream buffered(handle);
      TMV_HttpHeaderList headers;
      EXPECT_EQ(headers.Parse(buffered), row.result) << "row at line " << row.line;
      // Rows with an empty pair list only have their result checked, which spares the bounds rows
      // from listing a hundred headers.
      if (row.result == TMV_SUCCESS && !row.headers.empty()) {
        EXPECT_EQ(ToPairs(headers), row.headers) << "row at line " << row.line;
      }
    }
  }
}

TEST(HttpHeaderList, leaves_the_bytes_after_the_block_in_the_stream) {
  TMV_InputStreamReference handle(new TestInputStream("A: 1\r\n\r\nbody"));
  TMV_BufferedInputStream buffered(handle);
  TMV_HttpHeaderList headers;
  ASSERT_EQ(headers.Parse(buffered), TMV_SUCCESS);
  char rest[8] = {};
  uint32_t got = 0;
  // Parse stops right after the empty line, so the buffered stream still yields the four body
  // bytes.
  ASSERT_EQ(buffered.Read(rest, sizeof rest, &got), TMV_SUCCESS);
  EXPECT_EQ(std::string(rest, got), "body");
}

TEST(HttpHeaderList, passes_stream_failures_on) {
  auto* source = new TestInputStream("A: 1\r\n\r\n");
  // The source is set to fail its reads from the start with a timeout, and Parse must return that
  // code rather than a format error.
  source->failFromRead = 0;
  source->failure = TMV_ERROR_TIMEOUT;
  TMV_InputStreamReference handle(source);
  TMV_BufferedInputStream buffered(handle);
  TMV_HttpHeaderList headers;
  EXPECT_EQ(headers.Parse(buffered), TMV_ERROR_TIMEOUT);
}

TEST(HttpHeaderBlockParser, refuses_lines_after_the_block_ended) {
  TMV_HttpHeaderList headers;
  TMV_HttpHeaderBlockParser parser(headers);
  bool done = false;
  ASSERT_EQ(parser.AddLine("A: 1", 4, done), TMV_SUCCESS);
  EXPECT_FALSE(done);
  ASSERT_EQ(parser.AddLine("", 0, done), TMV_SUCCESS);
  EXPECT_TRUE(done);
  // Once an empty line has ended the block, further lines are refused with INVALID_STATE and leave
  // the list as it was.
  EXPECT_EQ(parser.AddLine("B: 2", 4, done), TMV_ERROR_INVALID_STATE);
  EXPECT_EQ(ToPairs(headers), (Pairs{{"A", "1"}}));
}

}  // namespace
