/*
 * Checks the buffered input stream against scripted sources. It covers line reading under the CR
 * and LF rules, how reads are served from the buffer before the source, reads that deliver
 * nothing, seek, tell, size and available counts, and resizing, filling, releasing and peeking the
 * buffer. Each Fixture hands a new TestInputStream to a stream reference but keeps a raw pointer
 * to it. Through that pointer a test can script the source (maxPerRead, failFromRead, failure) and
 * then inspect what the stream asked of it (reads, requested, seeks). The LineRows table is shared
 * by two tests that replay it over each feed EverySplit produces and over several buffer sizes.
 */
#include "runtime/streams/TMV_BufferedInputStream.h"

// Everything else after the header under test, which must compile on its own.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "runtime/streams/TMV_MemoryStream.h"
#include "runtime/tests/support/TestStreams.h"

namespace {

using quorbel_test::EverySplit;
using quorbel_test::Feed;
using quorbel_test::TestInputStream;

// A buffered stream over a scripted source that the test can still reach.
struct Fixture {
  // Each string is one segment of the scripted source; as the BufferedEmptySource tests show, an
  // empty segment is a source read that delivers no bytes.
  explicit Fixture(std::vector<std::string> segments, uint32_t bufferSize = 4096)
      : source(new TestInputStream(std::move(segments))),
        handle(source),
        stream(handle, bufferSize) {}
  // One piece of bytes; an empty text is an empty source.
  explicit Fixture(const std::string& bytes, uint32_t bufferSize = 4096)
      : source(new TestInputStream(bytes)), handle(source), stream(handle, bufferSize) {}

  // Members are initialized in declaration order, so source must come before handle and handle
  // before stream; reordering these fields would build the stream from a reference not yet set.
  TestInputStream* source;  // owned by handle
  TMV_InputStreamReference handle;
  TMV_BufferedInputStream stream;
};

// Pairs a ReadLine result with its text so a whole sequence of reads can be compared in one
// EXPECT_EQ.
struct Line {
  TMV_Result result;
  std::string text;
  bool operator==(const Line& other) const { return result == other.result && text == other.text; }
};

// Lets gtest print a Line when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Line& line) {
  return out << "{" << line.result << ", \"" << line.text << "\"}";
}

// Reads lines until one fails with anything but an over-long line.
std::vector<Line> ReadLines(TMV_BufferedInputStream& stream, uint32_t maxChars, bool breakOnCr) {
  std::vector<Line> lines;
  // The guard ends the loop after 1000 reads, so a stream that never reports a failure cannot hang
  // the test.
  for (int guard = 0; guard < 1000; ++guard) {
    // Preset to non-empty text so a ReadLine that leaves stale text behind shows up: every failing
    // row expects an empty text.
    TMV_String line("left over");
    TMV_Result result = stream.ReadLine(line, maxChars, breakOnCr);
    lines.push_back({result, std::string(line.GetChars(), line.GetLength())});
    // An over-long line is not final; the rows show reading resumes after it, e.g. "abcd\nx\n" at
    // maxChars 4 gives LONG, then "", then "x".
    if (result != TMV_SUCCESS && result != TMV_ERROR_NOT_ENOUGH_SPACE) break;
  }
  return lines;
}

// Sizes a string to count bytes, reads into it and trims it to what Read reported; the 12345
// preset makes a Read that never sets its count visible.
std::string ReadString(TMV_BufferedInputStream& stream, uint32_t count, TMV_Result expected) {
  std::string out(count, '\0');
  uint32_t got = 12345;
  EXPECT_EQ(expected, stream.Read(&out[0], count, &got));
  out.resize(got);
  return out;
}

// Short names keep each table row on one line.
constexpr TMV_Result OK = TMV_SUCCESS;
constexpr TMV_Result END = TMV_ERROR_END_OF_STREAM;
constexpr TMV_Result LONG = TMV_ERROR_NOT_ENOUGH_SPACE;

struct LineRow {
  // Holds __LINE__ of the row so SCOPED_TRACE points at the failing row.
  int line;
  std::string input;
  bool breakOnCr;
  uint32_t maxChars;
  std::vector<Line> expected;
};

