/*
 * Converts between calendar fields and nanosecond time stamps through a count of days since
 * 1970-01-01: DaysSinceEpoch maps a date to that count, CivilFromDays maps it back, and
 * FloorDivide keeps both correct before 1970. Each text form has its own parser built on a small
 * Scanner cursor, and each parser fills a scratch TMV_DateTime. FromString then range-checks that
 * scratch object, compares it with any day name, and only after that copies it over the object.
 * ToString and ToTimeStamp refuse fields outside FieldsInRange. ChangeTimeZone goes through a time
 * stamp and back, so a zone change can roll the date.
 */
#include "runtime/system/TMV_DateTime.h"

#include <cstdio>
#include <cstring>

#include "runtime/system/TMV_System.h"

namespace {

constexpr int64_t kNanosecondsPerSecond = 1000000000;
constexpr int64_t kSecondsPerDay = 86400;

const char* const kShortDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kFullDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};
const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Days of a common year before the 1st of each month, with index 0 for January; DaysSinceEpoch
// adds February's leap day for later months.
const int kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// Rounds toward minus infinity, where C++ division truncates toward zero: FloorDivide(-1, 86400)
// is -1, so second -1 falls on the day before the epoch. The adjustment is right only for a
// positive divisor, which every call here passes.
int64_t FloorDivide(int64_t value, int64_t divisor) {
  int64_t quotient = value / divisor;
  return (value % divisor < 0) ? quotient - 1 : quotient;
}

bool IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Days from 1970-01-01 to the date. The day is not compared with the length
// of its month: day 31 of a 30-day month is the 1st of the next.
int64_t DaysSinceEpoch(int64_t year, int month, int day) {
  int64_t before = year - 1;
  // Counts the whole days of years 1 to year-1: 365 each plus one per leap year. For 1970 this is
  // 1969*365 + 492 - 19 + 4 = 719162, the constant below, so 1970-01-01 yields 0.
  int64_t days_before_year =
      365 * before + FloorDivide(before, 4) - FloorDivide(before, 100) + FloorDivide(before, 400);
  constexpr int64_t kDaysBefore1970 = 719162;  // from 0001-01-01
  // month must be 1 to 12 to index the table; every caller here checks FieldsInRange first.
  int64_t day_of_year =
      kDaysBeforeMonth[month - 1] + (month > 2 && IsLeapYear(year) ? 1 : 0) + day - 1;
  return days_before_year - kDaysBefore1970 + day_of_year;
}

// The inverse of DaysSinceEpoch, in 400-year cycles of 146,097 days counted
// from 0000-03-01, so the leap day falls at the end of each cycle year.
void CivilFromDays(int64_t days, int64_t& year, int& month, int& day) {
  // 719468 moves the count to start at 0000-03-01. Traced from 0, this gives era 4, day of era
  // 135080, year of era 369, day of year 306 and shifted month 10, which is 1970-01-01.
  days += 719468;
  int64_t era = FloorDivide(days, 146097);
  int64_t day_of_era = days - era * 146097;
  // The subtractions remove the era's leap days so that one division by 365 gives the year; the
  // /146096 term covers the era's last day.
  int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Months run from March (0) to February (11), and every five months, such as March to July, span
  // 153 days.
  int64_t shifted_month = (5 * day_of_year + 2) / 153;
  day = static_cast<int>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  month = static_cast<int>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  // January and February belong to the next civil year, because this year starts in March.
  year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
}

// 0 for Sunday; 1970-01-01 was a Thursday.
int DayOfWeek(int64_t days_since_epoch) {
  // Equals (days + 4) mod 7, kept non-negative: day 0 gives 4 (Thursday) and day -1 gives 3.
  return static_cast<int>(days_since_epoch - 7 * FloorDivide(days_since_epoch + 4, 7) + 4);
}

