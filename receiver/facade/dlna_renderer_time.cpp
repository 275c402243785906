// The facade's time texts: the position and duration texts the application
// and the controllers' Seek targets use, in milliseconds.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "receiver/facade/dlna_renderer.h"

namespace {

// Above this a time is kept at it: more than 31 years, far past any media,
// and small enough that hours, minutes and seconds stay exact in a double.
constexpr double kMaxMilliseconds = 1e12;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One whole number as a conversion of "%lld" reads it: blanks, an optional
// sign, at least one digit. The magnitude saturates instead of overflowing;
// any value that large is clamped by the caller anyway.
bool ReadWhole(const char*& p, double& value) {
  const char* q = p;
  while (IsBlank(*q)) ++q;
  bool negative = false;
  if (*q == '+' || *q == '-') negative = *q++ == '-';
  if (!IsDigit(*q)) return false;
  double magnitude = 0;
  for (; IsDigit(*q); ++q) {
    if (magnitude < kMaxMilliseconds * 10) magnitude = magnitude * 10 + (*q - '0');
  }
  value = negative ? -magnitude : magnitude;
  p = q;
  return true;
}

// The fields "H:M:S" reads, as "%lld:%lld:%lf" would count them.
int ReadFields(const char* text, double& hours, double& minutes, double& seconds) {
  const char* p = text;
  if (!ReadWhole(p, hours)) return 0;
  if (*p++ != ':') return 1;
  if (!ReadWhole(p, minutes)) return 1;
  if (*p++ != ':') return 2;
  char* end = nullptr;
  seconds = std::strtod(p, &end);
  return end == p ? 2 : 3;
}

// NaN and negatives give 0, anything above the limit the limit.
int64_t Clamp(double milliseconds) {
  if (!(milliseconds > 0)) return 0;
  if (milliseconds > kMaxMilliseconds) return static_cast<int64_t>(kMaxMilliseconds);
  return static_cast<int64_t>(milliseconds);
}

}  // namespace

// A Seek target comes from the network: every step is done in doubles and
// clamped, so no text can overflow an integer or convert NaN or 1e300.
int64_t dlna_parse_time(const char* text) {
  if (text == nullptr) return 0;
  double hours = 0, minutes = 0, seconds = 0;
  switch (ReadFields(text, hours, minutes, seconds)) {
    case 3: {
      if (std::isnan(seconds)) return 0;
      // Rounded to the nearest millisecond; an infinity stays one.
      double fraction = seconds * 1000 + 0.5;
      if (std::isfinite(fraction)) fraction = std::trunc(fraction);
      return Clamp(hours * 3600000 + minutes * 60000 + fraction);
    }
    case 2:  // "M:SS"
      return Clamp(hours * 60000 + minutes * 1000);
    default:
      return Clamp(std::trunc(std::strtod(text, nullptr) * 1000));
  }
}

void dlna_format_time(int64_t milliseconds, char* buffer, size_t size) {
  if (buffer == nullptr || size < 1) return;
  long long ms = milliseconds < 0 ? 0 : milliseconds;
  // A cut text is what the caller asked for with a small buffer.
  std::snprintf(buffer, size, "%02lld:%02lld:%02lld.%03lld", ms / 3600000, (ms / 60000) % 60,
                (ms / 1000) % 60, ms % 1000);
}