const std::vector<LineRow>& LineRows() {
  // Built once on first call and shared by two tests. With breakOnCr false a CR inside a line is
  // dropped ("a\rb\n" gives "ab") and only LF ends a line; with it true a CR ends the line and an
  // LF right after is absorbed into it. maxChars counts the terminating room, so 4 allows 3
  // characters, and an over-long read discards what it took: "abcdefgh\n" at 4 gives LONG twice,
  // then the LF as an empty line.
  static const std::vector<LineRow> rows = {
      {__LINE__,
       "GET / HTTP/1.1\r\nHost: x\r\n\r\n",
       false,
       8192,
       {{OK, "GET / HTTP/1.1"}, {OK, "Host: x"}, {OK, ""}, {END, ""}}},
      {__LINE__, "a\rb\n", false, 8192, {{OK, "ab"}, {END, ""}}},
      {__LINE__, "\rab\r\r\n", false, 8192, {{OK, "ab"}, {END, ""}}},
      {__LINE__, "a\r\nb\n", true, 8192, {{OK, "a"}, {OK, "b"}, {END, ""}}},
      {__LINE__, "a\r\n\nb\n", true, 8192, {{OK, "a"}, {OK, ""}, {OK, "b"}, {END, ""}}},
      {__LINE__, "a\rb\r", true, 8192, {{OK, "a"}, {OK, "b"}, {END, ""}}},
      {__LINE__, "a\r\r\nb", true, 8192, {{OK, "a"}, {OK, ""}, {OK, "b"}, {END, ""}}},
      {__LINE__, "\r\n", true, 8192, {{OK, ""}, {END, ""}}},
      {__LINE__, "abc", false, 8192, {{OK, "abc"}, {END, ""}}},
      {__LINE__, "abc\r", false, 8192, {{OK, "abc"}, {END, ""}}},
      {__LINE__, "abc\r", true, 8192, {{OK, "abc"}, {END, ""}}},
      {__LINE__, "\r\n", false, 8192, {{OK, ""}, {END, ""}}},
      {__LINE__, "\n\n", false, 8192, {{OK, ""}, {OK, ""}, {END, ""}}},
      {__LINE__, "", false, 8192, {{END, ""}}},
      {__LINE__, std::string("a\0b\n", 4), false, 8192, {{OK, std::string("a\0b", 3)}, {END, ""}}},
      {__LINE__, "abc\n", false, 4, {{OK, "abc"}, {END, ""}}},
      {__LINE__, "abcd\nx\n", false, 4, {{LONG, ""}, {OK, ""}, {OK, "x"}, {END, ""}}},
      {__LINE__, "abcdefgh\n", false, 4, {{LONG, ""}, {LONG, ""}, {OK, ""}, {END, ""}}},
      {__LINE__, "ab\r\rc\n", false, 4, {{OK, "abc"}, {END, ""}}},  // CRs take no room
      {__LINE__, "a\r\r\r\rb\n", false, 4, {{OK, "ab"}, {END, ""}}},
      // More dropped CRs than the size fail like a longer line.
      {__LINE__, "\r\r\r\r\rx\n", false, 4, {{LONG, ""}, {OK, "x"}, {END, ""}}},
      {__LINE__, "x\n", false, 1, {{LONG, ""}, {OK, ""}, {END, ""}}},
  };
  return rows;
}

// Results must not depend on how the input is cut or on the buffer size; sizes 3 and 1 are smaller
// than most lines, and 0 makes the stream unbuffered.
TEST(BufferedLines, follow_the_cr_and_lf_rules_however_the_input_is_split) {
  for (const LineRow& row : LineRows()) {
    SCOPED_TRACE(row.line);
    const std::vector<Feed> feeds = EverySplit(row.input);
    for (uint32_t bufferSize : {4096u, 3u, 1u, 0u}) {
      SCOPED_TRACE(bufferSize);
      for (const Feed& feed : feeds) {
        SCOPED_TRACE(feed.Name());
        Fixture f(feed.pieces, bufferSize);
        // Caps how many bytes a single source read may deliver, as chosen by the feed.
        f.source->maxPerRead = feed.maxPerRead;
        EXPECT_EQ(row.expected, ReadLines(f.stream, row.maxChars, row.breakOnCr));
      }
    }
  }
}