bool FieldsInRange(const TMV_DateTime& date) {
  // The day is checked only against 31, not against its month's length.
  return date.year >= 1901 && date.year <= 2262 && date.month >= 1 && date.month <= 12 &&
         date.day >= 1 && date.day <= 31 && date.hours >= 0 && date.hours <= 23 &&
         date.minutes >= 0 && date.minutes <= 59 && date.seconds >= 0 && date.seconds <= 59 &&
         date.nanoseconds >= 0 && date.nanoseconds <= 999999999 && date.timezone_offset >= -720 &&
         date.timezone_offset <= 720;
}

// A cursor over a date text; every Read moves past what it matched.
class Scanner {
 public:
  explicit Scanner(const char* text) : m_next(text) {}

  bool AtEnd() const { return *m_next == '\0'; }
  char Peek() const { return *m_next; }

  bool ReadChar(char expected) {
    if (*m_next != expected) return false;
    ++m_next;
    return true;
  }

  // Exactly count digits.
  bool ReadDigits(int count, int32_t& value) {
    // value is written even on a failed read, but the cursor moves only once every digit matched.
    // A failed read therefore leaves the position as it was, and the loop meets the terminating
    // NUL before it can pass it.
    value = 0;
    for (int i = 0; i < count; ++i) {
      if (m_next[i] < '0' || m_next[i] > '9') return false;
      value = value * 10 + (m_next[i] - '0');
    }
    m_next += count;
    return true;
  }

  // From min to max digits; returns how many were read (0 on a mismatch).
  int ReadDigitRun(int min, int max, int32_t& value) {
    value = 0;
    int count = 0;
    // Stops at max digits even if more follow: with max 2, "123" reads 12 and leaves the 3.
    while (count < max && m_next[count] >= '0' && m_next[count] <= '9') {
      value = value * 10 + (m_next[count] - '0');
      ++count;
    }
    // Too few digits leave the cursor in place.
    if (count < min) return 0;
    m_next += count;
    return count;
  }

  // The index of the first name that follows, or -1.
  int ReadName(const char* const* names, int count) {
    for (int i = 0; i < count; ++i) {
      // Names are tried in order and the first prefix match wins; nothing is required after it.
      size_t length = strlen(names[i]);
      if (strncmp(m_next, names[i], length) == 0) {
        m_next += length;
        return i;
      }
    }
    return -1;
  }

  // A day name must be the whole word, so "Sunday" is not "Sun" followed by
  // garbage.
  int ReadWord(const char* const* names, int count) {
    const char* start = m_next;
    int index = ReadName(names, count);
    // A letter right after the name undoes the read. With the short names, "Sunday" matches "Sun"
    // and is rejected here.
    if (index >= 0 && ((*m_next >= 'a' && *m_next <= 'z') || (*m_next >= 'A' && *m_next <= 'Z'))) {
      m_next = start;
      return -1;
    }
    return index;
  }

  bool ReadTime(TMV_DateTime& date) {
    return ReadDigits(2, date.hours) && ReadChar(':') && ReadDigits(2, date.minutes) &&
           ReadChar(':') && ReadDigits(2, date.seconds);
  }

 private:
  const char* m_next;
};

