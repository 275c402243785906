/*
 * Turns seconds and other units into nanosecond counts, and adds and subtracts them, clamping at
 * the ends of the int64_t range instead of wrapping. The unit factories multiply through
 * SaturatingProduct, and the compound operators use the compiler's overflow builtins.
 */
#include "runtime/system/TMV_TimeStamp.h"

#include <limits>

namespace {

int64_t SaturatingProduct(int64_t value, int64_t factor) {
  int64_t product;
  if (!__builtin_mul_overflow(value, factor, &product)) return product;
  // When the signs differ, the true product is negative, so it clamps low; for example
  // FromSeconds(10^10) needs 10^19 ns and gets max.
  return (value < 0) != (factor < 0) ? std::numeric_limits<int64_t>::min()
                                     : std::numeric_limits<int64_t>::max();
}

}  // namespace

TMV_TimeStamp::TMV_TimeStamp(double seconds) : m_nanoseconds(0) {
  double nanoseconds = seconds * 1e9;
  // 2^63 is exactly representable; converting anything at or beyond it (or
  // NaN) to int64_t would be undefined.
  constexpr double kLimit = 9223372036854775808.0;
  // Only NaN compares unequal to itself.
  if (nanoseconds != nanoseconds) {
    m_nanoseconds = 0;
  } else if (nanoseconds >= kLimit) {
    m_nanoseconds = std::numeric_limits<int64_t>::max();
  } else if (nanoseconds <= -kLimit) {
    m_nanoseconds = std::numeric_limits<int64_t>::min();
  } else {
    // The cast truncates toward zero, so 1.5e-9 seconds gives 1.
    m_nanoseconds = static_cast<int64_t>(nanoseconds);
  }
}

TMV_TimeStamp TMV_TimeStamp::FromMicroseconds(int64_t microseconds) {
  return FromNanoseconds(SaturatingProduct(microseconds, 1000));
}

TMV_TimeStamp TMV_TimeStamp::FromMilliseconds(int64_t milliseconds) {
  return FromNanoseconds(SaturatingProduct(milliseconds, 1000000));
}

TMV_TimeStamp TMV_TimeStamp::FromSeconds(int64_t seconds) {
  return FromNanoseconds(SaturatingProduct(seconds, 1000000000));
}

TMV_TimeStamp& TMV_TimeStamp::operator+=(const TMV_TimeStamp& other) {
  if (__builtin_add_overflow(m_nanoseconds, other.m_nanoseconds, &m_nanoseconds)) {
    // A sum can overflow only when both operands share a sign, so other's sign tells which end to
    // clamp to.
    m_nanoseconds = other.m_nanoseconds < 0 ? std::numeric_limits<int64_t>::min()
                                            : std::numeric_limits<int64_t>::max();
  }
  return *this;
}

TMV_TimeStamp& TMV_TimeStamp::operator-=(const TMV_TimeStamp& other) {
  if (__builtin_sub_overflow(m_nanoseconds, other.m_nanoseconds, &m_nanoseconds)) {
    // Subtracting a negative overflows upward, and subtracting a positive overflows downward; min
    // minus 1 ns stays min.
    m_nanoseconds = other.m_nanoseconds < 0 ? std::numeric_limits<int64_t>::max()
                                            : std::numeric_limits<int64_t>::min();
  }
  return *this;
}