// LastLineHadBareCr tells whether a CR was dropped from inside the line just read. In
// "a\rb\n\rcd\r\n" both lines report true, the second for its leading CR; CRs just before the line
// end only pad the terminator and do not count.
TEST(BufferedLines, report_a_cr_dropped_inside_a_line) {
  struct Row {
    int line;
    std::string input;
    bool breakOnCr;
    // One entry for each ReadLine that succeeds, in order.
    std::vector<bool> bare;  // per line read, until the end
  };
  const Row rows[] = {
      {__LINE__, "ab\r\ncd\n", false, {false, false}},
      {__LINE__, "a\rb\n\rcd\r\n", false, {true, true}},
      // CRs right before the end only pad the terminator.
      {__LINE__, "ab\r\r\r\nc\r", false, {false, false}},
      {__LINE__, "\r\r\n\r\n", false, {false, false}},
      // Where a CR ends the line there is nothing dropped to report.
      {__LINE__, "a\rb\r\n", true, {false, false}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    const std::vector<Feed> feeds = EverySplit(row.input);
    for (uint32_t bufferSize : {4096u, 1u, 0u}) {
      for (const Feed& feed : feeds) {
        SCOPED_TRACE(feed.Name());
        Fixture f(feed.pieces, bufferSize);
        f.source->maxPerRead = feed.maxPerRead;
        std::vector<bool> bare;
        TMV_String line;
        // Stops at the first result other than success, including the end; 64 characters is room
        // for every row.
        while (f.stream.ReadLine(line, 64, row.breakOnCr) == TMV_SUCCESS) {
          bare.push_back(f.stream.LastLineHadBareCr());
        }
        EXPECT_EQ(bare, row.bare) << "buffer " << bufferSize;
      }
    }
  }
}

// A failure of the source part-way must end the run with TMV_ERROR_TIMEOUT and empty text while
// every line delivered before it matches the clean run.
TEST(BufferedLines, a_failing_source_ends_the_lines_without_corrupting_earlier_ones) {
  for (const LineRow& row : LineRows()) {
    SCOPED_TRACE(row.line);
    for (uint32_t bufferSize : {4096u, 3u, 0u}) {
      SCOPED_TRACE(bufferSize);
      Fixture clean(row.input, bufferSize);
      // One byte per source read puts a possible failure point after every byte.
      clean.source->maxPerRead = 1;
      ReadLines(clean.stream, row.maxChars, row.breakOnCr);
      // A clean run first counts the source reads; failFrom then walks from the very first read up
      // to and including the one that met the end.
      for (int failFrom = 0; failFrom <= clean.source->reads; ++failFrom) {
        SCOPED_TRACE(failFrom);
        Fixture f(row.input, bufferSize);
        f.source->maxPerRead = 1;
        f.source->failFromRead = failFrom;
        std::vector<Line> lines = ReadLines(f.stream, row.maxChars, row.breakOnCr);
        // When the failing read is never reached the output matches the table exactly.
        if (lines == row.expected) continue;  // the failure came after the end
        // ASSERT so a wrong ending stops before the prefix comparison below.
        ASSERT_EQ((Line{TMV_ERROR_TIMEOUT, ""}), lines.back());
        ASSERT_LE(lines.size(), row.expected.size());
        // The last line is skipped because it is the timeout; every earlier line must equal the
        // expected one at the same position.
        for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(row.expected[i], lines[i]);
      }
    }
  }
}

// With maxChars 8192 at most 8191 characters fit. The 8192-character line fails with
// NOT_ENOUGH_SPACE, and that read consumes exactly those 8192 characters. Its LF is then read as
// an empty line, and "next" follows untouched.
TEST(BufferedLines, the_longest_line_that_fits_is_one_below_max_chars) {
  std::string fits(8191, 'f');
  std::string tooLong(8192, 't');
  Fixture f((fits + "\n" + tooLong + "\nnext\n").c_str());
  TMV_String line;
  ASSERT_EQ(TMV_SUCCESS, f.stream.ReadLine(line, 8192));
  EXPECT_EQ(8191u, line.GetLength());
  EXPECT_EQ(TMV_ERROR_NOT_ENOUGH_SPACE, f.stream.ReadLine(line, 8192));
  EXPECT_TRUE(line.IsEmpty());
  ASSERT_EQ(TMV_SUCCESS, f.stream.ReadLine(line, 8192));  // the LF of the long line
  EXPECT_TRUE(line.IsEmpty());
  ASSERT_EQ(TMV_SUCCESS, f.stream.ReadLine(line, 8192));
  EXPECT_EQ(TMV_String("next"), line);
}

// The buffer form writes the characters and a terminating NUL: the 'z' fill makes EXPECT_STREQ
// fail if the NUL is missing. 14 is the length of "GET / HTTP/1.1".
TEST(BufferedLines, buffer_form_reports_the_characters_and_terminates_them) {
  Fixture f("GET / HTTP/1.1\r\nrest");
  char buffer[32];
  std::memset(buffer, 'z', sizeof(buffer));
  uint32_t count = 0;
  ASSERT_EQ(TMV_SUCCESS, f.stream.ReadLine(buffer, sizeof(buffer), &count));
  EXPECT_EQ(14u, count);
  EXPECT_STREQ("GET / HTTP/1.1", buffer);
  uint64_t position = 0;
  f.stream.Tell(position);
  // Yet the next Read starts at "rest", so the CR LF has been skipped without counting in Tell.
  EXPECT_EQ(14u, position);  // the terminator is not handed out
  EXPECT_EQ("rest", ReadString(f.stream, 10, TMV_SUCCESS));
}

// A null buffer or size 0 fails before the source is touched: the count preset 7 is zeroed, the
// TMV_String is emptied, and reads stays 0.
TEST(BufferedLines, missing_buffer_or_size_zero_is_invalid) {
  Fixture f("abc\n");
  char buffer[4];
  uint32_t count = 7;
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, f.stream.ReadLine(nullptr, 4, &count));
  EXPECT_EQ(0u, count);
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, f.stream.ReadLine(buffer, 0, &count));
  TMV_String line("keep?");
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, f.stream.ReadLine(line, 0));
  EXPECT_TRUE(line.IsEmpty());
  EXPECT_EQ(0, f.source->reads);
}