// The zones of the RFC forms, in minutes east of UTC. Single military
// letters: A to I are -1 to -9 hours, K to M -10 to -12, N to Y +1 to +12.
TMV_Result ReadRfcZone(Scanner& scanner, int32_t& offset) {
  static const struct {
    const char* name;
    int32_t offset;
  } kNamedZones[] = {{"GMT", 0},    {"UT", 0},     {"Z", 0},      {"EDT", -240},
                     {"EST", -300}, {"CDT", -300}, {"CST", -360}, {"MDT", -360},
                     {"MST", -420}, {"PDT", -420}, {"PST", -480}};
  char sign = scanner.Peek();
  if (sign == '+' || sign == '-') {
    scanner.ReadChar(sign);
    int32_t value;
    // Reads four digits, hhmm, that must end the text: "-0500" gives 500, then 5*60 + 0 = 300,
    // negated to -300. The hours are not limited here; FromString's range check later rejects
    // offsets beyond 720.
    if (!scanner.ReadDigits(4, value) || !scanner.AtEnd()) return TMV_ERROR_INVALID_SYNTAX;
    if (value % 100 > 59) return TMV_ERROR_OUT_OF_RANGE;
    offset = (value / 100) * 60 + value % 100;
    if (sign == '-') offset = -offset;
    return TMV_SUCCESS;
  }
  for (const auto& zone : kNamedZones) {
    // Each name is tried on a copy of the cursor, so a partial match such as "UT" in "UTC" leaves
    // the real cursor for the next try and for the letter zones.
    Scanner attempt = scanner;
    if (attempt.ReadName(&zone.name, 1) == 0 && attempt.AtEnd()) {
      offset = zone.offset;
      return TMV_SUCCESS;
    }
  }
  if (scanner.AtEnd()) return TMV_ERROR_INVALID_SYNTAX;
  // A single letter that must end the text, and J is not accepted. E gives -60 * 5 = -300; Z was
  // already matched by the table.
  char letter = scanner.Peek();
  scanner.ReadChar(letter);
  if (!scanner.AtEnd()) return TMV_ERROR_INVALID_SYNTAX;
  if (letter >= 'A' && letter <= 'I') {
    offset = -60 * (letter - 'A' + 1);
  } else if (letter >= 'K' && letter <= 'M') {
    offset = -60 * (letter - 'K' + 10);
  } else if (letter >= 'N' && letter <= 'Y') {
    offset = 60 * (letter - 'N' + 1);
  } else {
    return TMV_ERROR_INVALID_SYNTAX;
  }
  return TMV_SUCCESS;
}

// "Sun Nov  6 08:49:37 1994": exactly 24 characters; a one-digit day may be
// padded with a space.
TMV_Result ParseAnsi(const char* text, TMV_DateTime& date, int& day_name) {
  // A fixed length: a padded one-digit day and a two-digit day both give 24 characters.
  if (strlen(text) != 24) return TMV_ERROR_INVALID_SYNTAX;
  Scanner scanner(text);
  // No zone is read, so timezone_offset keeps the scratch object's 0.
  day_name = scanner.ReadName(kShortDayNames, 7);
  if (day_name < 0 || !scanner.ReadChar(' ')) return TMV_ERROR_INVALID_SYNTAX;
  int month = scanner.ReadName(kMonthNames, 12);
  if (month < 0 || !scanner.ReadChar(' ')) return TMV_ERROR_INVALID_SYNTAX;
  date.month = month + 1;
  // Skips the pad space, if present, before the day's one or two digits.
  scanner.ReadChar(' ');
  if (scanner.ReadDigitRun(1, 2, date.day) == 0) return TMV_ERROR_INVALID_SYNTAX;
  if (!scanner.ReadChar(' ') || !scanner.ReadTime(date) || !scanner.ReadChar(' ') ||
      !scanner.ReadDigits(4, date.year) || !scanner.AtEnd()) {
    return TMV_ERROR_INVALID_SYNTAX;
  }
  return TMV_SUCCESS;
}

