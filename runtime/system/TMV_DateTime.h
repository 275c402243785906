// A calendar date and time with its offset from UTC, converted to and from
// wall-clock time stamps and date texts. The calendar is the proleptic
// Gregorian one. A value type with no shared state: distinct objects may be
// used on any threads.
#pragma once

#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/system/TMV_TimeStamp.h"
#include "runtime/text/TMV_String.h"

class TMV_DateTime {
 public:
  // Text forms of ToString and FromString.
  enum Format : int {
    FORMAT_ANSI = 0,      // Sun Nov  6 08:49:37 1994 (asctime; no zone)
    FORMAT_W3C = 1,       // 1994-11-06T08:49:37Z (ISO 8601)
    FORMAT_RFC_1123 = 2,  // Sun, 06 Nov 1994 08:49:37 GMT (HTTP and SSDP dates)
    FORMAT_RFC_1036 = 3,  // Sunday, 06-Nov-94 08:49:37 GMT
  };
  // Flags of the W3C form.
  enum Flags : int {
    FLAG_W3C_FRACTION = 1,     // write a fraction of the second
    FLAG_W3C_NANOSECONDS = 2,  // the fraction in nine digits, else three
  };

  // 1970-01-01 00:00:00.000000000 UTC.
  TMV_DateTime() = default;

  // Fills the fields from a wall-clock time stamp; times before 1970 count
  // down from the next whole second, so -0.5 s is 1969-12-31 23:59:59.5.
  // local: the fields and offset are those of the local time zone at that
  // time, else UTC. TMV_ERROR_OUT_OF_RANGE, fields unchanged, for times
  // before 1901-12-13 20:45:52 UTC.
  TMV_Result FromTimeStamp(const TMV_TimeStamp& time, bool local = false);

  // The wall-clock time stamp of the fields, the offset taken away (an
  // offset of +60 means the fields are one hour ahead of UTC). The time
  // becomes 0 first; TMV_ERROR_OUT_OF_RANGE when a field is outside the
  // ranges below or the time does not fit 64 bits of nanoseconds (after
  // 2262-04-11 23:47:16 UTC). A day of 31 in a 30-day month is not checked.
  TMV_Result ToTimeStamp(TMV_TimeStamp& time) const;

  // Moves the fields to the same moment in another zone (minutes east of
  // UTC, -720 to 720; TMV_ERROR_OUT_OF_RANGE otherwise).
  TMV_Result ChangeTimeZone(int32_t offset_minutes);

  // The date in one of the forms above; the empty text for an unknown format
  // or a field outside its range. The zone of the RFC forms is " GMT" for
  // offset 0, else a sign and four digits (" -0500").
  TMV_String ToString(int format, int flags = 0) const;

  // Parses a text of the given form into the fields (left unchanged on
  // failure): TMV_ERROR_INVALID_PARAMETERS for a null or empty text, an
  // unknown format or a day name that does not match the date;
  // TMV_ERROR_INVALID_SYNTAX for a text not of the form;
  // TMV_ERROR_OUT_OF_RANGE for a field outside its range. A two-digit year
  // gets 1900 added.
  TMV_Result FromString(const char* text, int format);

  int32_t year = 1970;          // 1901 to 2262
  int32_t month = 1;            // 1 to 12
  int32_t day = 1;              // 1 to 31
  int32_t hours = 0;            // 0 to 23
  int32_t minutes = 0;          // 0 to 59
  int32_t seconds = 0;          // 0 to 59
  int32_t nanoseconds = 0;      // 0 to 999,999,999
  int32_t timezone_offset = 0;  // -720 to 720 minutes east of UTC
};
