// A signed 64-bit count of nanoseconds, for points in time and intervals
// alike. Which clock a point counts on is the caller's knowledge: wall-clock
// points (TMV_System::GetCurrentTimeStamp) count from 1970-01-01 00:00:00
// UTC and serve dates only; monotonic points
// (TMV_System::GetMonotonicTimeStamp) count from an arbitrary origin and
// serve every interval, deadline and time-out. Never mix the two.
//
// A value type: distinct objects may be used on any threads.
#pragma once

#include <cstdint>

class TMV_TimeStamp {
 public:
  constexpr TMV_TimeStamp() : m_nanoseconds(0) {}

  // seconds x 1e9, truncated toward zero (0.1 gives 100,000,000 ns). NaN
  // gives 0 and values beyond the 64-bit range the nearest end of it.
  explicit TMV_TimeStamp(double seconds);

  static constexpr TMV_TimeStamp FromNanoseconds(int64_t nanoseconds) {
    return TMV_TimeStamp(nanoseconds, 0);
  }
  // These saturate at the ends of the 64-bit range instead of wrapping.
  static TMV_TimeStamp FromMicroseconds(int64_t microseconds);
  static TMV_TimeStamp FromMilliseconds(int64_t milliseconds);
  static TMV_TimeStamp FromSeconds(int64_t seconds);

  constexpr int64_t ToNanoseconds() const { return m_nanoseconds; }
  // Truncated toward zero.
  constexpr int64_t ToMilliseconds() const { return m_nanoseconds / 1000000; }
  constexpr double ToSeconds() const { return static_cast<double>(m_nanoseconds) / 1e9; }

  // Sums and differences saturate at the ends of the 64-bit range (about 292
  // years either side), so a far deadline stays far instead of wrapping into
  // the past.
  TMV_TimeStamp& operator+=(const TMV_TimeStamp& other);
  TMV_TimeStamp& operator-=(const TMV_TimeStamp& other);
  TMV_TimeStamp operator+(const TMV_TimeStamp& other) const {
    TMV_TimeStamp sum(*this);
    return sum += other;
  }
  TMV_TimeStamp operator-(const TMV_TimeStamp& other) const {
    TMV_TimeStamp difference(*this);
    return difference -= other;
  }

  constexpr bool operator==(const TMV_TimeStamp& other) const {
    return m_nanoseconds == other.m_nanoseconds;
  }
  constexpr bool operator!=(const TMV_TimeStamp& other) const {
    return m_nanoseconds != other.m_nanoseconds;
  }
  constexpr bool operator<(const TMV_TimeStamp& other) const {
    return m_nanoseconds < other.m_nanoseconds;
  }
  constexpr bool operator<=(const TMV_TimeStamp& other) const {
    return m_nanoseconds <= other.m_nanoseconds;
  }
  constexpr bool operator>(const TMV_TimeStamp& other) const {
    return m_nanoseconds > other.m_nanoseconds;
  }
  constexpr bool operator>=(const TMV_TimeStamp& other) const {
    return m_nanoseconds >= other.m_nanoseconds;
  }

 private:
  constexpr TMV_TimeStamp(int64_t nanoseconds, int) : m_nanoseconds(nanoseconds) {}

  int64_t m_nanoseconds;
};