// "1994-11-06", or the date, "T", hh:mm, optionally ":ss" and a fraction of
// up to nine digits, then "Z" or a sign with hh:mm.
TMV_Result ParseW3c(const char* text, TMV_DateTime& date) {
  size_t length = strlen(text);
  // Ten characters is the date alone; a text with a time has at least 17, as "1994-11-06T08:49Z",
  // so lengths 11 to 16 fail early.
  if (length != 10 && length <= 16) return TMV_ERROR_INVALID_SYNTAX;
  Scanner scanner(text);
  if (!scanner.ReadDigits(4, date.year) || !scanner.ReadChar('-') ||
      !scanner.ReadDigits(2, date.month) || !scanner.ReadChar('-') ||
      !scanner.ReadDigits(2, date.day)) {
    return TMV_ERROR_INVALID_SYNTAX;
  }
  if (length == 10) return TMV_SUCCESS;
  if (!scanner.ReadChar('T') || !scanner.ReadDigits(2, date.hours) || !scanner.ReadChar(':') ||
      !scanner.ReadDigits(2, date.minutes)) {
    return TMV_ERROR_INVALID_SYNTAX;
  }
  // Seconds are optional; without them seconds and nanoseconds stay 0 from the scratch object.
  if (scanner.ReadChar(':')) {
    if (!scanner.ReadDigits(2, date.seconds)) return TMV_ERROR_INVALID_SYNTAX;
    if (scanner.ReadChar('.')) {
      int32_t fraction;
      int digits = scanner.ReadDigitRun(1, 9, fraction);
      if (digits == 0) return TMV_ERROR_INVALID_SYNTAX;
      // Scales the digits read to nanoseconds: ".5" reads 5 from one digit and becomes
      // 500,000,000.
      for (; digits < 9; ++digits) fraction *= 10;
      date.nanoseconds = fraction;
    }
  }
  if (scanner.ReadChar('Z')) {
    date.timezone_offset = 0;
  } else {
    char sign = scanner.Peek();
    if (sign != '+' && sign != '-') return TMV_ERROR_INVALID_SYNTAX;
    scanner.ReadChar(sign);
    int32_t zone_hours, zone_minutes;
    if (!scanner.ReadDigits(2, zone_hours) || !scanner.ReadChar(':') ||
        !scanner.ReadDigits(2, zone_minutes)) {
      return TMV_ERROR_INVALID_SYNTAX;
    }
    // Zone hours are not limited here; FromString's range check rejects offsets beyond 720.
    // "+05:30" gives 330.
    if (zone_minutes > 59) return TMV_ERROR_OUT_OF_RANGE;
    date.timezone_offset = zone_hours * 60 + zone_minutes;
    if (sign == '-') date.timezone_offset = -date.timezone_offset;
  }
  return scanner.AtEnd() ? TMV_SUCCESS : TMV_ERROR_INVALID_SYNTAX;
}

// "Sun, 06 Nov 1994 08:49:37 GMT" (RFC 1123) or
// "Sunday, 06-Nov-94 08:49:37 GMT" (RFC 1036).
TMV_Result ParseRfc(const char* text, bool rfc1036, TMV_DateTime& date, int& day_name) {
  Scanner scanner(text);
  char separator = rfc1036 ? '-' : ' ';
  // RFC 1036 uses full day names and dashes between day, month and year; RFC 1123 uses short names
  // and spaces.
  day_name = scanner.ReadWord(rfc1036 ? kFullDayNames : kShortDayNames, 7);
  if (day_name < 0 || !scanner.ReadChar(',') || !scanner.ReadChar(' ')) {
    return TMV_ERROR_INVALID_SYNTAX;
  }
  if (scanner.ReadDigitRun(1, 2, date.day) == 0 || !scanner.ReadChar(separator)) {
    return TMV_ERROR_INVALID_SYNTAX;
  }
  int month = scanner.ReadName(kMonthNames, 12);
  if (month < 0 || !scanner.ReadChar(separator)) return TMV_ERROR_INVALID_SYNTAX;
  date.month = month + 1;
  int year_digits = scanner.ReadDigitRun(2, 4, date.year);
  // Accepts two or four digits: "94" becomes 1994, a four-digit year is kept as is, and three
  // digits are rejected.
  if (year_digits == 3 || year_digits == 0) return TMV_ERROR_INVALID_SYNTAX;
  if (year_digits == 2) date.year += 1900;
  if (!scanner.ReadChar(' ') || !scanner.ReadTime(date) || !scanner.ReadChar(' ')) {
    return TMV_ERROR_INVALID_SYNTAX;
  }
  // The zone must end the text.
  return ReadRfcZone(scanner, date.timezone_offset);
}

}  // namespace

