/*
 * Checks TMV_Deadline against the monotonic clock from TMV_System. The cases covered are the never
 * deadline (default, Never, or -1 ms), deadlines that have already passed, counting down, rounding
 * up, and saturation for far timeouts. MonotonicNow brackets each construction with two clock
 * reads, so a deadline's time can be bounded without a fixed clock.
 */
#include <gtest/gtest.h>

#include "runtime/system/TMV_Deadline.h"
#include "runtime/system/TMV_System.h"

namespace {

// A failed clock read is reported as a non-fatal failure, and the stamp is still returned.
TMV_TimeStamp MonotonicNow() {
  TMV_TimeStamp now;
  EXPECT_EQ(TMV_SUCCESS, TMV_System::GetMonotonicTimeStamp(now));
  return now;
}

TEST(Deadline, minus_one_millisecond_and_the_default_are_never) {
  for (const TMV_Deadline& deadline :
       {TMV_Deadline(), TMV_Deadline::Never(), TMV_Deadline::AfterMilliseconds(-1)}) {
    EXPECT_TRUE(deadline.IsNever());
    EXPECT_FALSE(deadline.HasPassed());
    EXPECT_EQ(-1, deadline.GetRemainingMilliseconds());
  }
}

TEST(Deadline, zero_has_passed_at_once) {
  TMV_Deadline deadline = TMV_Deadline::AfterMilliseconds(0);
  EXPECT_FALSE(deadline.IsNever());
  EXPECT_TRUE(deadline.HasPassed());
  EXPECT_EQ(0, deadline.GetRemainingMilliseconds());
  EXPECT_EQ(0, deadline.GetRemaining().ToNanoseconds());
  EXPECT_TRUE(TMV_Deadline::AfterMilliseconds(-5).HasPassed());
}

TEST(Deadline, remaining_time_counts_down_from_the_timeout_on_the_monotonic_clock) {
  TMV_TimeStamp before = MonotonicNow();
  TMV_Deadline deadline = TMV_Deadline::AfterMilliseconds(60000);
  TMV_TimeStamp after = MonotonicNow();
  // Reads taken before and after the call bound the deadline between before + 60 s and after + 60
  // s.
  EXPECT_GE(deadline.GetTime(), before + TMV_TimeStamp::FromMilliseconds(60000));
  EXPECT_LE(deadline.GetTime(), after + TMV_TimeStamp::FromMilliseconds(60000));
  int32_t remaining = deadline.GetRemainingMilliseconds();
  EXPECT_LE(remaining, 60000);
  EXPECT_GT(remaining, 0);
  EXPECT_FALSE(deadline.HasPassed());
}

TEST(Deadline, now_is_the_monotonic_clock_a_deadline_of_no_time_has_passed) {
  TMV_TimeStamp before = MonotonicNow();
  TMV_TimeStamp now = TMV_Deadline::Now();
  TMV_TimeStamp after = MonotonicNow();
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
  EXPECT_TRUE(TMV_Deadline::At(now).HasPassed());
}

TEST(Deadline, remaining_milliseconds_round_up_so_a_wait_never_ends_early) {
  // 1 ns ahead of a point far in the future: whole milliseconds would round
  // a fraction down to an early wake-up.
  TMV_Deadline deadline =
      TMV_Deadline::At(MonotonicNow() + TMV_TimeStamp::FromNanoseconds(3600000000001));
  int32_t remaining = deadline.GetRemainingMilliseconds();
  // 3600000000001 ns is 3600000 ms plus 1 ns, so rounding up gives 3600001 at creation. The lower
  // bound only leaves room for a slow run.
  EXPECT_GT(remaining, 3599000);
  EXPECT_LE(remaining, 3600001);
}

TEST(Deadline, far_timeouts_saturate_and_cap_the_milliseconds) {
  TMV_Deadline far = TMV_Deadline::After(TMV_TimeStamp::FromSeconds(100LL * 365 * 86400));
  EXPECT_FALSE(far.HasPassed());
  EXPECT_EQ(INT32_MAX, far.GetRemainingMilliseconds());
  TMV_Deadline huge = TMV_Deadline::AfterMilliseconds(INT64_MAX);
  EXPECT_FALSE(huge.HasPassed());
  EXPECT_GT(huge.GetRemaining(), TMV_TimeStamp::FromSeconds(100LL * 365 * 86400));
}

}  // namespace
