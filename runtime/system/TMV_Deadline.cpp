#include "runtime/system/TMV_Deadline.h"

#include "runtime/system/TMV_System.h"

namespace {

// The monotonic clock exists on every Linux kernel; clock_gettime fails only
// for an unknown clock or a bad pointer, neither of which can happen here, so
// the result carries no failure worth passing on.
TMV_TimeStamp MonotonicNow() {
  TMV_TimeStamp now;
  (void)TMV_System::GetMonotonicTimeStamp(now);
  return now;
}

}  // namespace

TMV_TimeStamp TMV_Deadline::Now() { return MonotonicNow(); }

TMV_Deadline TMV_Deadline::AfterMilliseconds(int64_t timeout_ms) {
  if (timeout_ms == -1) return Never();
  return After(TMV_TimeStamp::FromMilliseconds(timeout_ms));
}

TMV_Deadline TMV_Deadline::After(TMV_TimeStamp interval) {
  return TMV_Deadline(MonotonicNow() + interval);
}

bool TMV_Deadline::HasPassed() const { return !IsNever() && MonotonicNow() >= m_time; }

TMV_TimeStamp TMV_Deadline::GetRemaining() const {
  if (IsNever()) return m_time;
  TMV_TimeStamp remaining = m_time - MonotonicNow();
  return remaining.ToNanoseconds() > 0 ? remaining : TMV_TimeStamp();
}

int32_t TMV_Deadline::GetRemainingMilliseconds() const {
  if (IsNever()) return -1;
  int64_t nanoseconds = GetRemaining().ToNanoseconds();
  int64_t milliseconds = nanoseconds / 1000000 + (nanoseconds % 1000000 != 0 ? 1 : 0);
  return milliseconds > INT32_MAX ? INT32_MAX : static_cast<int32_t>(milliseconds);
}