// With breakOnCr a CR ends the line, and an LF right after it still belongs to that terminator
// even when the next call is a plain Read. The second fixture shows that a byte other than LF
// after the CR is kept.
TEST(BufferedLines, a_cr_ended_line_drops_the_lf_before_a_plain_read) {
  Fixture f("a\r\nbc");
  TMV_String line;
  ASSERT_EQ(TMV_SUCCESS, f.stream.ReadLine(line, 16, true));
  EXPECT_EQ("bc", ReadString(f.stream, 10, TMV_SUCCESS));

  Fixture other("a\rbc");
  ASSERT_EQ(TMV_SUCCESS, other.stream.ReadLine(line, 16, true));
  EXPECT_EQ("bc", ReadString(other.stream, 10, TMV_SUCCESS));
}

// ---- Read ----

TEST(BufferedRead, serves_the_buffer_before_touching_the_source) {
  // The first Read asks the source for the full buffer size, 4096, and gets all ten bytes. The
  // second Read is served from the six left without a new source read. The read that finds the end
  // is the second source read, and after it the end is answered from the stream.
  Fixture f("0123456789");
  EXPECT_EQ("0123", ReadString(f.stream, 4, TMV_SUCCESS));
  EXPECT_EQ((std::vector<uint32_t>{4096}), f.source->requested);
  EXPECT_EQ("456789", ReadString(f.stream, 100, TMV_SUCCESS));
  EXPECT_EQ(1, f.source->reads);
  EXPECT_EQ("", ReadString(f.stream, 100, TMV_ERROR_END_OF_STREAM));
  EXPECT_EQ("", ReadString(f.stream, 100, TMV_ERROR_END_OF_STREAM));
  EXPECT_EQ(2, f.source->reads);  // the end is remembered
  uint32_t got = 5;
  // A zero-length read with a null buffer succeeds and sets the count to 0.
  EXPECT_EQ(TMV_SUCCESS, f.stream.Read(nullptr, 0, &got));
  EXPECT_EQ(0u, got);
}

