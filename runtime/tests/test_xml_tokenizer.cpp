/*
 * Checks the growable character buffer used by the tokenizer, the byte allowance it can charge,
 * entity resolution and how Feed keeps a failure. TMV_XmlCharBuffer starts with no storage, takes
 * 32 bytes on first use and doubles, always leaving one byte free for the terminating NUL. When a
 * TMV_XmlByteAllowance is attached, every heap block the buffer holds is charged to it.
 * ResolveEntity is static and writes the resolved text of an entity name into a second buffer.
 * Feed runs on a tokenizer bound to a TMV_XmlParser.
 */
#include "runtime/xml/TMV_XmlTokenizer.h"

// The header under test comes first, so it is seen to compile on its own.
#include <gtest/gtest.h>

#include <string>

#include "runtime/xml/TMV_XmlParser.h"

namespace {

// Before the first growth GetData may be null, so an empty literal stands in and the size of 0
// keeps the copy empty.
std::string Of(const TMV_XmlCharBuffer& buffer) {
  return std::string(buffer.GetData() != nullptr ? buffer.GetData() : "", buffer.GetSize());
}

// One byte takes 32 bytes of storage. 41 bytes plus the NUL need 42, so 32 doubles to 64. 141
// bytes plus the NUL need 142, so doubling runs twice, 64 to 128 to 256. Clear keeps the 256.
TEST(XmlCharBuffer, grows_from_32_by_doubling_and_keeps_its_storage_when_cleared) {
  TMV_XmlCharBuffer buffer;
  EXPECT_EQ(0u, buffer.GetCapacity());
  EXPECT_EQ(TMV_SUCCESS, buffer.Append('a'));
  EXPECT_EQ(32u, buffer.GetCapacity());
  std::string more(40, 'b');
  EXPECT_EQ(TMV_SUCCESS, buffer.Append(more.data(), more.size()));
  EXPECT_EQ(64u, buffer.GetCapacity());
  EXPECT_EQ(TMV_SUCCESS, buffer.Append(std::string(100, 'c').data(), 100));
  EXPECT_EQ(256u, buffer.GetCapacity());
  EXPECT_EQ(141u, buffer.GetSize());
  EXPECT_EQ("a" + more + std::string(100, 'c'), Of(buffer));

  buffer.Clear();
  EXPECT_EQ(0u, buffer.GetSize());
  EXPECT_EQ(256u, buffer.GetCapacity());
  EXPECT_TRUE(buffer.Equals("", 0));
}

// GetText on an empty buffer gives "" without allocating. 31 bytes plus the NUL fill 32 exactly,
// and the 32nd byte needs 33, so the buffer grows on Append and GetText never has to.
TEST(XmlCharBuffer, keeps_room_for_the_nul_so_terminating_never_grows) {
  TMV_XmlCharBuffer buffer;
  EXPECT_STREQ("", buffer.GetText());
  EXPECT_EQ(0u, buffer.GetCapacity());
  std::string full(31, 'x');
  EXPECT_EQ(TMV_SUCCESS, buffer.Append(full.data(), full.size()));
  EXPECT_EQ(32u, buffer.GetCapacity());
  EXPECT_EQ(TMV_SUCCESS, buffer.Append('y'));
  EXPECT_EQ(64u, buffer.GetCapacity());
  full += 'y';
  EXPECT_EQ(full, std::string(buffer.GetText()));
  EXPECT_EQ(64u, buffer.GetCapacity());
  EXPECT_EQ(32u, buffer.GetSize());
  EXPECT_TRUE(buffer.Equals(full.data(), full.size()));
  EXPECT_FALSE(buffer.Equals(full.data(), 31));
}

// A growing buffer holds its old and new storage together while it copies,
// so the allowance must hold both heap blocks at once (48 and 80 bytes for
// 32 and 64), and has the old one back once it is freed.
TEST(XmlCharBuffer, grows_only_while_its_allowance_holds_the_old_and_new_storage_together) {
  // The allowance already holds 4, and the 32-byte buffer adds 48, so 52 are held. Growing adds 80
  // while the 48 is still held, 52 + 80 = 132. A limit of 132 allows that and 131 refuses it.
  // Freeing the old block leaves 132 − 48 = 84.
  for (const uint64_t limit : {132, 131}) {
    SCOPED_TRACE(limit);
    TMV_XmlByteAllowance allowance;
    allowance.SetLimit(limit);
    ASSERT_TRUE(allowance.Take(4));
    TMV_XmlCharBuffer buffer;
    buffer.SetAllowance(&allowance);
    EXPECT_EQ(TMV_SUCCESS, buffer.Append(std::string(31, 'a').data(), 31));
    EXPECT_EQ(32u, buffer.GetCapacity());
    EXPECT_EQ(52u, allowance.GetHeld());
    if (limit == 131) {
      // Refused, the bytes as they were.
      EXPECT_EQ(TMV_ERROR_INVALID_SYNTAX, buffer.Append('b'));
      EXPECT_EQ(TMV_ERROR_INVALID_SYNTAX, buffer.Append("bb", 2));
      EXPECT_EQ(31u, buffer.GetSize());
      EXPECT_EQ(32u, buffer.GetCapacity());
      EXPECT_EQ(52u, allowance.GetHeld());
      EXPECT_EQ(std::string(31, 'a'), std::string(buffer.GetText()));
      continue;
    }
    EXPECT_EQ(TMV_SUCCESS, buffer.Append('b'));
    EXPECT_EQ(64u, buffer.GetCapacity());
    EXPECT_EQ(132u, allowance.GetPeak());
    EXPECT_EQ(84u, allowance.GetHeld());
    // 128 bytes would need 80 and 144 at once.
    EXPECT_EQ(TMV_ERROR_INVALID_SYNTAX, buffer.Append(std::string(32, 'c').data(), 32));
    EXPECT_EQ(64u, buffer.GetCapacity());
    EXPECT_EQ(84u, allowance.GetHeld());
    EXPECT_EQ(std::string(31, 'a') + "b", std::string(buffer.GetText()));
  }
}

// Only the five lower-case names are replaced; other names, other case and the empty name succeed
// and copy the name unchanged. "#" takes decimal and "#x" takes hex digits of either case, written
// as UTF-8. Failures with a bad digit or "#X" copy the name, while an empty number, a value past
// the range, a surrogate, zero or an overflow leave the output empty.
TEST(XmlTokenizerResolveEntity, writes_the_named_character_or_refuses) {
  struct Row {
    int line;
    std::string name;
    TMV_Result result;
    std::string output;
  };
  const Row rows[] = {
      {__LINE__, "lt", TMV_SUCCESS, "<"},
      {__LINE__, "gt", TMV_SUCCESS, ">"},
      {__LINE__, "amp", TMV_SUCCESS, "&"},
      {__LINE__, "quot", TMV_SUCCESS, "\""},
      {__LINE__, "apos", TMV_SUCCESS, "'"},
      {__LINE__, "LT", TMV_SUCCESS, "LT"},
      {__LINE__, "nbsp", TMV_SUCCESS, "nbsp"},
      {__LINE__, "", TMV_SUCCESS, ""},
      {__LINE__, "#65", TMV_SUCCESS, "A"},
      {__LINE__, "#x41", TMV_SUCCESS, "A"},
      {__LINE__, "#xE9", TMV_SUCCESS, "\xC3\xA9"},
      {__LINE__, "#x20ac", TMV_SUCCESS, "\xE2\x82\xAC"},
      {__LINE__, "#x10FFFF", TMV_SUCCESS, "\xF4\x8F\xBF\xBF"},
      {__LINE__, "#1a", TMV_ERROR_INVALID_SYNTAX, "#1a"},
      {__LINE__, "#X41", TMV_ERROR_INVALID_SYNTAX, "#X41"},
      {__LINE__, "#", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "#x", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "#x110000", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "#xFFFFFFFFFF", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "#xD800", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "#0", TMV_ERROR_INVALID_SYNTAX, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    TMV_XmlCharBuffer entity;
    EXPECT_EQ(TMV_SUCCESS, entity.Append(row.name.data(), row.name.size()));
    TMV_XmlCharBuffer output;
    // Called on the class, so resolution needs no tokenizer state.
    EXPECT_EQ(row.result, TMV_XmlTokenizer::ResolveEntity(entity, output));
    EXPECT_EQ(row.output, Of(output));
  }
}

// Leading whitespace is accepted, but a character outside markup at the top level fails. Every
// later Feed returns that same error, even for valid input, until Reset.
TEST(XmlTokenizerFeed, keeps_a_failure_until_reset) {
  TMV_XmlParser parser;
  TMV_XmlTokenizer tokenizer(&parser);
  EXPECT_EQ(TMV_SUCCESS, tokenizer.Feed("  ", 2));
  EXPECT_EQ(TMV_ERROR_INVALID_SYNTAX, tokenizer.Feed("x", 1));
  EXPECT_EQ(TMV_ERROR_INVALID_SYNTAX, tokenizer.Feed("<a/>", 4));
  tokenizer.Reset();
  // After Reset a chunk may end inside a multibyte character; InCharacter stays true until the
  // next Feed brings the last byte.
  EXPECT_EQ(TMV_SUCCESS, tokenizer.Feed("<a>\xE2\x82", 5));
  EXPECT_TRUE(tokenizer.InCharacter());
  EXPECT_EQ(TMV_SUCCESS, tokenizer.Feed("\xAC", 1));
  EXPECT_FALSE(tokenizer.InCharacter());
}

}  // namespace
