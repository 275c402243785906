/*
 * Checks TMV_TimeStamp, a signed 64-bit count of nanoseconds, through its conversions, arithmetic
 * and limits. Conversions from seconds and the coarser units truncate toward zero and saturate at
 * the int64_t ends instead of wrapping, and sums and differences saturate the same way. The
 * static_assert lines prove that some constructors and conversions are constexpr.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "runtime/system/TMV_TimeStamp.h"

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(TimeStamp, seconds_convert_to_nanoseconds_truncating_toward_zero) {
  struct Row {
    int line;
    double seconds;
    int64_t nanoseconds;
  } rows[] = {
      {__LINE__, 2.5, 2500000000}, {__LINE__, 0.1, 100000000},  {__LINE__, -0.5, -500000000},
      {__LINE__, 1e-10, 0},        {__LINE__, -1e-10, 0},       {__LINE__, 1e300, kMax},
      {__LINE__, -1e300, kMin},    {__LINE__, std::nan(""), 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    // 2.5 s becomes 2,500,000,000 ns. 1e-10 s is a tenth of a nanosecond and truncates to 0 with
    // either sign. NaN maps to 0, and ±1e300 clamp to the int64_t ends.
    EXPECT_EQ(row.nanoseconds, TMV_TimeStamp(row.seconds).ToNanoseconds());
  }
}

TEST(TimeStamp, unit_constructors_and_conversions_agree) {
  EXPECT_EQ(1500000000, TMV_TimeStamp::FromMilliseconds(1500).ToNanoseconds());
  EXPECT_EQ(7000, TMV_TimeStamp::FromMicroseconds(7).ToNanoseconds());
  EXPECT_EQ(1800000000000, TMV_TimeStamp::FromSeconds(1800).ToNanoseconds());
  static_assert(TMV_TimeStamp::FromNanoseconds(1500999999).ToMilliseconds() == 1500);
  // -1,999,999 ns is -1.999999 ms, which truncates toward zero to -1 rather than rounding down to
  // -2.
  static_assert(TMV_TimeStamp::FromNanoseconds(-1999999).ToMilliseconds() == -1);
  EXPECT_DOUBLE_EQ(2.5, TMV_TimeStamp::FromMilliseconds(2500).ToSeconds());
}

TEST(TimeStamp, unit_constructors_saturate_instead_of_wrapping) {
  // kMax/10 seconds times 1e9 overflows int64_t by far, so the count clamps to kMax. In the same
  // way, kMin/10 milliseconds clamps to kMin.
  EXPECT_EQ(kMax, TMV_TimeStamp::FromSeconds(kMax / 10).ToNanoseconds());
  EXPECT_EQ(kMin, TMV_TimeStamp::FromMilliseconds(kMin / 10).ToNanoseconds());
  EXPECT_EQ(kMax, TMV_TimeStamp::FromMicroseconds(kMax).ToNanoseconds());
}

TEST(TimeStamp, arithmetic_and_comparison_work_on_the_count) {
  TMV_TimeStamp a = TMV_TimeStamp::FromMilliseconds(300);
  TMV_TimeStamp b = TMV_TimeStamp::FromMilliseconds(200);
  EXPECT_EQ(TMV_TimeStamp::FromMilliseconds(500), a + b);
  EXPECT_EQ(TMV_TimeStamp::FromMilliseconds(-100), b - a);
  a += b;
  EXPECT_EQ(500, a.ToMilliseconds());
  a -= b;
  EXPECT_EQ(300, a.ToMilliseconds());
  EXPECT_TRUE(b < a);
  EXPECT_TRUE(b <= a);
  EXPECT_TRUE(a > b);
  EXPECT_TRUE(a >= a);
  EXPECT_TRUE(a != b);
  static_assert(TMV_TimeStamp().ToNanoseconds() == 0);
}

TEST(TimeStamp, sums_and_differences_saturate_at_the_ends_of_the_range) {
  TMV_TimeStamp top = TMV_TimeStamp::FromNanoseconds(kMax - 5);
  EXPECT_EQ(kMax, (top + TMV_TimeStamp::FromNanoseconds(10)).ToNanoseconds());
  // kMax - 5 minus kMin is far past the top of the range, so the result clamps at kMax. Negating
  // kMin on the way must not wrap it.
  EXPECT_EQ(kMax, (top - TMV_TimeStamp::FromNanoseconds(kMin)).ToNanoseconds());
  TMV_TimeStamp bottom = TMV_TimeStamp::FromNanoseconds(kMin + 5);
  EXPECT_EQ(kMin, (bottom - TMV_TimeStamp::FromNanoseconds(10)).ToNanoseconds());
  EXPECT_EQ(kMin, (bottom + TMV_TimeStamp::FromNanoseconds(kMin)).ToNanoseconds());
}

}  // namespace