// SetBufferSize(0) keeps the 20 unread bytes already buffered; once they are served, the read that
// finds the end goes straight to the source with the caller's size, 100.
TEST(BufferedRead, unbuffered_serves_what_is_left_then_reads_straight_through) {
  Fixture f("HEAD\n0123456789abcdefghij");
  TMV_String line;
  ASSERT_EQ(TMV_SUCCESS, f.stream.ReadLine(line, 16));
  ASSERT_EQ(TMV_SUCCESS, f.stream.SetBufferSize(0));
  EXPECT_EQ("0123456789abcdefghij", ReadString(f.stream, 100, TMV_SUCCESS));
  EXPECT_EQ(1, f.source->reads);
  EXPECT_EQ("", ReadString(f.stream, 100, TMV_ERROR_END_OF_STREAM));
  EXPECT_EQ((std::vector<uint32_t>{4096, 100}), f.source->requested);
}

TEST(BufferedRead, unbuffered_line_reading_takes_nothing_past_the_line) {
  // Buffer size 0: the source position 5 is just past "line\n", so ReadLine took nothing beyond
  // the LF and "body" is still in the source.
  Fixture f("line\nbody", 0);
  TMV_String line;
  ASSERT_EQ(TMV_SUCCESS, f.stream.ReadLine(line, 16));
  EXPECT_EQ(TMV_String("line"), line);
  uint64_t position = 0;
  f.source->Tell(position);
  EXPECT_EQ(5u, position);
  EXPECT_EQ("body", ReadString(f.stream, 100, TMV_SUCCESS));
}

TEST(BufferedRead, failures_of_the_source_pass_through) {
  // A failure of the source from its first read is returned unchanged by both Read and ReadLine.
  Fixture f("abc");
  f.source->failFromRead = 0;
  f.source->failure = TMV_ERROR_CANCELLED;
  EXPECT_EQ("", ReadString(f.stream, 10, TMV_ERROR_CANCELLED));
  TMV_String line;
  EXPECT_EQ(TMV_ERROR_CANCELLED, f.stream.ReadLine(line, 10));
}

// ---- Sources that deliver nothing ----

TEST(BufferedEmptySource, an_empty_datagram_fails_the_read_and_the_next_one_goes_on) {
  // A source read that delivers no bytes fails that one call with TMV_ERROR_INTERNAL; the next
  // call reads the next segment, buffered or not, and no earlier bytes reappear.
  for (uint32_t bufferSize : {4096u, 0u}) {
    SCOPED_TRACE(bufferSize);
    Fixture f(std::vector<std::string>{"abc", "", "def"}, bufferSize);
    EXPECT_EQ("abc", ReadString(f.stream, 10, TMV_SUCCESS));
    EXPECT_EQ("", ReadString(f.stream, 10, TMV_ERROR_INTERNAL));
    EXPECT_EQ("def", ReadString(f.stream, 10, TMV_SUCCESS));  // nothing stale
    EXPECT_EQ("", ReadString(f.stream, 10, TMV_ERROR_END_OF_STREAM));
  }
}