TMV_Result TMV_DateTime::FromTimeStamp(const TMV_TimeStamp& time, bool local) {
  int64_t total = time.ToNanoseconds();
  // Splits the time into whole seconds rounded down and a fraction in 0 to 999,999,999:
  // -500,000,000 ns gives second -1 and fraction 500,000,000.
  int64_t whole_seconds = FloorDivide(total, kNanosecondsPerSecond);
  int64_t fraction = total % kNanosecondsPerSecond;
  if (fraction < 0) fraction += kNanosecondsPerSecond;
  // The calendar range of the text forms begins where 32-bit seconds do.
  if (whole_seconds < INT32_MIN) return TMV_ERROR_OUT_OF_RANGE;
  int32_t offset = 0;
  if (local) {
    // The offset is looked up for the UTC second and added, so the fields show local wall time;
    // storing it lets ToTimeStamp subtract it again.
    TMV_Result result = TMV_System::GetLocalTimeZoneOffset(whole_seconds, offset);
    if (TMV_Failed(result)) return result;
    whole_seconds += 60 * static_cast<int64_t>(offset);
  }
  // Rounding the days down keeps second_of_day in 0 to 86399, also before 1970.
  int64_t days = FloorDivide(whole_seconds, kSecondsPerDay);
  int64_t second_of_day = whole_seconds - days * kSecondsPerDay;
  int64_t full_year;
  int civil_month, civil_day;
  CivilFromDays(days, full_year, civil_month, civil_day);
  // Fields are written only after every check, so a failure leaves the object unchanged. The year
  // fits 32 bits because 64-bit nanoseconds end in 2262.
  year = static_cast<int32_t>(full_year);
  month = civil_month;
  day = civil_day;
  hours = static_cast<int32_t>(second_of_day / 3600);
  minutes = static_cast<int32_t>(second_of_day / 60 % 60);
  seconds = static_cast<int32_t>(second_of_day % 60);
  nanoseconds = static_cast<int32_t>(fraction);
  timezone_offset = offset;
  return TMV_SUCCESS;
}

TMV_Result TMV_DateTime::ToTimeStamp(TMV_TimeStamp& time) const {
  time = TMV_TimeStamp();
  if (!FieldsInRange(*this)) return TMV_ERROR_OUT_OF_RANGE;
  // Subtracting the offset turns wall fields into UTC: 09:00 at offset +60 is 08:00 UTC. The range
  // check before it keeps hours*3600 and the other products small.
  int64_t whole_seconds = DaysSinceEpoch(year, month, day) * kSecondsPerDay + hours * 3600 +
                          minutes * 60 + seconds - static_cast<int64_t>(timezone_offset) * 60;
  int64_t total;
  // Late 2262 lies beyond 64 bits of nanoseconds.
  if (__builtin_mul_overflow(whole_seconds, kNanosecondsPerSecond, &total) ||
      __builtin_add_overflow(total, static_cast<int64_t>(nanoseconds), &total)) {
    return TMV_ERROR_OUT_OF_RANGE;
  }
  time = TMV_TimeStamp::FromNanoseconds(total);
  return TMV_SUCCESS;
}

TMV_Result TMV_DateTime::ChangeTimeZone(int32_t offset_minutes) {
  if (offset_minutes < -720 || offset_minutes > 720) return TMV_ERROR_OUT_OF_RANGE;
  TMV_TimeStamp time;
  // Goes through the UTC time stamp, adds the new offset, and reads the fields back as UTC, which
  // gives the new zone's wall time: 23:30 at offset 0, moved to +60, becomes 00:30 of the next
  // day.
  TMV_Result result = ToTimeStamp(time);
  if (TMV_Failed(result)) return result;
  int64_t shifted;
  if (__builtin_add_overflow(time.ToNanoseconds(),
                             static_cast<int64_t>(offset_minutes) * 60 * kNanosecondsPerSecond,
                             &shifted)) {
    return TMV_ERROR_OUT_OF_RANGE;
  }
  TMV_DateTime moved;
  // Builds into a separate object, so *this is untouched when the shifted time falls outside
  // FromTimeStamp's range.
  result = moved.FromTimeStamp(TMV_TimeStamp::FromNanoseconds(shifted), false);
  if (TMV_Failed(result)) return result;
  moved.timezone_offset = offset_minutes;
  *this = moved;
  return TMV_SUCCESS;
}

