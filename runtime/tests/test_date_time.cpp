/*
 * Tests for TMV_DateTime covering conversion between broken-down fields and nanosecond time
 * stamps, moving a date to another UTC offset, and formatting and parsing four text forms. Fields,
 * DateOf, FieldsOf and ExpectFields let each table row state a whole date as one brace list in the
 * order year, month, day, hours, minutes, seconds, nanoseconds, offset in minutes. The time stamp
 * tables are run in both directions, so each row pins FromTimeStamp and ToTimeStamp at once.
 * Failure cases check that the target object or time stamp is left unchanged or reset. A fixture
 * sets a fixed POSIX TZ rule to test local time.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "runtime/system/TMV_DateTime.h"

namespace {

// Time stamps are counted in nanoseconds, so seconds are scaled by this constant.
constexpr int64_t kSecond = 1000000000;

// Plain mirror of TMV_DateTime's fields so a table row can give all eight values at once. The
// offset is in minutes east of UTC.
struct Fields {
  int32_t year, month, day, hours, minutes, seconds, nanoseconds, offset;
};

Fields FieldsOf(const TMV_DateTime& date) {
  return {date.year,    date.month,   date.day,         date.hours,
          date.minutes, date.seconds, date.nanoseconds, date.timezone_offset};
}

TMV_DateTime DateOf(const Fields& fields) {
  TMV_DateTime date;
  date.year = fields.year;
  date.month = fields.month;
  date.day = fields.day;
  date.hours = fields.hours;
  date.minutes = fields.minutes;
  date.seconds = fields.seconds;
  date.nanoseconds = fields.nanoseconds;
  date.timezone_offset = fields.offset;
  return date;
}

// Compares field by field so a failure names the exact field that differs.
void ExpectFields(const Fields& expected, const TMV_DateTime& date) {
  Fields actual = FieldsOf(date);
  EXPECT_EQ(expected.year, actual.year);
  EXPECT_EQ(expected.month, actual.month);
  EXPECT_EQ(expected.day, actual.day);
  EXPECT_EQ(expected.hours, actual.hours);
  EXPECT_EQ(expected.minutes, actual.minutes);
  EXPECT_EQ(expected.seconds, actual.seconds);
  EXPECT_EQ(expected.nanoseconds, actual.nanoseconds);
  EXPECT_EQ(expected.offset, actual.offset);
}

// Copies the characters into a std::string so that EXPECT_EQ compares text rather than pointers.
std::string Text(const TMV_String& text) { return text.GetChars(); }

TEST(DateTime, default_is_the_epoch_in_utc) {
  ExpectFields({1970, 1, 1, 0, 0, 0, 0, 0}, TMV_DateTime());
}

struct StampRow {
  int line;
  int64_t nanoseconds;
  Fields fields;
};

// Each row is one instant in nanoseconds and its UTC fields. The bounds are -2147483648 seconds,
// which is 1901-12-13 20:45:52, and INT64_MAX nanoseconds, which is 2262-04-11 23:47:16.854775807.
// Negative stamps must floor, not truncate: -kSecond/2 is half a second before the epoch, so it
// lands on 23:59:59 with 500000000 nanoseconds rather than on 00:00:00.
const StampRow kStampRows[] = {
    {__LINE__, 0, {1970, 1, 1, 0, 0, 0, 0, 0}},
    {__LINE__, 784111777 * kSecond, {1994, 11, 6, 8, 49, 37, 0, 0}},
    {__LINE__, 951782400 * kSecond, {2000, 2, 29, 0, 0, 0, 0, 0}},  // 2000 is a leap year
    {__LINE__, 4107542399 * kSecond, {2100, 2, 28, 23, 59, 59, 0, 0}},
    {__LINE__, 4107542400 * kSecond, {2100, 3, 1, 0, 0, 0, 0, 0}},  // 2100, like 1900, is not
    {__LINE__, 1078012800 * kSecond, {2004, 2, 29, 0, 0, 0, 0, 0}},
    {__LINE__, -kSecond / 2, {1969, 12, 31, 23, 59, 59, 500000000, 0}},
    {__LINE__, -1, {1969, 12, 31, 23, 59, 59, 999999999, 0}},
    {__LINE__, -86400 * kSecond - 1, {1969, 12, 30, 23, 59, 59, 999999999, 0}},
    {__LINE__, -2147483648LL * kSecond, {1901, 12, 13, 20, 45, 52, 0, 0}},
    {__LINE__, INT64_MAX, {2262, 4, 11, 23, 47, 16, 854775807, 0}},
};

TEST(DateTime, from_time_stamp_fills_the_utc_fields) {
  for (const StampRow& row : kStampRows) {
    SCOPED_TRACE(row.line);
    TMV_DateTime date;
    ASSERT_EQ(TMV_SUCCESS, date.FromTimeStamp(TMV_TimeStamp::FromNanoseconds(row.nanoseconds)));
    ExpectFields(row.fields, date);
  }
}

// The same rows read backwards, so every table entry must round-trip exactly.
TEST(DateTime, to_time_stamp_inverts_from_time_stamp) {
  for (const StampRow& row : kStampRows) {
    SCOPED_TRACE(row.line);
    TMV_TimeStamp time;
    ASSERT_EQ(TMV_SUCCESS, DateOf(row.fields).ToTimeStamp(time));
    EXPECT_EQ(row.nanoseconds, time.ToNanoseconds());
  }
  // A sweep over the whole range, with odd fractions and times of day, both
  // sides of 1970.
  for (int64_t seconds = -2147483648LL; seconds < 9223372036LL; seconds += 86400LL * 97 + 3607) {
    // The fraction comes from the low 30 bits of the seconds. Masking keeps it non-negative even
    // for negative seconds, and the modulo keeps it below one second, since the mask alone allows
    // up to 1073741823. The step of 97 days plus 3607 seconds shifts the time of day on each pass.
    // The upper bound keeps seconds*kSecond plus the fraction below INT64_MAX.
    int64_t nanoseconds = seconds * kSecond + (seconds & 0x3FFFFFFF) % kSecond;
    TMV_DateTime date;
    ASSERT_EQ(TMV_SUCCESS, date.FromTimeStamp(TMV_TimeStamp::FromNanoseconds(nanoseconds)));
    TMV_TimeStamp back;
    ASSERT_EQ(TMV_SUCCESS, date.ToTimeStamp(back)) << seconds;
    ASSERT_EQ(nanoseconds, back.ToNanoseconds()) << seconds;
  }
}

// One nanosecond before the lower bound is already rejected. Presetting the year to 2000 shows
// that a failed conversion writes no field.
TEST(DateTime, times_before_1901_12_13_20_45_52_are_out_of_range) {
  TMV_DateTime date;
  date.year = 2000;
  EXPECT_EQ(TMV_ERROR_OUT_OF_RANGE,
            date.FromTimeStamp(TMV_TimeStamp::FromNanoseconds(-2147483648LL * kSecond - 1)));
  EXPECT_EQ(TMV_ERROR_OUT_OF_RANGE, date.FromTimeStamp(TMV_TimeStamp::FromNanoseconds(INT64_MIN)));
  EXPECT_EQ(2000, date.year);  // unchanged
}

// Each row breaks one limit: month 1..12, day 1..31, hours 0..23, minutes and seconds 0..59,
// nanoseconds 0..999999999, offset ±720 minutes, or a year outside 1901..2262. Presetting the
// stamp to 12345 shows that failure resets it to 0. The same fields also make ToString return an
// empty string.
TEST(DateTime, to_time_stamp_rejects_fields_out_of_range_and_late_2262) {
  struct Row {
    int line;
    Fields fields;
  } rows[] = {
      {__LINE__, {1994, 13, 6, 8, 49, 37, 0, 0}},
      {__LINE__, {1994, 0, 6, 8, 49, 37, 0, 0}},
      {__LINE__, {1994, 11, 0, 8, 49, 37, 0, 0}},
      {__LINE__, {1994, 11, 32, 8, 49, 37, 0, 0}},
      {__LINE__, {1994, 11, 6, 24, 49, 37, 0, 0}},
      {__LINE__, {1994, 11, 6, 8, 60, 37, 0, 0}},
      {__LINE__, {1994, 11, 6, 8, 49, 60, 0, 0}},
      {__LINE__, {1994, 11, 6, 8, 49, 37, 1000000000, 0}},
      {__LINE__, {1994, 11, 6, 8, 49, 37, -1, 0}},
      {__LINE__, {1994, 11, 6, 8, 49, 37, 0, 721}},
      {__LINE__, {1994, 11, 6, 8, 49, 37, 0, -721}},
      {__LINE__, {1900, 12, 31, 0, 0, 0, 0, 0}},
      {__LINE__, {2263, 1, 1, 0, 0, 0, 0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    TMV_TimeStamp time = TMV_TimeStamp::FromNanoseconds(12345);
    EXPECT_EQ(TMV_ERROR_OUT_OF_RANGE, DateOf(row.fields).ToTimeStamp(time));
    EXPECT_EQ(0, time.ToNanoseconds());
    EXPECT_EQ("", Text(DateOf(row.fields).ToString(TMV_DateTime::FORMAT_RFC_1123)));
  }
  // Valid fields whose moment lies beyond 64 bits of nanoseconds: no time
  // stamp, though the text form exists.
  for (const Fields& late :
       {Fields{2262, 12, 31, 0, 0, 0, 0, 0}, Fields{2262, 4, 11, 23, 47, 16, 854775808, 0}}) {
    TMV_TimeStamp time = TMV_TimeStamp::FromNanoseconds(12345);
    EXPECT_EQ(TMV_ERROR_OUT_OF_RANGE, DateOf(late).ToTimeStamp(time));
    EXPECT_EQ(0, time.ToNanoseconds());
  }
  TMV_TimeStamp last;
  ASSERT_EQ(TMV_SUCCESS, DateOf({2262, 4, 11, 23, 47, 16, 854775807, 0}).ToTimeStamp(last));
  EXPECT_EQ(INT64_MAX, last.ToNanoseconds());
}

// The offset is subtracted: 01:00 at +60 and 19:00 the day before at -300 both give the epoch.
// Days are checked only against 31, so April 31 rolls over to the same moment as May 1.
TEST(DateTime, to_time_stamp_takes_the_offset_away_and_lets_day_31_pass_in_april) {
  TMV_TimeStamp time;
  ASSERT_EQ(TMV_SUCCESS, DateOf({1970, 1, 1, 1, 0, 0, 0, 60}).ToTimeStamp(time));
  EXPECT_EQ(0, time.ToNanoseconds());
  ASSERT_EQ(TMV_SUCCESS, DateOf({1969, 12, 31, 19, 0, 0, 0, -300}).ToTimeStamp(time));
  EXPECT_EQ(0, time.ToNanoseconds());
  TMV_TimeStamp may_first;
  ASSERT_EQ(TMV_SUCCESS, DateOf({2021, 4, 31, 0, 0, 0, 0, 0}).ToTimeStamp(time));
  ASSERT_EQ(TMV_SUCCESS, DateOf({2021, 5, 1, 0, 0, 0, 0, 0}).ToTimeStamp(may_first));
  EXPECT_EQ(may_first, time);
}

// The fields are rewritten for the new offset while the moment stays fixed. From 08:49:37 UTC,
// -300 gives 03:49:37 and +330 gives 14:19:37. The stamp then still equals 784111777 seconds plus
// 250 nanoseconds.
TEST(DateTime, change_time_zone_keeps_the_moment) {
  TMV_DateTime date = DateOf({1994, 11, 6, 8, 49, 37, 250, 0});
  ASSERT_EQ(TMV_SUCCESS, date.ChangeTimeZone(-300));
  ExpectFields({1994, 11, 6, 3, 49, 37, 250, -300}, date);
  ASSERT_EQ(TMV_SUCCESS, date.ChangeTimeZone(330));
  ExpectFields({1994, 11, 6, 14, 19, 37, 250, 330}, date);
  TMV_TimeStamp time;
  ASSERT_EQ(TMV_SUCCESS, date.ToTimeStamp(time));
  EXPECT_EQ(784111777 * kSecond + 250, time.ToNanoseconds());

  // Moving 00:30 on 2000-03-01 one hour west crosses back into the leap day 02-29.
  TMV_DateTime midnight = DateOf({2000, 3, 1, 0, 30, 0, 0, 0});
  ASSERT_EQ(TMV_SUCCESS, midnight.ChangeTimeZone(-60));
  ExpectFields({2000, 2, 29, 23, 30, 0, 0, -60}, midnight);

  // Offsets past ±720 and dates with invalid fields are refused before any conversion.
  EXPECT_EQ(TMV_ERROR_OUT_OF_RANGE, date.ChangeTimeZone(721));
  TMV_DateTime bad = DateOf({1994, 13, 6, 8, 49, 37, 0, 0});
  EXPECT_EQ(TMV_ERROR_OUT_OF_RANGE, bad.ChangeTimeZone(60));
  // The last representable moment cannot move east.
  TMV_DateTime last;
  ASSERT_EQ(TMV_SUCCESS, last.FromTimeStamp(TMV_TimeStamp::FromNanoseconds(INT64_MAX)));
  EXPECT_EQ(TMV_ERROR_OUT_OF_RANGE, last.ChangeTimeZone(60));
}

// The format numbers are 0 for the ANSI form (space-padded day, no zone), 1 for W3C, 2 for RFC
// 1123 and 3 for RFC 1036 (full weekday, two-digit year). Zero offsets print as GMT or Z, others
// as ±hhmm or ±hh:mm. In W3C, flag 1 prints three fraction digits and flag 3 prints nine. Unknown
// formats and invalid fields give an empty string.
TEST(DateTime, to_string_writes_the_four_forms) {
  struct Row {
    int line;
    Fields fields;
    int format;
    int flags;
    const char* text;
  } rows[] = {
      {__LINE__, {1970, 1, 1, 0, 0, 0, 0, 0}, 2, 0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {__LINE__, {1994, 11, 6, 8, 49, 37, 0, 0}, 2, 0, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {__LINE__, {1994, 11, 6, 8, 49, 37, 0, -300}, 2, 0, "Sun, 06 Nov 1994 08:49:37 -0500"},
      {__LINE__, {1994, 11, 6, 8, 49, 37, 0, 330}, 2, 0, "Sun, 06 Nov 1994 08:49:37 +0530"},
      {__LINE__, {1994, 11, 6, 8, 49, 37, 0, 0}, 3, 0, "Sunday, 06-Nov-94 08:49:37 GMT"},
      {__LINE__, {2005, 1, 3, 8, 49, 37, 0, -720}, 3, 0, "Monday, 03-Jan-05 08:49:37 -1200"},
      {__LINE__, {1994, 11, 6, 8, 49, 37, 0, 0}, 0, 0, "Sun Nov  6 08:49:37 1994"},
      {__LINE__, {1994, 11, 16, 8, 49, 37, 0, 60}, 0, 0, "Wed Nov 16 08:49:37 1994"},
      {__LINE__, {1994, 11, 6, 8, 49, 37, 123456789, 0}, 1, 0, "1994-11-06T08:49:37Z"},
      {__LINE__, {1994, 11, 6, 8, 49, 37, 123456789, 0}, 1, 1, "1994-11-06T08:49:37.123Z"},
      {__LINE__, {1994, 11, 6, 8, 49, 37, 123456789, 0}, 1, 3, "1994-11-06T08:49:37.123456789Z"},
      {__LINE__, {1994, 11, 6, 8, 49, 37, 5000000, -90}, 1, 1, "1994-11-06T08:49:37.005-01:30"},
      {__LINE__, {1994, 11, 6, 8, 49, 37, 0, 720}, 1, 2, "1994-11-06T08:49:37+12:00"},
      {__LINE__, {1994, 11, 6, 8, 49, 37, 0, 0}, 7, 0, ""},
      {__LINE__, {1994, 11, 6, 8, 49, 37, 0, 0}, -1, 0, ""},
      {__LINE__, {1994, 13, 6, 8, 49, 37, 0, 0}, 1, 0, ""},
      {__LINE__, {1994, 11, 6, 24, 49, 37, 0, 0}, 0, 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(row.text, Text(DateOf(row.fields).ToString(row.format, row.flags)));
  }
}

// Each parse row gives format, input, expected result and, on success, the expected fields. kNone
// fills failed rows, whose fields the test ignores.
struct ParseRow {
  int line;
  int format;
  const char* text;
  TMV_Result result;
  Fields fields;
};

const Fields kNone = {0, 0, 0, 0, 0, 0, 0, 0};
const Fields kRfcExample = {1994, 11, 6, 8, 49, 37, 0, 0};

// RFC 1123 accepts one-digit days and two-digit years (94 becomes 1994). It takes named zones such
// as EST at -300 and single military letters such as A at -60 through M at -720 and N at +60
// through Y at +720, with J refused. A weekday that disagrees with the date gives
// INVALID_PARAMETERS, not a syntax error. The W3C form allows a date alone, omitted seconds, and
// one to nine fraction digits. It checks days against 31 only, so 1994-02-30 is accepted.
const ParseRow kParseRows[] = {
    {__LINE__, 2, "Sun, 06 Nov 1994 08:49:37 GMT", TMV_SUCCESS, kRfcExample},
    {__LINE__, 2, "Sun, 6 Nov 1994 08:49:37 GMT", TMV_SUCCESS, kRfcExample},
    {__LINE__, 2, "Sun, 06 Nov 94 08:49:37 GMT", TMV_SUCCESS, kRfcExample},
    {__LINE__, 2, "Thu, 01 Jan 1970 00:00:00 GMT", TMV_SUCCESS, {1970, 1, 1, 0, 0, 0, 0, 0}},
    {__LINE__, 2, "Fri, 13 Dec 1901 20:45:52 GMT", TMV_SUCCESS, {1901, 12, 13, 20, 45, 52, 0, 0}},
    {__LINE__, 2, "Sun, 06 Nov 1994 08:49:37 UT", TMV_SUCCESS, kRfcExample},
    {__LINE__, 2, "Sun, 06 Nov 1994 08:49:37 Z", TMV_SUCCESS, kRfcExample},
    {__LINE__, 2, "Sun, 06 Nov 1994 08:49:37 EDT", TMV_SUCCESS, {1994, 11, 6, 8, 49, 37, 0, -240}},
    {__LINE__, 2, "Sun, 06 Nov 1994 08:49:37 EST", TMV_SUCCESS, {1994, 11, 6, 8, 49, 37, 0, -300}},
    {__LINE__, 2, "Sun, 06 Nov 1994 08:49:37 CDT", TMV_SUCCESS, {1994, 11, 6, 8, 49, 37, 0, -300}},
    {__LINE__, 2, "Sun, 06 Nov 1994 08:49:37 CST", TMV_SUCCESS, {1994, 11, 6, 8, 49, 37, 0, -360}},
    {__LINE__, 2, "Sun, 06 Nov 1994 08:49:37 MDT", TMV_SUCCESS, {1994, 11, 6, 8, 49, 37, 0, -360}},
    {__LINE__, 2, "Sun, 06 Nov 1994 08:49:37 MST", TMV_SUCCESS, {1994, 11, 6, 8, 49, 37, 0, -420}},
    {__LINE__, 2, "Sun, 06 Nov 1994 08:49:37 PDT", TMV_SUCCESS, {1994, 11, 6, 8, 49, 37, 0, -420}},
    {__LINE__, 2, "Sun, 06 Nov 1994 08:49:37 PST", TMV_SUCCESS, {1994, 11, 6, 8, 49, 37, 0, -480}},
    {__LINE__, 2, "Sun, 06 Nov 1994 08:49:37 +0130", TMV_SUCCESS, {1994, 11, 6, 8, 49, 37, 0, 90}},
    {__LINE__,
     2,
     "Sun, 06 Nov 1994 08:49:37 -1200",
     TMV_SUCCESS,
     {1994, 11, 6, 8, 49, 37, 0, -720}},
    {__LINE__, 2, "Sun, 06 Nov 1994 08:49:37 A", TMV_SUCCESS, {1994, 11, 6, 8, 49, 37, 0, -60}},
    {__LINE__, 2, "Sun, 06 Nov 1994 08:49:37 I", TMV_SUCCESS, {1994, 11, 6, 8, 49, 37, 0, -540}},
    {__LINE__, 2, "Sun, 06 Nov 1994 08:49:37 K", TMV_SUCCESS, {1994, 11, 6, 8, 49, 37, 0, -600}},
    {__LINE__, 2, "Sun, 06 Nov 1994 08:49:37 M", TMV_SUCCESS, {1994, 11, 6, 8, 49, 37, 0, -720}},
    {__LINE__, 2, "Sun, 06 Nov 1994 08:49:37 N", TMV_SUCCESS, {1994, 11, 6, 8, 49, 37, 0, 60}},
    {__LINE__, 2, "Sun, 06 Nov 1994 08:49:37 Y", TMV_SUCCESS, {1994, 11, 6, 8, 49, 37, 0, 720}},
    {__LINE__, 2, "Sun, 06 Nov 1994 08:49:37 J", TMV_ERROR_INVALID_SYNTAX, kNone},
    {__LINE__, 2, "Sun, 06 Nov 1994 08:49:37 +1300", TMV_ERROR_OUT_OF_RANGE, kNone},
    {__LINE__, 2, "Sun, 06 Nov 1994 08:49:37 +0160", TMV_ERROR_OUT_OF_RANGE, kNone},
    {__LINE__, 2, "Sun, 06 Nov 1994 08:49:37 +013", TMV_ERROR_INVALID_SYNTAX, kNone},
    {__LINE__, 2, "Sun, 06 Nov 1994 08:49:37 GMTX", TMV_ERROR_INVALID_SYNTAX, kNone},
    {__LINE__, 2, "Sun, 06 Nov 1994 08:49:37 ", TMV_ERROR_INVALID_SYNTAX, kNone},
    {__LINE__, 2, "Sun, 06 Nov 1994 08:49:37", TMV_ERROR_INVALID_SYNTAX, kNone},
    {__LINE__, 2, "Sun, 06 Foo 1994 08:49:37 GMT", TMV_ERROR_INVALID_SYNTAX, kNone},
    {__LINE__, 2, "Sun, 06 Nov 199 08:49:37 GMT", TMV_ERROR_INVALID_SYNTAX, kNone},
    {__LINE__, 2, "Sun, 06 Nov 1994 8:49:37 GMT", TMV_ERROR_INVALID_SYNTAX, kNone},
    {__LINE__, 2, "Sun 06 Nov 1994 08:49:37 GMT", TMV_ERROR_INVALID_SYNTAX, kNone},
    {__LINE__, 2, "Sunday, 06 Nov 1994 08:49:37 GMT", TMV_ERROR_INVALID_SYNTAX, kNone},
    {__LINE__, 2, "Sun, 06-Nov-1994 08:49:37 GMT", TMV_ERROR_INVALID_SYNTAX, kNone},
    {__LINE__, 2, "Mon, 06 Nov 1994 08:49:37 GMT", TMV_ERROR_INVALID_PARAMETERS, kNone},
    {__LINE__, 2, "Sun, 06 Nov 1994 24:00:00 GMT", TMV_ERROR_OUT_OF_RANGE, kNone},
    {__LINE__, 2, "Sun, 32 Nov 1994 08:49:37 GMT", TMV_ERROR_OUT_OF_RANGE, kNone},
    {__LINE__, 2, "Mon, 01 Jan 1900 00:00:00 GMT", TMV_ERROR_OUT_OF_RANGE, kNone},
    {__LINE__, 3, "Sunday, 06-Nov-94 08:49:37 GMT", TMV_SUCCESS, kRfcExample},
    {__LINE__, 3, "Sunday, 06-Nov-1994 08:49:37 GMT", TMV_SUCCESS, kRfcExample},
    {__LINE__,
     3,
     "Sunday, 06-Nov-94 08:49:37 -0500",
     TMV_SUCCESS,
     {1994, 11, 6, 8, 49, 37, 0, -300}},
    {__LINE__, 3, "Sun, 06-Nov-94 08:49:37 GMT", TMV_ERROR_INVALID_SYNTAX, kNone},
    {__LINE__, 3, "Sunday, 06 Nov 94 08:49:37 GMT", TMV_ERROR_INVALID_SYNTAX, kNone},
    {__LINE__, 3, "Monday, 06-Nov-94 08:49:37 GMT", TMV_ERROR_INVALID_PARAMETERS, kNone},
    {__LINE__, 0, "Sun Nov  6 08:49:37 1994", TMV_SUCCESS, kRfcExample},
    {__LINE__, 0, "Sun Nov 06 08:49:37 1994", TMV_SUCCESS, kRfcExample},
    {__LINE__, 0, "Wed Nov 16 08:49:37 1994", TMV_SUCCESS, {1994, 11, 16, 8, 49, 37, 0, 0}},
    {__LINE__, 0, "Sun Nov 6 08:49:37 1994", TMV_ERROR_INVALID_SYNTAX, kNone},
    {__LINE__, 0, "Sun Nov  6 08:49:37 1994 ", TMV_ERROR_INVALID_SYNTAX, kNone},
    {__LINE__, 0, "Sun Nov  6 08-49-37 1994", TMV_ERROR_INVALID_SYNTAX, kNone},
    {__LINE__, 0, "Mon Nov  6 08:49:37 1994", TMV_ERROR_INVALID_PARAMETERS, kNone},
    {__LINE__, 1, "1994-11-06", TMV_SUCCESS, {1994, 11, 6, 0, 0, 0, 0, 0}},
    {__LINE__, 1, "1994-11-06T08:49:37Z", TMV_SUCCESS, kRfcExample},
    {__LINE__, 1, "1994-11-06T08:49Z", TMV_SUCCESS, {1994, 11, 6, 8, 49, 0, 0, 0}},
    {__LINE__,
     1,
     "1994-11-06T08:49:37.5+05:30",
     TMV_SUCCESS,
     {1994, 11, 6, 8, 49, 37, 500000000, 330}},
    {__LINE__,
     1,
     "1994-11-06T08:49:37.123456789-05:00",
     TMV_SUCCESS,
     {1994, 11, 6, 8, 49, 37, 123456789, -300}},
    {__LINE__, 1, "1994-11-06T08:49:37.1234567890Z", TMV_ERROR_INVALID_SYNTAX, kNone},
    {__LINE__, 1, "1994-11-06T08:49:37.Z", TMV_ERROR_INVALID_SYNTAX, kNone},
    {__LINE__, 1, "1994-11-06T08:49:37", TMV_ERROR_INVALID_SYNTAX, kNone},
    {__LINE__, 1, "1994-11-06T08", TMV_ERROR_INVALID_SYNTAX, kNone},
    {__LINE__, 1, "1994-11-6", TMV_ERROR_INVALID_SYNTAX, kNone},
    {__LINE__, 1, "1994-11-06T08:49:37+0500", TMV_ERROR_INVALID_SYNTAX, kNone},
    {__LINE__, 1, "1994-11-06T08:49:37Zx", TMV_ERROR_INVALID_SYNTAX, kNone},
    {__LINE__, 1, "1994-11-06T08:49:37+13:00", TMV_ERROR_OUT_OF_RANGE, kNone},
    {__LINE__, 1, "1994-02-30", TMV_SUCCESS, {1994, 2, 30, 0, 0, 0, 0, 0}},
    {__LINE__, 1, "1994-00-06", TMV_ERROR_OUT_OF_RANGE, kNone},
    {__LINE__, 2, "", TMV_ERROR_INVALID_PARAMETERS, kNone},
    {__LINE__, 9, "Sun, 06 Nov 1994 08:49:37 GMT", TMV_ERROR_INVALID_PARAMETERS, kNone},
};

// Each parse starts from kUntouched. A failed parse must leave all eight fields exactly as they
// were, while a successful one must set every field, including zeros for parts the text lacks.
TEST(DateTime, from_string_accepts_the_forms_and_rejects_the_rest) {
  const Fields kUntouched = {2001, 2, 3, 4, 5, 6, 7, 8};
  for (const ParseRow& row : kParseRows) {
    SCOPED_TRACE(testing::Message() << "row at line " << row.line << ": " << row.text);
    TMV_DateTime date = DateOf(kUntouched);
    EXPECT_EQ(row.result, date.FromString(row.text, row.format));
    ExpectFields(row.result == TMV_SUCCESS ? row.fields : kUntouched, date);
  }
  TMV_DateTime date;
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, date.FromString(nullptr, 2));
}

TEST(DateTime, every_written_form_parses_back) {
  // In the 1900s, so the two-digit year of the RFC 1036 form comes back.
  TMV_DateTime date = DateOf({1996, 2, 29, 23, 5, 9, 123000000, -330});
  for (int format = 0; format <= 3; ++format) {
    SCOPED_TRACE(format);
    TMV_String text = date.ToString(format, TMV_DateTime::FLAG_W3C_FRACTION);
    TMV_DateTime parsed;
    ASSERT_EQ(TMV_SUCCESS, parsed.FromString(text.GetChars(), format)) << text.GetChars();
    EXPECT_EQ(date.day, parsed.day);
    EXPECT_EQ(date.seconds, parsed.seconds);
    // The ANSI form carries no zone, so only the day and seconds are compared for it.
    if (format != TMV_DateTime::FORMAT_ANSI) {
      EXPECT_EQ(date.timezone_offset, parsed.timezone_offset);
    }
  }
}

// The zone rule is explicit, so no zone database is needed.
class LocalZone : public testing::Test {
 protected:
  // Saves any existing TZ value so TearDown can restore it, then installs the fixed rule. tzset
  // makes the C library read the change.
  void SetUp() override {
    const char* previous = getenv("TZ");
    m_had_zone = previous != nullptr;
    if (m_had_zone) m_previous = previous;
    setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    tzset();
  }
  // Restores the saved value, or removes TZ if there was none, so later tests see the original
  // zone.
  void TearDown() override {
    if (m_had_zone) {
      setenv("TZ", m_previous.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  bool m_had_zone = false;
  std::string m_previous;
};

// The offset is the one in force at the time itself, so summer dates get
// daylight saving time.
TEST_F(LocalZone, local_fields_use_the_offset_in_force_at_that_time) {
  // Passing true asks FromTimeStamp for local fields. 12:00Z in July falls in daylight time at
  // -240 and gives 08:00, while January uses -300 and gives 07:00.
  TMV_DateTime summer;
  ASSERT_EQ(TMV_SUCCESS, summer.FromTimeStamp(TMV_TimeStamp::FromSeconds(1625140800),
                                              true));  // 2021-07-01 12:00Z
  ExpectFields({2021, 7, 1, 8, 0, 0, 0, -240}, summer);
  TMV_DateTime winter;
  ASSERT_EQ(TMV_SUCCESS, winter.FromTimeStamp(TMV_TimeStamp::FromSeconds(1609502400),
                                              true));  // 2021-01-01 12:00Z
  ExpectFields({2021, 1, 1, 7, 0, 0, 0, -300}, winter);
  // ToTimeStamp uses the stored -240 offset, so the local fields map back to the original instant.
  TMV_TimeStamp back;
  ASSERT_EQ(TMV_SUCCESS, summer.ToTimeStamp(back));
  EXPECT_EQ(1625140800 * kSecond, back.ToNanoseconds());
}

}  // namespace