// Each ReadLines run stops at the TMV_ERROR_INTERNAL, so the empty segments split the input into
// three runs: one failure alone, then each head's lines.
TEST(BufferedEmptySource, an_empty_datagram_between_heads_fails_one_line_read) {
  for (uint32_t bufferSize : {4096u, 0u}) {
    SCOPED_TRACE(bufferSize);
    Fixture f(std::vector<std::string>{"", "M-SEARCH\r\n\r\n", "", "NOTIFY\r\n\r\n"}, bufferSize);
    std::vector<Line> expected = {{TMV_ERROR_INTERNAL, ""}};
    EXPECT_EQ(expected, ReadLines(f.stream, 64, false));
    expected = {{OK, "M-SEARCH"}, {OK, ""}, {TMV_ERROR_INTERNAL, ""}};
    EXPECT_EQ(expected, ReadLines(f.stream, 64, false));
    expected = {{OK, "NOTIFY"}, {OK, ""}, {END, ""}};
    EXPECT_EQ(expected, ReadLines(f.stream, 64, false));
  }
}

// The cut line reports the two bytes it stored, yet they are consumed: the next line is "c" alone.
TEST(BufferedEmptySource, a_line_cut_by_an_empty_read_reports_what_it_stored) {
  Fixture f(std::vector<std::string>{"ab", "", "c\n"});
  char buffer[16];
  uint32_t count = 0;
  EXPECT_EQ(TMV_ERROR_INTERNAL, f.stream.ReadLine(buffer, sizeof(buffer), &count));
  EXPECT_EQ(2u, count);
  ASSERT_EQ(TMV_SUCCESS, f.stream.ReadLine(buffer, sizeof(buffer), &count));
  EXPECT_STREQ("c", buffer);
}

// Peek fails on an empty source read only when it has nothing to show. The third Peek wants four
// bytes, meets the empty segment behind "ab", and still succeeds with the two bytes it has.
TEST(BufferedEmptySource, peek_reports_the_empty_read_only_with_nothing_to_show) {
  Fixture f(std::vector<std::string>{"", "ab", ""});
  char out[4];
  uint32_t got = 9;
  EXPECT_EQ(TMV_ERROR_INTERNAL, f.stream.Peek(out, 4, &got));
  EXPECT_EQ(0u, got);
  EXPECT_EQ(TMV_SUCCESS, f.stream.Peek(out, 4, &got));
  EXPECT_EQ(2u, got);
  EXPECT_EQ(TMV_SUCCESS, f.stream.Peek(out, 4, &got));  // the empty read behind them
  EXPECT_EQ("ab", std::string(out, got));
}

// ---- Seek, Tell, sizes ----

TEST(BufferedSeek, forward_inside_the_buffer_stays_off_the_source) {
  // All ten bytes come in with the first refill, so a Seek to 5 moves inside the buffer and the
  // source sees no seek; the position after two more bytes is 7.
  Fixture f("0123456789");
  EXPECT_EQ("01", ReadString(f.stream, 2, TMV_SUCCESS));
  ASSERT_EQ(TMV_SUCCESS, f.stream.Seek(5));
  EXPECT_EQ(0, f.source->seeks);
  EXPECT_EQ("56", ReadString(f.stream, 2, TMV_SUCCESS));
  uint64_t position = 0;
  f.stream.Tell(position);
  EXPECT_EQ(7u, position);
}

TEST(BufferedSeek, backwards_goes_to_the_source_and_forgets_the_end) {
  // A Seek back to 3 lies before the buffered bytes, so it goes to the source, and the remembered
  // end is cleared so reading goes on.
  Fixture f("0123456789");
  EXPECT_EQ("0123456789", ReadString(f.stream, 100, TMV_SUCCESS));
  EXPECT_EQ("", ReadString(f.stream, 100, TMV_ERROR_END_OF_STREAM));
  ASSERT_EQ(TMV_SUCCESS, f.stream.Seek(3));
  EXPECT_EQ(1, f.source->seeks);
  EXPECT_EQ("3456789", ReadString(f.stream, 100, TMV_SUCCESS));

  f.source->seekable = false;
  // A source that cannot seek makes Seek fail with TMV_ERROR_NOT_SUPPORTED.
  EXPECT_EQ(TMV_ERROR_NOT_SUPPORTED, f.stream.Seek(0));
  uint64_t position = 0;
  f.stream.Tell(position);
  EXPECT_EQ(10u, position);  // unchanged by the failed seek
}

