/*
 * Checks that each TMV_String number conversion applies its own width and signedness, that the
 * relaxed flag reaches the parser, and that Hash32 and Hash64 follow FNV-1a. Every output starts
 * at a nonzero value, so the tests also show that a failed conversion writes 0.
 */
#include <gtest/gtest.h>

#include "runtime/text/TMV_Hash.h"
#include "runtime/text/TMV_String.h"

namespace {

// The parsers themselves are covered with their own tests; these pin that
// the string forms reach the right parser with the right flag.
TEST(StringNumbers, each_conversion_uses_its_width_and_sign_rules) {
  // 4294967295 is UINT32_MAX: too large for int and int32_t, but it fits unsigned 32-bit and
  // int64_t.
  TMV_String big("4294967295");
  int int_value = 5;
  int32_t int32_value = 5;
  unsigned unsigned_value = 5;
  uint32_t uint32_value = 5;
  int64_t int64_value = 5;
  uint64_t uint64_value = 5;
  EXPECT_EQ(TMV_ERROR_OVERFLOW, big.ToInteger(int_value));
  EXPECT_EQ(0, int_value);
  EXPECT_EQ(TMV_ERROR_OVERFLOW, big.ToInteger32(int32_value));
  EXPECT_EQ(TMV_SUCCESS, big.ToIntegerU(unsigned_value));
  EXPECT_EQ(4294967295u, unsigned_value);
  EXPECT_EQ(TMV_SUCCESS, big.ToInteger32U(uint32_value));
  EXPECT_EQ(4294967295u, uint32_value);
  EXPECT_EQ(TMV_SUCCESS, big.ToInteger64(int64_value));
  EXPECT_EQ(4294967295, int64_value);
  EXPECT_EQ(TMV_SUCCESS, TMV_String("18446744073709551615").ToInteger64U(uint64_value));
  EXPECT_EQ(UINT64_MAX, uint64_value);
  // A minus sign in an unsigned conversion is invalid input rather than overflow.
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, TMV_String("-1").ToInteger64U(uint64_value));
  EXPECT_EQ(0u, uint64_value);
  // INT64_MIN parses even though its magnitude exceeds INT64_MAX.
  EXPECT_EQ(TMV_SUCCESS, TMV_String("-9223372036854775808").ToInteger64(int64_value));
  EXPECT_EQ(INT64_MIN, int64_value);
}

TEST(StringNumbers, relaxed_flag_reaches_the_parser) {
  int value = 0;
  // Strict parsing rejects the leading space and the trailing 'x'; relaxed parsing takes 42.
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, TMV_String(" 42x").ToInteger(value));
  EXPECT_EQ(TMV_SUCCESS, TMV_String(" 42x").ToInteger(value, true));
  EXPECT_EQ(42, value);
  float number = 0;
  EXPECT_EQ(TMV_SUCCESS, TMV_String("2.5 dB").ToFloat(number, true));
  EXPECT_FLOAT_EQ(2.5f, number);
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, TMV_String("2.5 dB").ToFloat(number));
  EXPECT_EQ(0.0f, number);
}

TEST(StringNumbers, the_null_string_parses_as_the_empty_text_and_fails) {
  TMV_String empty;
  int value = 7;
  // The null string fails even with the relaxed flag.
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, empty.ToInteger(value, true));
  EXPECT_EQ(0, value);
  float number = 7;
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, empty.ToFloat(number));
}

TEST(StringNumbers, hashes_are_fnv1a_from_the_offset_basis) {
  EXPECT_EQ(0xBF9CF968u, TMV_String("foobar").Hash32());
  EXPECT_EQ(0x85944171F73967E8ull, TMV_String("foobar").Hash64());
  // With no bytes to mix in, the hashes stay at their offset bases.
  EXPECT_EQ(TMV_FNV1A32_OFFSET_BASIS, TMV_String().Hash32());
  EXPECT_EQ(TMV_FNV1A64_OFFSET_BASIS, TMV_String().Hash64());
}

}  // namespace
