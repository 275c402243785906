/*
 * Tests the character helpers behind the XML reader: an incremental UTF-8 checker fed one byte at
 * a time, a test for code points that XML 1.0 allows, a UTF-8 encoder, and a byte class table.
 * Each row table carries __LINE__ so that SCOPED_TRACE names the failing row. The checker keeps
 * state between calls, so a sequence counts as whole only once Accept has taken every byte and
 * InSequence then reports false.
 */
#include "runtime/xml/TMV_XmlCharacters.h"

// The header under test comes first, so it is seen to compile on its own.
#include <gtest/gtest.h>

#include <string>

namespace {

// Whether the bytes, all from 0x80, are whole well-formed sequences.
bool IsWellFormed(const std::string& bytes) {
  // A sequence cut short passes every Accept but leaves the checker mid-sequence, so the final
  // InSequence check is what rejects it; for example, E2 82 is accepted twice, then InSequence is
  // true and the result is false.
  TMV_XmlUtf8Checker checker;
  for (char byte : bytes) {
    if (!checker.Accept(static_cast<uint8_t>(byte))) return false;
  }
  return !checker.InSequence();
}

TEST(XmlUtf8Checker, accepts_exactly_the_well_formed_sequences_of_xml_characters) {
  struct Row {
    int line;
    std::string bytes;
    bool good;
  };
  // Good rows include the lowest and highest value of each length. Bad rows cover overlong forms,
  // surrogates, the two code points U+FFFE and U+FFFF that XML excludes, values past U+10FFFF,
  // lead bytes that can never start a sequence, and runs that are cut short or have too many
  // continuation bytes.
  const Row rows[] = {
      {__LINE__, "\xC3\xA9", true},           // U+00E9
      {__LINE__, "\xC2\x80", true},           // U+0080, the first two-byte form
      {__LINE__, "\xE2\x82\xAC", true},       // U+20AC
      {__LINE__, "\xE0\xA0\x80", true},       // U+0800
      {__LINE__, "\xED\x9F\xBF", true},       // U+D7FF
      {__LINE__, "\xEE\x80\x80", true},       // U+E000
      {__LINE__, "\xEF\xBF\xBD", true},       // U+FFFD
      {__LINE__, "\xEF\xBB\xBF", true},       // U+FEFF
      {__LINE__, "\xF0\x90\x80\x80", true},   // U+10000
      {__LINE__, "\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {__LINE__, "\xC0\x80", false},          // overlong NUL
      {__LINE__, "\xC1\xBF", false},          // overlong
      {__LINE__, "\xE0\x9F\xBF", false},      // overlong U+07FF
      {__LINE__, "\xF0\x8F\xBF\xBF", false},  // overlong U+FFFF
      {__LINE__, "\xED\xA0\x80", false},      // surrogate U+D800
      {__LINE__, "\xED\xBF\xBF", false},      // surrogate U+DFFF
      {__LINE__, "\xEF\xBF\xBE", false},      // U+FFFE
      {__LINE__, "\xEF\xBF\xBF", false},      // U+FFFF
      {__LINE__, "\xF4\x90\x80\x80", false},  // U+110000
      {__LINE__, "\xF5\x80\x80\x80", false},
      {__LINE__, "\xFF", false},
      {__LINE__, "\x80", false},          // a lone continuation byte
      {__LINE__, "\xC3", false},          // cut
      {__LINE__, "\xE2\x82", false},      // cut
      {__LINE__, "\xC3\xA9\xA9", false},  // one continuation too many
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(row.good, IsWellFormed(row.bytes));
  }
}

TEST(XmlUtf8Checker, refuses_an_ascii_byte_inside_a_sequence_and_starts_over) {
  TMV_XmlUtf8Checker checker;
  EXPECT_TRUE(checker.Accept(0xE2));
  // An ASCII byte where a continuation is expected is refused. The checker then drops the partial
  // sequence instead of staying stuck, which the next lines show by accepting a fresh two-byte
  // sequence.
  EXPECT_FALSE(checker.Accept('<'));
  EXPECT_FALSE(checker.InSequence());
  EXPECT_TRUE(checker.Accept(0xC3));
  EXPECT_TRUE(checker.Accept(0xA9));
  EXPECT_FALSE(checker.InSequence());
}

TEST(XmlCharacter, allows_the_xml_1_0_ranges_only) {
  struct Row {
    int line;
    uint32_t codePoint;
    bool allowed;
  };
  // Boundaries on each side of every allowed range: tab, line feed and carriage return are the
  // only control characters allowed, and surrogates plus U+FFFE and U+FFFF fall between ranges.
  // Anything past U+10FFFF, up to the all-ones value, is refused.
  const Row rows[] = {
      {__LINE__, 0x0, false},        {__LINE__, 0x1, false},     {__LINE__, 0x8, false},
      {__LINE__, 0x9, true},         {__LINE__, 0xA, true},      {__LINE__, 0xB, false},
      {__LINE__, 0xC, false},        {__LINE__, 0xD, true},      {__LINE__, 0x1F, false},
      {__LINE__, 0x20, true},        {__LINE__, 0x7F, true},     {__LINE__, 0xD7FF, true},
      {__LINE__, 0xD800, false},     {__LINE__, 0xDFFF, false},  {__LINE__, 0xE000, true},
      {__LINE__, 0xFFFD, true},      {__LINE__, 0xFFFE, false},  {__LINE__, 0xFFFF, false},
      {__LINE__, 0x10000, true},     {__LINE__, 0x10FFFF, true}, {__LINE__, 0x110000, false},
      {__LINE__, 0xFFFFFFFF, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(row.allowed, TMV_XmlIsCharacter(row.codePoint));
  }
}

TEST(XmlEncodeUtf8, writes_one_to_four_bytes) {
  struct Row {
    int line;
    uint32_t codePoint;
    std::string bytes;
  };
  const Row rows[] = {
      {__LINE__, 0x41, "A"},
      {__LINE__, 0x7F, "\x7F"},
      {__LINE__, 0x80, "\xC2\x80"},
      {__LINE__, 0x7FF, "\xDF\xBF"},
      {__LINE__, 0x800, "\xE0\xA0\x80"},
      {__LINE__, 0x20AC, "\xE2\x82\xAC"},
      {__LINE__, 0xFFFD, "\xEF\xBF\xBD"},
      {__LINE__, 0x10000, "\xF0\x90\x80\x80"},
      {__LINE__, 0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    // Four bytes is the longest form the encoder writes; only the first length bytes of out are
    // valid, so the comparison builds the string from exactly those.
    char out[4];
    size_t length = TMV_XmlEncodeUtf8(row.codePoint, out);
    EXPECT_EQ(row.bytes, std::string(out, length));
  }
}

// Reads one byte's class bits from the table; it is constexpr so it can run inside static_assert.
constexpr bool Has(uint8_t byte, uint8_t bits) { return (TMV_XML_BYTE_CLASSES[byte] & bits) != 0; }

TEST(XmlByteClasses, sort_bytes_as_the_reader_needs) {
  // The table is built at compile time, so it is checked there.
  static_assert(Has('\t', TMV_XML_BYTE_CHAR));
  static_assert(!Has(0, TMV_XML_BYTE_CHAR));
  static_assert(!Has(0x0B, TMV_XML_BYTE_CHAR));
  static_assert(Has('\r', TMV_XML_BYTE_BLANK));
  static_assert(Has(':', TMV_XML_BYTE_NAME));
  // Lead bytes such as 0xC3 count as name bytes here, while the continuation byte 0xA9 and the
  // lead byte 0xD7 do not.
  static_assert(Has(0xC3, TMV_XML_BYTE_NAME));
  static_assert(!Has(0xD7, TMV_XML_BYTE_NAME));
  static_assert(!Has(0xA9, TMV_XML_BYTE_NAME));
  // '<' and a carriage return end a text run while a line feed does not; a value run stops at tab
  // and '"' but not at '>'.
  static_assert(!Has('<', TMV_XML_BYTE_TEXT_RUN));
  static_assert(!Has('\r', TMV_XML_BYTE_TEXT_RUN));
  static_assert(Has('\n', TMV_XML_BYTE_TEXT_RUN));
  static_assert(!Has('\t', TMV_XML_BYTE_VALUE_RUN));
  static_assert(!Has('"', TMV_XML_BYTE_VALUE_RUN));
  static_assert(Has('>', TMV_XML_BYTE_VALUE_RUN));
}

}  // namespace