TEST(BufferedSizes, available_adds_the_buffered_bytes_to_the_sources) {
  // Five of ten buffered bytes are read, so available is those five plus the source's own count: 5
  // + 0 = 5, then 5 + 7 = 12. GetSize stays 10 after the reads.
  Fixture f("0123456789");
  f.source->reportAvailable = 0;  // a socket with nothing pending
  EXPECT_EQ("01234", ReadString(f.stream, 5, TMV_SUCCESS));
  uint64_t available = 0;
  EXPECT_EQ(TMV_SUCCESS, f.stream.GetAvailable(available));
  EXPECT_EQ(5u, available);
  f.source->reportAvailable = 7;
  EXPECT_EQ(TMV_SUCCESS, f.stream.GetAvailable(available));
  EXPECT_EQ(12u, available);
  uint64_t size = 0;
  EXPECT_EQ(TMV_SUCCESS, f.stream.GetSize(size));
  EXPECT_EQ(10u, size);
}

TEST(BufferedSizes, a_blind_source_still_counts_the_buffered_bytes) {
  // A source whose count of waiting bytes cannot be had.
  auto* source = new TestInputStream(std::string("abc"));
  source->availableFailure = TMV_ERROR_BLOCKING_MODE_FAILED;
  // The braces stop this from being parsed as a function declaration, which parentheses around
  // TMV_InputStreamReference(source) would cause.
  TMV_BufferedInputStream stream{TMV_InputStreamReference(source)};
  uint64_t available = 9;
  // With nothing buffered the source's failure is returned and the value preset to 9 is zeroed.
  EXPECT_EQ(TMV_ERROR_BLOCKING_MODE_FAILED, stream.GetAvailable(available));
  EXPECT_EQ(0u, available);
  char byte;
  ASSERT_EQ(TMV_SUCCESS, stream.Read(&byte, 1));
  // After one byte of "abc" is read, the two buffered bytes are counted and the call succeeds
  // despite the source failing.
  EXPECT_EQ(TMV_SUCCESS, stream.GetAvailable(available));
  EXPECT_EQ(2u, available);
}

// ---- Buffer management ----

TEST(BufferedBuffer, growing_keeps_the_unread_bytes_and_refills_ask_the_new_size) {
  // Buffer size 4: the first refill asks for 4 and gets "0123". After SetBufferSize(8) the unread
  // "123" survive, and a Read of 10 returns only those three. The next refill asks for the new
  // size, 8.
  Fixture f("0123456789abcdefghij", 4);
  EXPECT_EQ("0", ReadString(f.stream, 1, TMV_SUCCESS));
  ASSERT_EQ(TMV_SUCCESS, f.stream.SetBufferSize(8));
  EXPECT_EQ("123", ReadString(f.stream, 10, TMV_SUCCESS));
  EXPECT_EQ("456789ab", ReadString(f.stream, 10, TMV_SUCCESS));
  EXPECT_EQ((std::vector<uint32_t>{4, 8}), f.source->requested);
}

TEST(BufferedBuffer, forcing_a_size_below_the_unread_bytes_keeps_them_all) {
  Fixture f("0123456789");
  EXPECT_EQ("0", ReadString(f.stream, 1, TMV_SUCCESS));
  // Forcing size 2 with nine bytes unread keeps all nine; forcing 0 once they are gone drops the
  // storage, and the next Read goes to the source and meets the end.
  ASSERT_EQ(TMV_SUCCESS, f.stream.SetBufferSize(2, true));
  EXPECT_EQ("123456789", ReadString(f.stream, 100, TMV_SUCCESS));
  ASSERT_EQ(TMV_SUCCESS, f.stream.SetBufferSize(0, true));  // empty: storage goes
  EXPECT_EQ("", ReadString(f.stream, 100, TMV_ERROR_END_OF_STREAM));
}

