/*
 * Tests TMV_HttpHeadReader, which reads terminated lines from a buffered stream and charges every
 * byte it takes, terminators and stray CRs included, against a per-line limit and the head bound
 * TMV_HTTP_MAX_HEAD_BYTES. Each test feeds a TestInputStream through a TMV_BufferedInputStream and
 * checks the result codes, the line text and what is left in the stream.
 */
#include <gtest/gtest.h>

#include <string>

#include "runtime/http/TMV_HttpHeadReader.h"
#include "runtime/http/TMV_HttpHeaderList.h"
#include "runtime/streams/TMV_BufferedInputStream.h"
#include "runtime/tests/support/TestStreams.h"

using quorbel_test::TestInputStream;

namespace {

TEST(HttpHeadReader, counts_every_line_against_the_head_bound) {
  // Empty lines cost their terminator, so an endless run of them ends.
  std::string blank;
  for (int i = 0; i < 40000; ++i) blank += "\r\n";
  TMV_InputStreamReference handle(new TestInputStream(blank));
  TMV_BufferedInputStream buffered(handle);
  TMV_HttpHeadReader reader(buffered, 16);
  TMV_String line;
  TMV_Result result = TMV_SUCCESS;
  int lines = 0;
  while (TMV_Succeeded(result = reader.ReadLine(line))) ++lines;
  EXPECT_EQ(result, TMV_ERROR_INVALID_FORMAT);
  // Each empty line costs its two-byte CRLF, so the number of lines read before the bound trips is
  // the bound halved, with integer division.
  EXPECT_EQ(lines, static_cast<int>(TMV_HTTP_MAX_HEAD_BYTES / 2));
}

TEST(HttpHeadReader, counts_dropped_crs_against_the_line_and_the_head) {
  // A peer sending nothing but CRs: the line ends in a failure.
  TMV_InputStreamReference endless(new TestInputStream(std::string(100000, '\r') + "\n"));
  TMV_BufferedInputStream one(endless);
  TMV_HttpHeadReader reader(one);
  TMV_String line;
  // The CRs add nothing to the line's text but still count against its length limit, so the read
  // fails long before it reaches the LF.
  EXPECT_EQ(reader.ReadLine(line), TMV_ERROR_INVALID_FORMAT);

  // Lines padded with CRs cost what they took from the stream.
  std::string padded;
  // Each padded line takes 1001 bytes from the stream, 1000 CRs plus the LF, so the head bound
  // admits its value divided by 1001 such lines, rounded down.
  for (int i = 0; i < 100; ++i) padded += std::string(1000, '\r') + "\n";
  TMV_InputStreamReference handle(new TestInputStream(padded));
  TMV_BufferedInputStream buffered(handle);
  TMV_HttpHeadReader counting(buffered);
  TMV_Result result = TMV_SUCCESS;
  int lines = 0;
  while (TMV_Succeeded(result = counting.ReadLine(line))) ++lines;
  EXPECT_EQ(result, TMV_ERROR_INVALID_FORMAT);
  EXPECT_EQ(lines, static_cast<int>(TMV_HTTP_MAX_HEAD_BYTES / 1001));
}

TEST(HttpHeadReader, turns_an_over_long_line_into_a_format_failure) {
  TMV_InputStreamReference handle(new TestInputStream(std::string(100, 'a') + "\r\nb\r\n"));
  TMV_BufferedInputStream buffered(handle);
  TMV_HttpHeadReader reader(buffered, 100);
  TMV_String line("stale");
  EXPECT_EQ(reader.ReadLine(line), TMV_ERROR_INVALID_FORMAT);
  // With the limit at 100, a line of exactly 100 characters is refused, and the failure clears the
  // output rather than leaving the text of an earlier line.
  EXPECT_TRUE(line.IsEmpty());
}

TEST(HttpHeadReader, reports_the_end_before_any_character) {
  TMV_InputStreamReference handle(new TestInputStream("last"));
  TMV_BufferedInputStream buffered(handle);
  TMV_HttpHeadReader reader(buffered);
  TMV_String line;
  ASSERT_EQ(reader.ReadLine(line), TMV_SUCCESS);
  EXPECT_STREQ(line.GetChars(), "last");
  EXPECT_EQ(reader.ReadLine(line), TMV_ERROR_END_OF_STREAM);
  EXPECT_EQ(reader.GetBytesRead(), 6u);
}

TEST(HttpHeadReader, skips_a_block_of_bounded_length) {
  TMV_InputStreamReference handle(new TestInputStream("a\r\nb\r\n\r\nrest"));
  TMV_BufferedInputStream buffered(handle);
  TMV_HttpHeadReader reader(buffered);
  // SkipBlock consumes lines up to and including the first empty one, so the next read starts at
  // rest.
  ASSERT_EQ(reader.SkipBlock(), TMV_SUCCESS);
  TMV_String line;
  ASSERT_EQ(reader.ReadLine(line), TMV_SUCCESS);
  EXPECT_STREQ(line.GetChars(), "rest");
}

}  // namespace
