/*
 * Checks the hex helpers. They convert single digits both ways, convert a byte to and from a
 * two-character pair with the high nibble first, and turn a byte array into text with an optional
 * separator between pairs. Digit parsing accepts either case and returns -1 for anything else.
 * Digit output returns NUL for values outside 0 to 15. Pair parsing leaves the output byte
 * untouched when it fails.
 */
#include <gtest/gtest.h>

#include "runtime/text/TMV_Hex.h"

namespace {

TEST(HexDigits, value_accepts_both_cases_and_rejects_the_rest) {
  const char* digits = "0123456789abcdef";
  const char* upper = "0123456789ABCDEF";
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(i, TMV_HexDigitValue(digits[i]));
    EXPECT_EQ(i, TMV_HexDigitValue(upper[i]));
    EXPECT_EQ(digits[i], TMV_HexDigitChar(i, false));
    EXPECT_EQ(upper[i], TMV_HexDigitChar(i, true));
  }
  // These are the neighbours of the digit ranges: '/' before '0', ':' after '9', '@' before 'A',
  // and '`' before 'a'. The list also has letters past 'f', NUL, and a high byte that is negative
  // where char is signed.
  for (char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0', '\xFF'}) {
    EXPECT_EQ(-1, TMV_HexDigitValue(c)) << int(c);
  }
  EXPECT_EQ('\0', TMV_HexDigitChar(16, true));
  EXPECT_EQ('\0', TMV_HexDigitChar(-1, true));
}

TEST(HexPairs, byte_to_pair_writes_high_nibble_first_in_the_asked_case) {
  char pair[2];
  TMV_ByteToHexPair(0xA5, pair, true);
  EXPECT_EQ('A', pair[0]);
  EXPECT_EQ('5', pair[1]);
  TMV_ByteToHexPair(0x0F, pair, false);
  EXPECT_EQ('0', pair[0]);
  EXPECT_EQ('f', pair[1]);
}

TEST(HexPairs, pair_to_byte_round_trips_every_byte) {
  for (int value = 0; value < 256; ++value) {
    char pair[2];
    // Upper case is used for even values and lower case for odd ones, so parsing is checked on
    // both cases across all 256 bytes.
    TMV_ByteToHexPair(static_cast<uint8_t>(value), pair, value % 2 == 0);
    uint8_t byte = 0;
    ASSERT_EQ(TMV_SUCCESS, TMV_HexPairToByte(pair, byte));
    EXPECT_EQ(value, byte);
  }
}

TEST(HexPairs, pair_to_byte_rejects_a_non_digit_and_leaves_the_byte) {
  struct Row {
    int line;
    const char* text;
    TMV_Result result;
    uint8_t byte;
  } rows[] = {
      {__LINE__, "fF", TMV_SUCCESS, 0xFF},
      {__LINE__, "4g", TMV_ERROR_INVALID_SYNTAX, 0x11},
      {__LINE__, "g4", TMV_ERROR_INVALID_SYNTAX, 0x11},
      {__LINE__, "", TMV_ERROR_INVALID_SYNTAX, 0x11},  // NUL first: second byte not read
      {__LINE__, "4", TMV_ERROR_INVALID_SYNTAX, 0x11},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    // Preset to 0x11 so that each row shows whether a failing parse wrote to the byte.
    uint8_t byte = 0x11;
    EXPECT_EQ(row.result, TMV_HexPairToByte(row.text, byte));
    EXPECT_EQ(row.byte, byte);
  }
}

}  // namespace

namespace {

TEST(HexText, bytes_become_pairs_with_the_separator_between) {
  const uint8_t bytes[] = {0x00, 0xAB, 0x7F};
  // The separator goes only between pairs: three bytes get two separators and a single byte none.
  // A null or empty separator gives bare pairs, 6 characters for 3 bytes.
  EXPECT_STREQ("00AB7F", TMV_BytesToHexText(bytes, 3, nullptr, true).GetChars());
  EXPECT_STREQ("00:ab:7f", TMV_BytesToHexText(bytes, 3, ":", false).GetChars());
  EXPECT_STREQ("00 - AB", TMV_BytesToHexText(bytes, 2, " - ", true).GetChars());
  EXPECT_STREQ("AB", TMV_BytesToHexText(bytes + 1, 1, ":", true).GetChars());
  EXPECT_EQ(6u, TMV_BytesToHexText(bytes, 3, "", true).GetLength());
}

TEST(HexText, no_bytes_give_the_empty_string) {
  const uint8_t bytes[] = {1};
  EXPECT_TRUE(TMV_BytesToHexText(bytes, 0, ":", true).IsEmpty());
  // A zero count and null data with a count of 4 both give an empty string.
  EXPECT_TRUE(TMV_BytesToHexText(nullptr, 4, ":", true).IsEmpty());
}

}  // namespace