TEST(BufferedBuffer, fill_and_release) {
  // A second FillBuffer discards the unread "abc" and loads "def". Once the end is met it is
  // remembered, so three source reads cover abc, def and the end.
  Fixture f(std::vector<std::string>{"abc", "def"});
  ASSERT_EQ(TMV_SUCCESS, f.stream.FillBuffer());
  ASSERT_EQ(TMV_SUCCESS, f.stream.FillBuffer());  // replaces the bytes
  EXPECT_EQ("def", ReadString(f.stream, 10, TMV_SUCCESS));
  ASSERT_EQ(TMV_ERROR_END_OF_STREAM, f.stream.FillBuffer());
  ASSERT_EQ(TMV_ERROR_END_OF_STREAM, f.stream.FillBuffer());
  EXPECT_EQ(3, f.source->reads);

  Fixture g("abc");
  ASSERT_EQ(TMV_SUCCESS, g.stream.FillBuffer());
  // ReleaseBuffer drops the buffered "abc", so the next Read goes to the source and meets the end.
  ASSERT_EQ(TMV_SUCCESS, g.stream.ReleaseBuffer());
  EXPECT_EQ("", ReadString(g.stream, 10, TMV_ERROR_END_OF_STREAM));
  ASSERT_EQ(TMV_SUCCESS, g.stream.SetBufferSize(0));
  // FillBuffer on a stream with buffer size 0 fails with TMV_ERROR_INVALID_STATE.
  EXPECT_EQ(TMV_ERROR_INVALID_STATE, Fixture("x", 0).stream.FillBuffer());
}

TEST(BufferedPeek, shows_bytes_without_consuming_them) {
  // Even with buffer size 0, peeked bytes are kept. Each Peek short of its count reads one more
  // source segment behind them, and a later Read returns them all.
  Fixture f(std::vector<std::string>{"ab", "cd"}, 0);
  char out[8];
  uint32_t got = 0;
  ASSERT_EQ(TMV_SUCCESS, f.stream.Peek(out, 3, &got));
  EXPECT_EQ("ab", std::string(out, got));
  ASSERT_EQ(TMV_SUCCESS, f.stream.Peek(out, 3, &got));  // reads more behind them
  EXPECT_EQ("abc", std::string(out, got));
  ASSERT_EQ(TMV_SUCCESS, f.stream.Peek(out, 8, &got));  // the end, with bytes to show
  EXPECT_EQ("abcd", std::string(out, got));
  EXPECT_EQ("abcd", ReadString(f.stream, 8, TMV_SUCCESS));
  // After the bytes are read, Peek at the end reports TMV_ERROR_END_OF_STREAM with a count of 0.
  EXPECT_EQ(TMV_ERROR_END_OF_STREAM, f.stream.Peek(out, 8, &got));
  EXPECT_EQ(0u, got);
}

TEST(BufferedSource, a_null_source_is_an_invalid_state_not_a_crash) {
  // A default reference holds no source, so every call returns TMV_ERROR_INVALID_STATE.
  TMV_BufferedInputStream stream{TMV_InputStreamReference()};
  char out[4];
  TMV_String line;
  EXPECT_EQ(TMV_ERROR_INVALID_STATE, stream.Read(out, 4));
  EXPECT_EQ(TMV_ERROR_INVALID_STATE, stream.ReadLine(line, 4));
  uint64_t value = 0;
  EXPECT_EQ(TMV_ERROR_INVALID_STATE, stream.GetAvailable(value));
}

TEST(BufferedSource, works_over_a_memory_stream) {
  // 12 is the length of the text. After the two head lines, Load reads the remaining "body" into
  // the data buffer.
  TMV_InputStreamReference memory(new TMV_MemoryStream("k: v\r\n\r\nbody", 12));
  TMV_BufferedInputStream stream(memory);
  TMV_String line;
  ASSERT_EQ(TMV_SUCCESS, stream.ReadLine(line, 8192));
  EXPECT_EQ(TMV_String("k: v"), line);
  ASSERT_EQ(TMV_SUCCESS, stream.ReadLine(line, 8192));
  EXPECT_TRUE(line.IsEmpty());
  stream.SetBufferSize(0);
  TMV_DataBuffer body;
  ASSERT_EQ(TMV_SUCCESS, stream.Load(body));
  EXPECT_EQ(4u, body.GetDataSize());
}

}  // namespace