TMV_String TMV_DateTime::ToString(int format, int flags) const {
  // The range check also keeps the month and day-of-week indexes inside the name tables.
  if (!FieldsInRange(*this)) return TMV_String();
  int day_of_week = DayOfWeek(DaysSinceEpoch(year, month, day));
  const char* day_name = kShortDayNames[day_of_week];
  const char* month_name = kMonthNames[month - 1];
  // The offset is printed as a sign and a magnitude: -300 gives '-' and 300, written as 05 hours
  // and 00 minutes.
  int zone = timezone_offset < 0 ? -timezone_offset : timezone_offset;
  char zone_sign = timezone_offset < 0 ? '-' : '+';
  char text[96];
  switch (format) {
    case FORMAT_ANSI:
      // %3d pads a one-digit day to "  6" right after the month, giving the fixed 24 characters
      // that ParseAnsi expects.
      snprintf(text, sizeof(text), "%.3s %.3s%3d %.2d:%.2d:%.2d %d", day_name, month_name, day,
               hours, minutes, seconds, year);
      break;
    case FORMAT_W3C: {
      int length = snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day,
                            hours, minutes, seconds);
      if (flags & FLAG_W3C_FRACTION) {
        if (flags & FLAG_W3C_NANOSECONDS) {
          length += snprintf(text + length, sizeof(text) - length, ".%09d", nanoseconds);
        } else {
          // Three digits truncate to milliseconds: 123,456,789 ns writes ".123".
          length += snprintf(text + length, sizeof(text) - length, ".%03d", nanoseconds / 1000000);
        }
      }
      // Offset 0 is written as Z, not +00:00.
      if (timezone_offset == 0) {
        snprintf(text + length, sizeof(text) - length, "Z");
      } else {
        snprintf(text + length, sizeof(text) - length, "%c%02d:%02d", zone_sign, zone / 60,
                 zone % 60);
      }
      break;
    }
    case FORMAT_RFC_1123:
    case FORMAT_RFC_1036: {
      int length;
      if (format == FORMAT_RFC_1123) {
        length = snprintf(text, sizeof(text), "%s, %02d %s %04d %02d:%02d:%02d", day_name, day,
                          month_name, year, hours, minutes, seconds);
      } else {
        // Writes only the last two digits of the year: 1994 writes 94.
        length = snprintf(text, sizeof(text), "%s, %02d-%s-%02d %02d:%02d:%02d",
                          kFullDayNames[day_of_week], day, month_name, year % 100, hours, minutes,
                          seconds);
      }
      if (timezone_offset == 0) {
        snprintf(text + length, sizeof(text) - length, " GMT");
      } else {
        snprintf(text + length, sizeof(text) - length, " %c%02d%02d", zone_sign, zone / 60,
                 zone % 60);
      }
      break;
    }
    default:
      return TMV_String();
  }
  return TMV_String(text);
}

TMV_Result TMV_DateTime::FromString(const char* text, int format) {
  if (text == nullptr || *text == '\0') return TMV_ERROR_INVALID_PARAMETERS;
  TMV_DateTime parsed;
  // Every parser that succeeds has written year, month and day; the remaining fields keep their
  // defaults of 0.
  parsed.year = parsed.month = parsed.day = 0;
  int day_name = -1;
  TMV_Result result;
  switch (format) {
    case FORMAT_ANSI:
      result = ParseAnsi(text, parsed, day_name);
      break;
    case FORMAT_W3C:
      result = ParseW3c(text, parsed);
      break;
    case FORMAT_RFC_1123:
    case FORMAT_RFC_1036:
      result = ParseRfc(text, format == FORMAT_RFC_1036, parsed, day_name);
      break;
    default:
      return TMV_ERROR_INVALID_PARAMETERS;
  }
  if (TMV_Failed(result)) return result;
  // The range check comes first because the day-name check indexes kDaysBeforeMonth by month.
  if (!FieldsInRange(parsed)) return TMV_ERROR_OUT_OF_RANGE;
  // Only the ANSI and RFC texts carry a day name; the W3C parser leaves day_name at -1, so the
  // check is skipped.
  if (day_name >= 0 &&
      day_name != DayOfWeek(DaysSinceEpoch(parsed.year, parsed.month, parsed.day))) {
    return TMV_ERROR_INVALID_PARAMETERS;
  }
  *this = parsed;
  return TMV_SUCCESS;
}
