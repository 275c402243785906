/*
 * Checks the facade's two time helpers against tables of cases. dlna_parse_time turns clock texts
 * or plain seconds into milliseconds, rounding to the nearest millisecond and landing in 0..10^12.
 * dlna_format_time writes milliseconds as H:MM:SS.mmm into a caller's buffer, cut to its size.
 * Each row carries its own __LINE__, so a failure names the row and not the shared loop.
 */
#include "receiver/facade/dlna_renderer.h"

// The header under test comes first, so it is seen to compile on its own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// One parse expectation; line is the row's source line, printed on failure because every row goes
// through the same EXPECT_EQ.
struct ParseCase {
  int line;
  const char* text;
  int64_t milliseconds;
};

TEST(FacadeTime, parses_clock_texts_and_plain_seconds) {
  // Worked: "01:02:03.5" is 1*3600000 + 2*60000 + 3500 = 3723500, and "1:2:3.4996" rounds to the
  // same value. Two fields read as minutes and seconds ("5:30" is 330000), one field as seconds.
  // Unreadable text gives 0, or what was read before it ("12:abc" is 12000).
  const ParseCase cases[] = {
      {__LINE__, "01:02:03.5", 3723500},
      {__LINE__, "1:2:3.4996", 3723500},
      {__LINE__, "0:00:00", 0},
      {__LINE__, "00:00:00.001", 1},
      {__LINE__, "0:01:30", 90000},
      {__LINE__, "5:30", 330000},
      {__LINE__, "5:30:", 330000},
      {__LINE__, "90", 90000},
      {__LINE__, "1.5", 1500},
      {__LINE__, " 2:00:00", 7200000},
      {__LINE__, "abc", 0},
      {__LINE__, "", 0},
      {__LINE__, ":", 0},
      {__LINE__, "12:abc", 12000},
  };
  for (const ParseCase& c : cases) {
    EXPECT_EQ(c.milliseconds, dlna_parse_time(c.text)) << "line " << c.line << ": " << c.text;
  }
  // A null text is accepted and reads as zero.
  EXPECT_EQ(0, dlna_parse_time(nullptr));
}

// A Seek target is network input: no text may overflow or convert an
// unrepresentable double; everything lands in 0..10^12.
TEST(FacadeTime, clamps_hostile_times_to_zero_and_the_limit) {
  // The limit is exact: 277777:46:40 is 277777*3600000 + 46*60000 + 40000 = 10^12 ms, and one
  // millisecond less stays under it. Negatives and NaN land on 0; huge fields and infinities land
  // on the limit, even beside negative fields.
  const ParseCase cases[] = {
      {__LINE__, "99999999999999999999999:00:00", 1000000000000},
      {__LINE__, "9223372036854775807:59:59", 1000000000000},
      {__LINE__, "0:99999999999999999999999:00", 1000000000000},
      {__LINE__, "0:0:1e300", 1000000000000},
      {__LINE__, "0:0:1e400", 1000000000000},
      {__LINE__, "0:0:inf", 1000000000000},
      {__LINE__, "0:0:nan", 0},
      {__LINE__, "nan", 0},
      {__LINE__, "1e300", 1000000000000},
      {__LINE__, "-inf", 0},
      {__LINE__, "-1:00:00", 0},
      {__LINE__, "-5", 0},
      {__LINE__, "-9223372036854775808:-1:-1", 0},
      {__LINE__, "99999999999999999999999:-99999999999999999999999:0", 1000000000000},
      {__LINE__, "-99999999999999999999999:0:inf", 1000000000000},
      {__LINE__, "277777:46:40", 1000000000000},
      {__LINE__, "277777:46:39.999", 999999999999},
  };
  for (const ParseCase& c : cases) {
    EXPECT_EQ(c.milliseconds, dlna_parse_time(c.text)) << "line " << c.line << ": " << c.text;
  }
}

TEST(FacadeTime, formats_hours_minutes_seconds_and_milliseconds) {
  // Hours get at least two digits and no cap, and milliseconds always three; negatives print as
  // zero. INT64_MAX needs 23 characters, well inside the 64-byte buffer.
  const struct {
    int line;
    int64_t milliseconds;
    const char* text;
  } cases[] = {
      {__LINE__, 3723500, "01:02:03.500"},    {__LINE__, -5, "00:00:00.000"},
      {__LINE__, 0, "00:00:00.000"},          {__LINE__, 359999999, "99:59:59.999"},
      {__LINE__, 360000000, "100:00:00.000"}, {__LINE__, INT64_MAX, "2562047788015:12:55.807"},
  };
  for (const auto& c : cases) {
    char buffer[64];
    dlna_format_time(c.milliseconds, buffer, sizeof buffer);
    EXPECT_STREQ(c.text, buffer) << "line " << c.line;
  }
}

TEST(FacadeTime, cuts_the_text_to_the_buffer_and_ignores_no_buffer) {
  char buffer[6];
  std::memset(buffer, 'x', sizeof buffer);
  // Six bytes hold five characters and the terminator, so the text is cut to "01:02".
  dlna_format_time(3723500, buffer, sizeof buffer);
  EXPECT_STREQ("01:02", buffer);

  std::memset(buffer, 'x', sizeof buffer);
  // A zero size writes nothing, not even a terminator, and a null buffer must be ignored.
  dlna_format_time(3723500, buffer, 0);
  EXPECT_EQ('x', buffer[0]);
  dlna_format_time(3723500, nullptr, 6);
}

}  // namespace
