/*
 * Parses decimal integers and floats from text. Every integer form runs through ParseMagnitude,
 * which reads blanks, sign and digits with a bound check per digit. The signed and unsigned 64-bit
 * parsers choose the bounds, and the 32-bit forms narrow a 64-bit result through ParseNarrowed.
 * Each public parser first sets the value and the used count to 0, so a failure leaves them 0. In
 * relaxed mode parsing stops before the first character that cannot continue the number, while
 * strict mode needs the text to end there.
 */
#include "runtime/text/TMV_NumberText.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The steps every integer width shares: blanks, sign, digits and the end.
// positive_limit and negative_limit bound the magnitude for each sign; the
// check comes before each digit is added, so the magnitude never wraps.
TMV_Result ParseMagnitude(const char* text, bool relaxed, bool allow_sign, uint64_t positive_limit,
                          uint64_t negative_limit, bool& negative, uint64_t& magnitude,
                          uint32_t& used) {
  negative = false;
  magnitude = 0;
  used = 0;
  if (text == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  const char* c = text;
  if (relaxed) {
    while (IsBlank(*c)) ++c;
  }
  // An empty text fails, and so does a text of blanks only in relaxed mode.
  if (*c == '\0') return TMV_ERROR_INVALID_PARAMETERS;
  if (*c == '+' || *c == '-') {
    if (!allow_sign) return TMV_ERROR_INVALID_PARAMETERS;
    negative = *c == '-';
    ++c;
  }
  // A digit must follow the sign at once: "+", "-x" and "+ 5" fail, because blanks after the sign
  // are not skipped.
  if (!IsDigit(*c)) return TMV_ERROR_INVALID_PARAMETERS;
  uint64_t limit = negative ? negative_limit : positive_limit;
  for (; IsDigit(*c); ++c) {
    unsigned digit = static_cast<unsigned>(*c - '0');
    // For INT64_MAX, with magnitude 922337203685477580: digit 7 gives (limit - 7) / 10 =
    // 922337203685477580, which is not greater, so it is accepted; digit 8 gives
    // 922337203685477579, which is less than the magnitude, so it overflows. The negative limit,
    // one higher, accepts 8.
    if (magnitude > (limit - digit) / 10) return TMV_ERROR_OVERFLOW;
    magnitude = magnitude * 10 + digit;
  }
  // Strict mode rejects "12x". Relaxed mode returns 12 with used 2.
  if (*c != '\0' && !relaxed) return TMV_ERROR_INVALID_PARAMETERS;
  // Used counts leading blanks and the sign: "  -42" in relaxed mode gives 5.
  used = static_cast<uint32_t>(c - text);
  return TMV_SUCCESS;
}

template <typename T>
void Report(T& value, T parsed, uint32_t* chars_used, uint32_t used) {
  value = parsed;
  if (chars_used != nullptr) *chars_used = used;
}

// The 32-bit forms: the 64-bit parse with the same sign rule, then the
// narrower range.
template <typename Narrow, typename Wide>
TMV_Result ParseNarrowed(TMV_Result (*parse_wide)(const char*, Wide&, bool, uint32_t*),
                         const char* text, Narrow& value, bool relaxed, uint32_t* chars_used) {
  value = 0;
  if (chars_used != nullptr) *chars_used = 0;
  Wide wide;
  uint32_t used;
  TMV_Result result = parse_wide(text, wide, relaxed, &used);
  if (TMV_Failed(result)) return result;
  // "2147483648" parses as 64-bit but exceeds INT32_MAX, so it is an overflow. A 64-bit failure,
  // including its own overflow, is returned unchanged.
  const Wide lowest = std::numeric_limits<Narrow>::min();
  const Wide highest = std::numeric_limits<Narrow>::max();
  if (wide < lowest || wide > highest) return TMV_ERROR_OVERFLOW;
  Report(value, static_cast<Narrow>(wide), chars_used, used);
  return TMV_SUCCESS;
}

}  // namespace

TMV_Result TMV_ParseInteger64(const char* text, int64_t& value, bool relaxed,
                              uint32_t* chars_used) {
  value = 0;
  if (chars_used != nullptr) *chars_used = 0;
  bool negative;
  uint64_t magnitude;
  uint32_t used;
  TMV_Result result = ParseMagnitude(text, relaxed, true, uint64_t(INT64_MAX),
                                     uint64_t(INT64_MAX) + 1, negative, magnitude, used);
  if (TMV_Failed(result)) return result;
  // Negating in unsigned arithmetic reaches the most negative value without
  // a signed overflow.
  int64_t parsed = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  Report(value, parsed, chars_used, used);
  return TMV_SUCCESS;
}

TMV_Result TMV_ParseInteger32(const char* text, int32_t& value, bool relaxed,
                              uint32_t* chars_used) {
  return ParseNarrowed(TMV_ParseInteger64, text, value, relaxed, chars_used);
}

