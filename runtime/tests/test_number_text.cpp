/*
 * These are table-driven tests of the text-to-number parsers for signed and unsigned 32- and
 * 64-bit integers and for floats. Each row holds the text, strict or relaxed mode, and the
 * expected result, value and count of characters consumed. Check runs every row twice, once with a
 * count pointer and once with nullptr. The rows show that relaxed mode skips leading blanks and
 * stops at the first character that cannot continue the number, while strict mode needs the whole
 * text to be the number. Every failure leaves both the value and the count at zero.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "runtime/text/TMV_NumberText.h"

namespace {

// These are the values passed as the parsers' relaxed argument.
constexpr bool kStrict = false;
constexpr bool kRelaxed = true;

template <typename T>
struct Row {
  int line;
  const char* text;
  bool relaxed;
  TMV_Result result;
  T value;
  uint32_t used;
};

// Runs every row with a value and count that start as garbage, so a parser
// that leaves either untouched on failure is caught.
template <typename T, typename Parser>
void Check(const Row<T>* rows, size_t count, Parser parse) {
  for (size_t i = 0; i < count; ++i) {
    const Row<T>& row = rows[i];
    SCOPED_TRACE(testing::Message() << "row at line " << row.line);
    T value = T(99);
    uint32_t used = 99;
    EXPECT_EQ(row.result, parse(row.text, value, row.relaxed, &used));
    EXPECT_EQ(row.value, value);
    EXPECT_EQ(row.used, used);
    T without_count = T(99);
    // A null count pointer is allowed and must not change the result or the value.
    EXPECT_EQ(row.result, parse(row.text, without_count, row.relaxed, nullptr));
    EXPECT_EQ(row.value, without_count);
  }
}

// Consumed counts include leading blanks and the sign: relaxed " 42x" uses 3 and stops at x, and
// "\t -5 " uses 4. Overflow is reported even in relaxed mode when digits run past the range
// ("2147483648x"). "-2147483648" fits because the negative range reaches one further.
const Row<int32_t> kInteger32Rows[] = {
    {__LINE__, "42", kStrict, TMV_SUCCESS, 42, 2},
    {__LINE__, "+7", kStrict, TMV_SUCCESS, 7, 2},
    {__LINE__, "-0", kStrict, TMV_SUCCESS, 0, 2},
    {__LINE__, "007", kStrict, TMV_SUCCESS, 7, 3},
    {__LINE__, " 42x", kStrict, TMV_ERROR_INVALID_PARAMETERS, 0, 0},
    {__LINE__, " 42x", kRelaxed, TMV_SUCCESS, 42, 3},
    {__LINE__, "\t -5 ", kRelaxed, TMV_SUCCESS, -5, 4},
    {__LINE__, "42x", kStrict, TMV_ERROR_INVALID_PARAMETERS, 0, 0},
    {__LINE__, "42 ", kStrict, TMV_ERROR_INVALID_PARAMETERS, 0, 0},
    {__LINE__, "", kStrict, TMV_ERROR_INVALID_PARAMETERS, 0, 0},
    {__LINE__, "  ", kRelaxed, TMV_ERROR_INVALID_PARAMETERS, 0, 0},
    {__LINE__, "-", kStrict, TMV_ERROR_INVALID_PARAMETERS, 0, 0},
    {__LINE__, "-", kRelaxed, TMV_ERROR_INVALID_PARAMETERS, 0, 0},
    {__LINE__, "+-1", kRelaxed, TMV_ERROR_INVALID_PARAMETERS, 0, 0},
    {__LINE__, "- 1", kRelaxed, TMV_ERROR_INVALID_PARAMETERS, 0, 0},
    {__LINE__, "x1", kRelaxed, TMV_ERROR_INVALID_PARAMETERS, 0, 0},
    {__LINE__, "2147483647", kStrict, TMV_SUCCESS, 2147483647, 10},
    {__LINE__, "2147483648", kStrict, TMV_ERROR_OVERFLOW, 0, 0},
    {__LINE__, "-2147483648", kStrict, TMV_SUCCESS, INT32_MIN, 11},
    {__LINE__, "-2147483649", kStrict, TMV_ERROR_OVERFLOW, 0, 0},
    {__LINE__, "99999999999999999999", kStrict, TMV_ERROR_OVERFLOW, 0, 0},
    {__LINE__, "2147483648x", kRelaxed, TMV_ERROR_OVERFLOW, 0, 0},
};

TEST(ParseInteger, signed_32_bit_rows) {
  Check(kInteger32Rows, std::size(kInteger32Rows), TMV_ParseInteger32);
  // The generic TMV_ParseInteger must agree with the 32-bit parser on every row.
  Check(kInteger32Rows, std::size(kInteger32Rows), TMV_ParseInteger);
}

// Leading zeros never cause overflow, so 29 characters still parse to 1. "2147483648" succeeds
// here although it overflows the 32-bit rows.
const Row<int64_t> kInteger64Rows[] = {
    {__LINE__, "9223372036854775807", kStrict, TMV_SUCCESS, INT64_MAX, 19},
    {__LINE__, "9223372036854775808", kStrict, TMV_ERROR_OVERFLOW, 0, 0},
    {__LINE__, "-9223372036854775808", kStrict, TMV_SUCCESS, INT64_MIN, 20},
    {__LINE__, "-9223372036854775809", kStrict, TMV_ERROR_OVERFLOW, 0, 0},
    {__LINE__, "+9223372036854775808", kStrict, TMV_ERROR_OVERFLOW, 0, 0},
    {__LINE__, "00000000000000000000000000001", kStrict, TMV_SUCCESS, 1, 29},
    {__LINE__, "2147483648", kStrict, TMV_SUCCESS, 2147483648ll, 10},
    {__LINE__, " -12;", kRelaxed, TMV_SUCCESS, -12, 4},
};

TEST(ParseInteger, signed_64_bit_rows) {
  Check(kInteger64Rows, std::size(kInteger64Rows), TMV_ParseInteger64);
}

// The unsigned parsers accept no sign in either mode, not even "+" or "-0".
const Row<uint32_t> kInteger32URows[] = {
    {__LINE__, "4294967295", kStrict, TMV_SUCCESS, UINT32_MAX, 10},
    {__LINE__, "4294967296", kStrict, TMV_ERROR_OVERFLOW, 0, 0},
    {__LINE__, "+7", kStrict, TMV_ERROR_INVALID_PARAMETERS, 0, 0},
    {__LINE__, "+7", kRelaxed, TMV_ERROR_INVALID_PARAMETERS, 0, 0},
    {__LINE__, "-0", kStrict, TMV_ERROR_INVALID_PARAMETERS, 0, 0},
    {__LINE__, " 8080/", kRelaxed, TMV_SUCCESS, 8080, 5},
    {__LINE__, "18446744073709551616", kStrict, TMV_ERROR_OVERFLOW, 0, 0},
};

TEST(ParseInteger, unsigned_32_bit_rows) {
  Check(kInteger32URows, std::size(kInteger32URows), TMV_ParseInteger32U);
  Check(kInteger32URows, std::size(kInteger32URows), TMV_ParseIntegerU);
}

// The rows bracket UINT64_MAX: "...620" overflows only in its last digit, a 21-digit text
// overflows by length, and UINT64_MAX / 10 still parses.
const Row<uint64_t> kInteger64URows[] = {
    {__LINE__, "18446744073709551615", kStrict, TMV_SUCCESS, UINT64_MAX, 20},
    {__LINE__, "18446744073709551616", kStrict, TMV_ERROR_OVERFLOW, 0, 0},
    {__LINE__, "18446744073709551620", kStrict, TMV_ERROR_OVERFLOW, 0, 0},
    {__LINE__, "184467440737095516150", kStrict, TMV_ERROR_OVERFLOW, 0, 0},
    {__LINE__, "1844674407370955161", kStrict, TMV_SUCCESS, 1844674407370955161ull, 19},
    {__LINE__, "-1", kStrict, TMV_ERROR_INVALID_PARAMETERS, 0, 0},
};

TEST(ParseInteger, unsigned_64_bit_rows) {
  Check(kInteger64URows, std::size(kInteger64URows), TMV_ParseInteger64U);
}

TEST(ParseInteger, null_text_fails_and_zeroes_the_outputs) {
  int64_t value = 5;
  uint32_t used = 5;
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, TMV_ParseInteger64(nullptr, value, true, &used));
  EXPECT_EQ(0, value);
  EXPECT_EQ(0u, used);
  uint64_t unsigned_value = 5;
  // With only two arguments the unsigned parser is called with its defaults for the mode and the
  // count.
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, TMV_ParseInteger64U(nullptr, unsigned_value));
  EXPECT_EQ(0u, unsigned_value);
}

// Strict mode rejects a dangling "." or exponent, while relaxed mode stops just before it: "1."
// and "1e+" use one character, and "1.2.3" gives 1.2 using three. An exponent too large to read
// fails, but "0e999" and "1e-999" give zero.
const Row<float> kFloatRows[] = {
    {__LINE__, "1.5", kStrict, TMV_SUCCESS, 1.5f, 3},
    {__LINE__, "-0.25", kStrict, TMV_SUCCESS, -0.25f, 5},
    {__LINE__, "+2", kStrict, TMV_SUCCESS, 2.0f, 2},
    {__LINE__, ".5", kStrict, TMV_SUCCESS, 0.5f, 2},
    {__LINE__, "25e-2", kStrict, TMV_SUCCESS, 0.25f, 5},
    {__LINE__, "1.5E+3", kStrict, TMV_SUCCESS, 1500.0f, 6},
    {__LINE__, " 3.5kg", kRelaxed, TMV_SUCCESS, 3.5f, 4},
    {__LINE__, "3.5kg", kStrict, TMV_ERROR_INVALID_PARAMETERS, 0, 0},
    {__LINE__, "1.", kStrict, TMV_ERROR_INVALID_PARAMETERS, 0, 0},
    {__LINE__, "1.", kRelaxed, TMV_SUCCESS, 1.0f, 1},
    {__LINE__, "1e", kStrict, TMV_ERROR_INVALID_PARAMETERS, 0, 0},
    {__LINE__, "1e+", kRelaxed, TMV_SUCCESS, 1.0f, 1},
    {__LINE__, "1.2.3", kRelaxed, TMV_SUCCESS, 1.2f, 3},
    {__LINE__, ".", kRelaxed, TMV_ERROR_INVALID_PARAMETERS, 0, 0},
    {__LINE__, "-", kStrict, TMV_ERROR_INVALID_PARAMETERS, 0, 0},
    {__LINE__, "", kStrict, TMV_ERROR_INVALID_PARAMETERS, 0, 0},
    {__LINE__, "e5", kRelaxed, TMV_ERROR_INVALID_PARAMETERS, 0, 0},
    {__LINE__, "1e99999999999", kStrict, TMV_ERROR_INVALID_PARAMETERS, 0, 0},
    {__LINE__, "0e999", kStrict, TMV_SUCCESS, 0.0f, 5},
    {__LINE__, "1e-999", kStrict, TMV_SUCCESS, 0.0f, 6},
};

TEST(ParseFloat, rows) {
  for (const Row<float>& row : kFloatRows) {
    SCOPED_TRACE(testing::Message() << "row at line " << row.line);
    float value = 99;
    uint32_t used = 99;
    EXPECT_EQ(row.result, TMV_ParseFloat(row.text, value, row.relaxed, &used));
    // EXPECT_FLOAT_EQ allows for rounding in values such as 1.2f that have no exact float form.
    EXPECT_FLOAT_EQ(row.value, value);
    EXPECT_EQ(row.used, used);
  }
}

TEST(ParseFloat, values_beyond_the_float_range_become_infinite_not_undefined) {
  float value = 0;
  EXPECT_EQ(TMV_SUCCESS, TMV_ParseFloat("1e39", value));
  EXPECT_TRUE(std::isinf(value));
  EXPECT_GT(value, 0);
  EXPECT_EQ(TMV_SUCCESS, TMV_ParseFloat("-1e2000000000", value));
  EXPECT_TRUE(std::isinf(value));
  EXPECT_LT(value, 0);
  std::string digits(60, '9');
  // A mantissa far above the float range combined with an exponent far below it must still give a
  // number, not NaN.
  EXPECT_EQ(TMV_SUCCESS, TMV_ParseFloat((digits + "e-999").c_str(), value));
  EXPECT_FALSE(std::isnan(value));
}

}  // namespace
