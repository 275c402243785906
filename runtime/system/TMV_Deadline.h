// A point on the monotonic clock after which a wait gives up, or never.
// Every interval, deadline, time-out, moderation and lease computation uses
// it, so that a step of the wall clock (an NTP correction, a user setting
// the date) neither stops a timer nor fires it early.
//
// A value type: distinct objects may be used on any threads.
#pragma once

#include <cstdint>

#include "runtime/system/TMV_TimeStamp.h"

class TMV_Deadline {
 public:
  // Never: the default, so an unset deadline waits without limit.
  TMV_Deadline() : m_time(TMV_TimeStamp::FromNanoseconds(INT64_MAX)) {}

  static TMV_Deadline Never() { return TMV_Deadline(); }
  // Now + timeout in milliseconds; -1 (the system's "no limit") is never and
  // 0 has passed already. Far time-outs saturate instead of wrapping.
  static TMV_Deadline AfterMilliseconds(int64_t timeout_ms);
  // Now + interval; a negative interval has passed already.
  static TMV_Deadline After(TMV_TimeStamp interval);
  // A point read earlier from TMV_System::GetMonotonicTimeStamp, or from Now.
  static TMV_Deadline At(TMV_TimeStamp monotonic_time) { return TMV_Deadline(monotonic_time); }
  // The monotonic clock now, as deadlines read it: for stamps that are
  // later compared with a deadline's time or turned into one with At.
  static TMV_TimeStamp Now();

  bool IsNever() const { return m_time.ToNanoseconds() == INT64_MAX; }
  // The monotonic point; the largest time stamp for never.
  TMV_TimeStamp GetTime() const { return m_time; }

  bool HasPassed() const;
  // The time left, 0 once passed; the largest time stamp for never.
  TMV_TimeStamp GetRemaining() const;
  // The time left in milliseconds for the system's 32-bit time-outs: rounded
  // up, so a wait on it never ends before the deadline; 0 once passed; -1
  // for never; at most INT32_MAX.
  int32_t GetRemainingMilliseconds() const;

 private:
  explicit TMV_Deadline(TMV_TimeStamp time) : m_time(time) {}

  TMV_TimeStamp m_time;
};