TMV_Result TMV_ParseInteger(const char* text, int& value, bool relaxed, uint32_t* chars_used) {
  // On failure, parsed holds the 0 that ParseNarrowed stored, so value becomes 0.
  static_assert(sizeof(int) == sizeof(int32_t), "int is the 32-bit form");
  int32_t parsed;
  TMV_Result result = TMV_ParseInteger32(text, parsed, relaxed, chars_used);
  value = parsed;
  return result;
}

TMV_Result TMV_ParseInteger64U(const char* text, uint64_t& value, bool relaxed,
                               uint32_t* chars_used) {
  value = 0;
  if (chars_used != nullptr) *chars_used = 0;
  bool negative;
  uint64_t magnitude;
  uint32_t used;
  TMV_Result result =
      ParseMagnitude(text, relaxed, false, UINT64_MAX, 0, negative, magnitude, used);
  if (TMV_Failed(result)) return result;
  Report(value, magnitude, chars_used, used);
  return TMV_SUCCESS;
}

TMV_Result TMV_ParseInteger32U(const char* text, uint32_t& value, bool relaxed,
                               uint32_t* chars_used) {
  return ParseNarrowed(TMV_ParseInteger64U, text, value, relaxed, chars_used);
}

TMV_Result TMV_ParseIntegerU(const char* text, unsigned int& value, bool relaxed,
                             uint32_t* chars_used) {
  static_assert(sizeof(unsigned int) == sizeof(uint32_t), "unsigned int is the 32-bit form");
  uint32_t parsed;
  TMV_Result result = TMV_ParseInteger32U(text, parsed, relaxed, chars_used);
  value = parsed;
  return result;
}

TMV_Result TMV_ParseFloat(const char* text, float& value, bool relaxed, uint32_t* chars_used) {
  value = 0;
  if (chars_used != nullptr) *chars_used = 0;
  if (text == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  const char* c = text;
  if (relaxed) {
    while (IsBlank(*c)) ++c;
  }
  bool negative = false;
  if (*c == '+' || *c == '-') {
    negative = *c == '-';
    ++c;
  }
  float mantissa = 0;
  bool any_digit = false;
  for (; IsDigit(*c); ++c) {
    mantissa = mantissa * 10 + static_cast<float>(*c - '0');
    any_digit = true;
  }
  // A dot counts only when a digit follows: strict mode rejects "5.", relaxed mode stops before
  // the dot, and ".5" parses.
  if (*c == '.' && IsDigit(c[1])) {
    float scale = 10;
    for (++c; IsDigit(*c); ++c) {
      // The fraction digits are added at falling scales: "1.25" gives 1 + 2/10 + 5/100.
      mantissa += static_cast<float>(*c - '0') / scale;
      scale *= 10;
    }
    any_digit = true;
  }
  // A text without digits fails, for example "+", "." or "e5".
  if (!any_digit) return TMV_ERROR_INVALID_PARAMETERS;
  int64_t exponent = 0;
  if (*c == 'e' || *c == 'E') {
    const char* e = c + 1;
    bool exponent_negative = false;
    if (*e == '+' || *e == '-') {
      exponent_negative = *e == '-';
      ++e;
    }
    if (IsDigit(*e)) {
      for (; IsDigit(*e); ++e) {
        exponent = exponent * 10 + (*e - '0');
        // The limit is checked after each digit, so the int64_t never wraps; a longer exponent
        // fails rather than being clamped.
        if (exponent > INT32_MAX) return TMV_ERROR_INVALID_PARAMETERS;
      }
      if (exponent_negative) exponent = -exponent;
      c = e;
    }
    // An "e" without digits is not part of the number: strict mode fails
    // below, relaxed mode stops before it.
  }
  if (*c != '\0' && !relaxed) return TMV_ERROR_INVALID_PARAMETERS;
  // Scaling in double and clamping keeps 0 x 10^huge from becoming NaN and
  // the conversion to float from leaving its range.
  double scaled = 0;
  if (std::isinf(mantissa)) {
    // Over 38 digits overflow the float mantissa before any exponent applies.
    scaled = INFINITY;
  } else if (mantissa != 0) {
    // Past 400 in either direction, a nonzero float mantissa gives infinity or 0 anyway, so the
    // clamp changes no result.
    if (exponent > 400) exponent = 400;
    if (exponent < -400) exponent = -400;
    scaled = static_cast<double>(mantissa) * std::pow(10.0, static_cast<double>(exponent));
  }
  // "1e39" scales past FLT_MAX and becomes infinity, which the sign then turns to -infinity for
  // "-1e39".
  float result = scaled > FLT_MAX ? INFINITY : static_cast<float>(scaled);
  // "-0" gives negative zero.
  value = negative ? -result : result;
  // The exponent counts only when it has digits: "2e" in relaxed mode gives used 1.
  if (chars_used != nullptr) *chars_used = static_cast<uint32_t>(c - text);
  return TMV_SUCCESS;
}
