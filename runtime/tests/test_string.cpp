/*
 * Exercises TMV_String through gtest: construction, assignment, growth, appending, formatting,
 * comparison, search, splitting and editing in place, checking both the bytes held and the
 * capacity after each step. Most tests are tables of rows that carry their own __LINE__, so a
 * failing row reports where it was written. Bytes reads a string by its stored length, so embedded
 * NUL bytes are compared too, and ExpectNull checks the null state of zero length, zero capacity
 * and a readable empty text. The capacity checks pin one growth rule throughout: new strings
 * allocate exactly, and a growing block takes the larger of the need and twice the old capacity.
 */
#include "runtime/text/TMV_String.h"

// The header under test comes first, so it is seen to compile on its own.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Tests widen this to size_t before adding, as in size_t{kMax} + 1, so they reach values just past
// the limit without wrapping a uint32_t.
const uint32_t kMax = TMV_String::MAX_LENGTH;

// The bytes of the string up to its length, NUL bytes included.
std::string Bytes(const TMV_String& s) { return std::string(s.GetChars(), s.GetLength()); }

// A string of the given length whose capacity is exactly that length.
TMV_String Exact(size_t length) { return TMV_String('x', length); }

// Flattens each part to std::string so whole results compare with EXPECT_EQ and print on failure,
// embedded NUL bytes included.
std::vector<std::string> Parts(const TMV_List<TMV_String>& list) {
  std::vector<std::string> parts;
  for (const TMV_String& part : list) parts.push_back(Bytes(part));
  return parts;
}

// The same flattening for TMV_Array, so a split compares the same way whichever of the two
// containers it returns.
std::vector<std::string> Parts(const TMV_Array<TMV_String>& array) {
  std::vector<std::string> parts;
  for (const TMV_String& part : array) parts.push_back(Bytes(part));
  return parts;
}

// Takes the caller's line because it is called from many rows. EXPECT_STREQ fails on a null
// pointer, so this also requires GetChars to give a readable empty text when no block exists.
void ExpectNull(const TMV_String& s, int line) {
  EXPECT_EQ(0u, s.GetLength()) << "line " << line;
  EXPECT_EQ(0u, s.GetCapacity()) << "line " << line;
  EXPECT_STREQ("", s.GetChars()) << "line " << line;
  EXPECT_TRUE(s.IsEmpty()) << "line " << line;
}

// ---- Construction and assignment ----

TEST(StringConstruction, counted_construction_stops_at_the_first_nul) {
  // With count 5 the copy stops at the NUL, so the result is "ab" with capacity 2 rather than 5.
  const char bytes[] = {'a', 'b', '\0', 'c', 'd'};
  TMV_String counted(bytes, 5);
  EXPECT_EQ("ab", Bytes(counted));
  EXPECT_EQ(2u, counted.GetCapacity());
  // A zero count, a null pointer and a source whose first byte is NUL all give the null string.
  ExpectNull(TMV_String(bytes, 0), __LINE__);
  ExpectNull(TMV_String(nullptr, 5), __LINE__);
  ExpectNull(TMV_String(bytes + 2, 3), __LINE__);
  // A count shorter than the text takes only that many bytes.
  EXPECT_EQ("abc", Bytes(TMV_String("abcdef", 3)));
}

TEST(StringConstruction, allocates_exactly_and_gives_null_for_nothing) {
  TMV_String text("hello");
  EXPECT_EQ(5u, text.GetLength());
  EXPECT_EQ(5u, text.GetCapacity());
  ExpectNull(TMV_String(static_cast<const char*>(nullptr)), __LINE__);
  ExpectNull(TMV_String(""), __LINE__);
  ExpectNull(TMV_String('x', 0), __LINE__);
  EXPECT_EQ("---", Bytes(TMV_String('-', 3)));

  // The copy allocates exactly its length, 2, not the 50 reserved in the source, and it owns a
  // separate block.
  TMV_String grown("ab");
  EXPECT_EQ(TMV_SUCCESS, grown.Reserve(50));
  TMV_String copy(grown);
  EXPECT_EQ("ab", Bytes(copy));
  EXPECT_EQ(2u, copy.GetCapacity());
  EXPECT_NE(grown.GetChars(), copy.GetChars());
  // A string that has capacity but no text copies to the null string, so no block is allocated for
  // nothing.
  TMV_String empty;
  EXPECT_EQ(TMV_SUCCESS, empty.Reserve(8));
  ExpectNull(TMV_String(empty), __LINE__);
}

TEST(StringConstruction, refuses_a_length_past_the_limit) {
  // A constructor cannot return a status, so past the limit it throws; the in-place methods tested
  // further down return TMV_ERROR_OUT_OF_RANGE instead.
  EXPECT_THROW(TMV_String('x', size_t{kMax} + 1), std::length_error);
  EXPECT_THROW(TMV_String('x', SIZE_MAX), std::length_error);
}

TEST(StringConstruction, copies_keep_embedded_nul_bytes) {
  TMV_String s("ab");
  // A counted Append takes both bytes including the NUL, which the counted constructor would have
  // stopped at.
  EXPECT_EQ(TMV_SUCCESS, s.Append("\0c", 2));
  EXPECT_EQ(std::string("ab\0c", 4), Bytes(s));
  // Copy and assignment must carry all four bytes, so they copy by length rather than as C text.
  TMV_String copy(s);
  EXPECT_EQ(std::string("ab\0c", 4), Bytes(copy));
  TMV_String assigned("zzzzzz");
  assigned = s;
  EXPECT_EQ(std::string("ab\0c", 4), Bytes(assigned));
}

// Each way of assigning nothing (empty text, null text, counted text that starts with NUL, a
// default string) frees the block, so the capacity returns to 0.
TEST(StringAssign, empty_or_null_text_frees_the_block) {
  TMV_String s("something");
  EXPECT_EQ(TMV_SUCCESS, s.Assign(""));
  ExpectNull(s, __LINE__);
  s = "again";
  EXPECT_EQ(TMV_SUCCESS, s.Assign(static_cast<const char*>(nullptr)));
  ExpectNull(s, __LINE__);
  s = "again";
  const char bytes[] = {'\0', 'x'};
  EXPECT_EQ(TMV_SUCCESS, s.Assign(bytes, 2));
  ExpectNull(s, __LINE__);
  s = "again";
  s = TMV_String();
  ExpectNull(s, __LINE__);
}

// Assign keeps the block when the text fits (5 into 10 stays 10), doubles when that is enough (11
// into 10 gives 20), and otherwise takes the exact need (25 exceeds 20, so 25).
TEST(StringAssign, reuses_the_block_or_grows_by_the_rule) {
  struct Row {
    int line;
    size_t capacity;  // of the string before (its length too)
    const char* text;
    uint32_t expected;
  };
  const Row rows[] = {
      {__LINE__, 10, "short", 10},
      {__LINE__, 10, "exactly ten", 20},  // 11 > 10: twice the capacity
      {__LINE__, 10, "twenty-five characters!!!", 25},
      {__LINE__, 0, "abc", 3},
  };
  for (const Row& row : rows) {
    // Exact makes capacity equal length, so row.capacity is the starting block.
    TMV_String s = Exact(row.capacity);
    EXPECT_EQ(TMV_SUCCESS, s.Assign(row.text)) << "line " << row.line;
    EXPECT_EQ(row.text, Bytes(s)) << "line " << row.line;
    EXPECT_EQ(row.expected, s.GetCapacity()) << "line " << row.line;
  }
}

// The source points into the string's own block, so Assign must read it before freeing or
// overwriting: offset 6 gives "world", then 3 bytes from offset 1 give "orl".
TEST(StringAssign, accepts_a_part_of_its_own_text) {
  TMV_String s("hello world");
  EXPECT_EQ(TMV_SUCCESS, s.Assign(s.GetChars() + 6));
  EXPECT_EQ("world", Bytes(s));
  EXPECT_EQ(TMV_SUCCESS, s.Assign(s.GetChars() + 1, 3));
  EXPECT_EQ("orl", Bytes(s));
  // Self-assignment through a reference must leave the text intact.
  TMV_String& alias = s;
  s = alias;
  EXPECT_EQ("orl", Bytes(s));
}

// Passing true pads with spaces, and the default pads with NUL bytes. Growing from "a" back to 4
// yields three NULs, so growth fills the new bytes rather than showing what the block held before.
TEST(StringSetLength, pads_with_spaces_or_nul_bytes_and_frees_at_zero) {
  TMV_String s("ab");
  EXPECT_EQ(TMV_SUCCESS, s.SetLength(5, true));
  EXPECT_EQ("ab   ", Bytes(s));
  EXPECT_EQ(TMV_SUCCESS, s.SetLength(1));
  EXPECT_EQ("a", Bytes(s));
  EXPECT_EQ(TMV_SUCCESS, s.SetLength(4));
  EXPECT_EQ(std::string("a\0\0\0", 4), Bytes(s));
  // UseChars gives a writable pointer, here used to fill the bytes SetLength added.
  std::memcpy(s.UseChars() + 1, "xyz", 3);
  EXPECT_EQ("axyz", Bytes(s));
  // Length 0 frees the block, after which UseChars has nothing to point at.
  EXPECT_EQ(TMV_SUCCESS, s.SetLength(0));
  ExpectNull(s, __LINE__);
  EXPECT_EQ(nullptr, s.UseChars());
}

// Reserve on the null string allocates exactly 7. A request below the capacity does nothing. 15 on
// a block of 10 doubles to 20, 50 is taken as asked, and the text survives each step.
TEST(StringReserve, grows_by_the_rule_keeping_the_text) {
  TMV_String null;
  EXPECT_EQ(TMV_SUCCESS, null.Reserve(7));
  EXPECT_EQ(7u, null.GetCapacity());
  EXPECT_EQ(0u, null.GetLength());
  TMV_String s = Exact(10);
  EXPECT_EQ(TMV_SUCCESS, s.Reserve(4));
  EXPECT_EQ(10u, s.GetCapacity());
  EXPECT_EQ(TMV_SUCCESS, s.Reserve(15));
  EXPECT_EQ(20u, s.GetCapacity());
  EXPECT_EQ(TMV_SUCCESS, s.Reserve(50));
  EXPECT_EQ(50u, s.GetCapacity());
  EXPECT_EQ("xxxxxxxxxx", Bytes(s));
}

TEST(StringLimits, in_place_growth_past_the_limit_fails_and_changes_nothing) {
  // Each call must fail before allocating or reading its source: the source
  // here is a few bytes long, so a read of the claimed count would trip ASan.
  TMV_String s("small");
  const char* source = "tiny";
  // kMax - 4 plus the 5 bytes already held is kMax + 1, one past the limit. UINT32_MAX + 2 would
  // become 1 if narrowed to 32 bits, so these rows catch a check made after truncation.
  EXPECT_EQ(TMV_ERROR_OUT_OF_RANGE, s.Append(source, size_t{kMax}));
  EXPECT_EQ(TMV_ERROR_OUT_OF_RANGE, s.Append(source, size_t{kMax} - 4));
  EXPECT_EQ(TMV_ERROR_OUT_OF_RANGE, s.Append(source, uint64_t{UINT32_MAX} + 2));
  EXPECT_EQ(TMV_ERROR_OUT_OF_RANGE, s.Append(source, SIZE_MAX));
  EXPECT_EQ(TMV_ERROR_OUT_OF_RANGE, s.Reserve(size_t{kMax} + 1));
  EXPECT_EQ(TMV_ERROR_OUT_OF_RANGE, s.Reserve(SIZE_MAX));
  EXPECT_EQ(TMV_ERROR_OUT_OF_RANGE, s.SetLength(size_t{kMax} + 1));
  // UINT32_MAX + 6 narrowed to 32 bits is 5, the current length, so a truncating check would
  // wrongly see a harmless call.
  EXPECT_EQ(TMV_ERROR_OUT_OF_RANGE, s.SetLength(uint64_t{UINT32_MAX} + 6));
  EXPECT_EQ("small", Bytes(s));
  EXPECT_EQ(5u, s.GetCapacity());
}

TEST(StringLimits, replacements_past_the_limit_fail_before_building) {
  // 1024 dots, each to become about two million bytes: past 2^31 in all.
  TMV_String dots('.', 1024);
  std::string big(2100000, 'y');
  // Both the character and the text form must reject this, since 1024 times 2,100,000 bytes
  // exceeds the limit, and the dots must stay untouched.
  EXPECT_EQ(TMV_ERROR_OUT_OF_RANGE, dots.Replace('.', big.c_str()));
  EXPECT_EQ(TMV_ERROR_OUT_OF_RANGE, dots.Replace(".", big.c_str()));
  EXPECT_EQ(std::string(1024, '.'), Bytes(dots));
  // Replacing pairs by pairs of equal size keeps 1024 bytes: 512 matches, each still 2 bytes long.
  EXPECT_EQ(TMV_SUCCESS, dots.Replace("..", "ab"));
  EXPECT_EQ(1024u, dots.GetLength());
}

// ---- Appending and joining ----

TEST(StringAppend, grows_to_the_larger_of_need_and_twice_the_capacity) {
  // Starting from capacity equal to length: 10 plus 10 needs 20, which equals twice 10; from 0 the
  // need, 10, is exact; 10 plus 25 needs 35, which exceeds 20; 10 plus 1 needs 11, so it doubles
  // to 20; adding 0 leaves 3.
  struct Row {
    int line;
    size_t length;  // of a string whose capacity equals its length
    size_t added;
    uint32_t capacity;
  };
  const Row rows[] = {
      {__LINE__, 10, 10, 20}, {__LINE__, 0, 10, 10}, {__LINE__, 10, 25, 35},
      {__LINE__, 10, 1, 20},  {__LINE__, 3, 0, 3},
  };
  const std::string source(100, 'z');
  for (const Row& row : rows) {
    TMV_String s = Exact(row.length);
    EXPECT_EQ(TMV_SUCCESS, s.Append(source.c_str(), row.added)) << "line " << row.line;
    EXPECT_EQ(row.length + row.added, s.GetLength()) << "line " << row.line;
    EXPECT_EQ(row.capacity, s.GetCapacity()) << "line " << row.line;
    // The terminator must follow the text after every append, whether or not the block moved.
    EXPECT_EQ('\0', s.GetChars()[s.GetLength()]) << "line " << row.line;
  }
}

TEST(StringAppend, may_append_its_own_text_while_growing) {
  TMV_String s("abc");
  // Appending itself makes the string grow while its source lives in the block being replaced, so
  // the bytes must be copied before the old block goes.
  EXPECT_EQ(TMV_SUCCESS, s.Append(s));
  EXPECT_EQ("abcabc", Bytes(s));
  // Two bytes from offset 1 of "abcabc" are "bc".
  EXPECT_EQ(TMV_SUCCESS, s.Append(s.GetChars() + 1, 2));
  EXPECT_EQ("abcabcbc", Bytes(s));
  EXPECT_EQ(TMV_SUCCESS, s.Append('!'));
  // Null and empty text append nothing and still report success.
  EXPECT_EQ(TMV_SUCCESS, s.Append(static_cast<const char*>(nullptr)));
  EXPECT_EQ(TMV_SUCCESS, s.Append(""));
  EXPECT_EQ("abcabcbc!", Bytes(s));
}

TEST(StringConcatenation, allocates_exactly_and_ignores_a_null_text) {
  TMV_String a("ab");
  EXPECT_EQ(TMV_SUCCESS, a.Reserve(40));
  // The result is allocated exactly to 4 bytes even though the left operand has 40 reserved.
  TMV_String joined = a + "cd";
  EXPECT_EQ("abcd", Bytes(joined));
  EXPECT_EQ(4u, joined.GetCapacity());
  EXPECT_EQ("xyab", Bytes("xy" + a));
  EXPECT_EQ("ab!", Bytes(a + '!'));
  EXPECT_EQ("abab", Bytes(a + a));
  // A null C text on either side adds nothing, and joining two empty operands gives the null
  // string.
  EXPECT_EQ("ab", Bytes(a + static_cast<const char*>(nullptr)));
  EXPECT_EQ("ab", Bytes(static_cast<const char*>(nullptr) + a));
  ExpectNull(TMV_String() + "", __LINE__);
}

TEST(StringJoinList, puts_the_separator_between_neighbours) {
  TMV_List<TMV_String> items;
  // An empty list joins to the null string, and a single item gets no separator.
  ExpectNull(TMV_String::JoinList(items, ", "), __LINE__);
  EXPECT_EQ(TMV_SUCCESS, items.Add("a"));
  EXPECT_EQ("a", Bytes(TMV_String::JoinList(items, ", ")));
  EXPECT_EQ(TMV_SUCCESS, items.Add(""));
  EXPECT_EQ(TMV_SUCCESS, items.Add("c"));
  // An empty item still sits between two separators. A null separator joins the items directly.
  EXPECT_EQ("a, , c", Bytes(TMV_String::JoinList(items, ", ")));
  EXPECT_EQ("ac", Bytes(TMV_String::JoinList(items, nullptr)));
}

// ---- Formatting and numbers ----

TEST(StringFormat, formats_to_exactly_the_needed_length) {
  // "%05.1f" pads 3.1 with zeros to width 5 as "003.1". The literal '-' followed by -42 gives
  // "--42". The capacity equals the length, so the result is allocated exactly.
  TMV_String s = TMV_String::Format("%s-%d-%05.1f", "id", -42, 3.14159);
  EXPECT_EQ("id--42-003.1", Bytes(s));
  EXPECT_EQ(s.GetLength(), s.GetCapacity());

  std::string long300(300, 'q');
  // An argument of 300 bytes checks that a longer result comes out complete.
  TMV_String longer = TMV_String::Format("<%s>", long300.c_str());
  EXPECT_EQ("<" + long300 + ">", Bytes(longer));

  // Far past the old 512 KiB cap: still formatted whole.
  std::string huge(600000, 'h');
  // A 600,000-byte argument must produce all 600,002 bytes.
  TMV_String whole = TMV_String::Format("%s|%d", huge.c_str(), 7);
  EXPECT_EQ(huge + "|7", Bytes(whole));
}

TEST(StringFormat, no_characters_give_the_null_string) {
  // Output of zero characters, from "" or from precision 0 on "%.0s", gives the null string.
  ExpectNull(TMV_String::Format("%s", ""), __LINE__);
  ExpectNull(TMV_String::Format("%.0s", "hidden"), __LINE__);
}

TEST(StringFormat, formatter_error_gives_the_empty_text) {
  // A wide character with no narrow form in the C locale makes the formatter
  // fail with EILSEQ.
  ExpectNull(TMV_String::Format("abc%lsdef", L"\x20AC"), __LINE__);
}

TEST(StringNumbers, from_integer_writes_decimal_digits) {
  struct Row {
    int line;
    int64_t value;
    const char* text;
  };
  // INT64_MIN is the one value whose negation does not fit in int64_t, so its row checks that the
  // sign and the digits come out right at that edge.
  const Row rows[] = {
      {__LINE__, 0, "0"},
      {__LINE__, 7, "7"},
      {__LINE__, -1, "-1"},
      {__LINE__, 1234567890, "1234567890"},
      {__LINE__, INT64_MAX, "9223372036854775807"},
      {__LINE__, INT64_MIN, "-9223372036854775808"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.text, Bytes(TMV_String::FromInteger(row.value))) << "line " << row.line;
  }
  // The unsigned form reaches UINT64_MAX, which has no signed counterpart.
  EXPECT_EQ("0", Bytes(TMV_String::FromUnsignedInteger(0)));
  EXPECT_EQ("18446744073709551615", Bytes(TMV_String::FromUnsignedInteger(UINT64_MAX)));
}

// ---- Comparison ----

int Sign(int value) { return (value > 0) - (value < 0); }

TEST(StringCompare, orders_signed_bytes_and_folds_ascii_letters_only) {
  struct Row {
    int line;
    const char* string;
    const char* text;
    bool ignoreCase;
    int sign;
  };
  // Case-sensitive "abc" against "ABC" is positive because 'a' is 0x61 and 'A' is 0x41. '[' and
  // '{' are not letters, so they compare by their raw bytes. A null string compares as "".
  const Row rows[] = {
      {__LINE__, "abc", "ABC", true, 0},
      {__LINE__, "abc", "ABC", false, 1},
      {__LINE__, "\xE9", "a", false, -1},   // 0xE9 is negative as a signed byte
      {__LINE__, "\xE9", "\xC9", true, 1},  // no folding beyond ASCII
      {__LINE__, "[", "{", true, -1},
      {__LINE__, "_", "a", true, 1},  // 'a' folds to 'A' (0x41) below '_'
      {__LINE__, "ab", "abc", false, -1},
      {__LINE__, "abc", "ab", false, 1},
      {__LINE__, nullptr, "", false, 0},
      {__LINE__, nullptr, "a", false, -1},
      {__LINE__, "a", nullptr, false, 1},
  };
  for (const Row& row : rows) {
    TMV_String s(row.string);
    // The member and static forms must agree on every row.
    EXPECT_EQ(row.sign, Sign(s.Compare(row.text, row.ignoreCase))) << "line " << row.line;
    EXPECT_EQ(row.sign, Sign(TMV_String::CompareTexts(row.string, row.text, row.ignoreCase)))
        << "line " << row.line;
  }
  // CompareTexts returns the difference of the first unequal bytes, not only its sign.
  EXPECT_EQ(-1, TMV_String::CompareTexts("a", "b"));
  // As a signed byte 0xE9 is -23, or -0x17. Subtracting 'a' (0x61) gives -0x61 - 0x17.
  EXPECT_EQ(-0x61 - 0x17, TMV_String::CompareTexts("\xE9", "a"));
}

TEST(StringCompare, compare_n_looks_at_the_first_n_bytes) {
  struct Row {
    int line;
    const char* string;
    const char* text;
    size_t n;
    bool ignoreCase;
    int sign;
  };
  // With n 2, "ab" matches; with n 3, 'c' (0x63) beats 'X' (0x58). When n runs past both ends of
  // equal text the result is 0, while a shorter text sorts first. With n 0 the texts count as
  // equal.
  const Row rows[] = {
      {__LINE__, "abcd", "abXY", 2, false, 0},    {__LINE__, "abcd", "abXY", 3, false, 1},
      {__LINE__, "ab", "ab", 5, false, 0},        {__LINE__, "ab", "abc", 5, false, -1},
      {__LINE__, "HTTP/1.1", "http", 4, true, 0}, {__LINE__, "x", "y", 0, false, 0},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.sign, Sign(TMV_String(row.string).CompareN(row.text, row.n, row.ignoreCase)))
        << "line " << row.line;
    EXPECT_EQ(row.sign,
              Sign(TMV_String::CompareTextsN(row.string, row.text, row.n, row.ignoreCase)))
        << "line " << row.line;
  }
}

TEST(StringCompare, starts_and_ends_with) {
  struct Row {
    int line;
    const char* string;
    const char* text;
    bool ignoreCase;
    bool starts;
    bool ends;
  };
  // An empty text matches at both ends, a null text at neither, and a text longer than the string
  // never matches. A null string still matches "".
  const Row rows[] = {
      {__LINE__, "uuid:abc", "uuid:", false, true, false},
      {__LINE__, "uuid:abc", "UUID:", true, true, false},
      {__LINE__, "uuid:abc", "UUID:", false, false, false},
      {__LINE__, "uuid:abc", "ABC", true, false, true},
      {__LINE__, "uuid:abc", "", false, true, true},
      {__LINE__, "uuid:abc", nullptr, false, false, false},
      {__LINE__, "ab", "abc", false, false, false},
      {__LINE__, nullptr, "", false, true, true},
  };
  for (const Row& row : rows) {
    TMV_String s(row.string);
    EXPECT_EQ(row.starts, s.StartsWith(row.text, row.ignoreCase)) << "line " << row.line;
    EXPECT_EQ(row.ends, s.EndsWith(row.text, row.ignoreCase)) << "line " << row.line;
  }
}

TEST(StringCompare, equality_and_order_serve_as_map_keys) {
  TMV_String a("Host");
  // operator== works with a C text on either side, and the null string equals "".
  EXPECT_TRUE(a == "Host");
  EXPECT_TRUE("Host" == a);
  EXPECT_TRUE(a != "host");
  EXPECT_TRUE(a == TMV_String("Host"));
  EXPECT_TRUE(TMV_String() == "");
  // std::map needs a strict ordering from operator<: keys come out sorted, and assigning "b" a
  // second time replaces its value rather than adding a key.
  std::map<TMV_String, int> map;
  map["b"] = 2;
  map["a"] = 1;
  map["b"] = 3;
  ASSERT_EQ(2u, map.size());
  EXPECT_EQ("a", Bytes(map.begin()->first));
  EXPECT_EQ(3, map["b"]);
}

// ---- Search ----

TEST(StringFind, finds_texts_and_characters_from_a_start) {
  struct Row {
    int line;
    const char* string;
    const char* text;
    size_t start;
    bool ignoreCase;
    int32_t index;
  };
  // An empty text is found at any start up to and including the length, and past the length the
  // result is -1. "aab" finding "ab" at 1 checks that the search restarts after a partial match at
  // 0.
  const Row rows[] = {
      {__LINE__, "abc", "", 0, false, 0},       {__LINE__, "abc", "", 2, false, 2},
      {__LINE__, "abc", "", 3, false, 3},  // an empty text is found at the end
      {__LINE__, "abc", "", 4, false, -1},      {__LINE__, "", "", 0, false, 0},
      {__LINE__, "abc", "x", 3, false, -1},     {__LINE__, "abc", "c", 2, false, 2},
      {__LINE__, "abcabc", "bc", 2, false, 4},  {__LINE__, "abc", "BC", 0, true, 1},
      {__LINE__, "abc", "BC", 0, false, -1},    {__LINE__, "abc", "abcd", 0, false, -1},
      {__LINE__, "abc", nullptr, 0, false, -1}, {__LINE__, "aab", "ab", 0, false, 1},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.index, TMV_String(row.string).Find(row.text, row.start, row.ignoreCase))
        << "line " << row.line;
  }
  TMV_String s("a-B-c");
  // The character form searches from the start given. 'b' misses the 'B' unless ignoreCase is set.
  // A start equal to the length finds nothing.
  EXPECT_EQ(1, s.Find('-'));
  EXPECT_EQ(3, s.Find('-', 2));
  EXPECT_EQ(-1, s.Find('b'));
  EXPECT_EQ(2, s.Find('b', 0, true));
  EXPECT_EQ(-1, s.Find('a', 5));
  EXPECT_EQ(-1, TMV_String().Find('a'));
}

TEST(StringFind, finds_any_of_a_set) {
  TMV_String s("a;b,C");
  // FindAnyOf returns the first index holding any byte of the set. Case-sensitive "c" misses 'C',
  // while ignoreCase finds it at 4. An empty or null set finds nothing.
  EXPECT_EQ(1, s.FindAnyOf(",;"));
  EXPECT_EQ(3, s.FindAnyOf(",;", 2));
  EXPECT_EQ(-1, s.FindAnyOf(",;", 4));
  EXPECT_EQ(-1, s.FindAnyOf("c"));
  EXPECT_EQ(4, s.FindAnyOf("xc", 0, true));
  EXPECT_EQ(-1, s.FindAnyOf(""));
  EXPECT_EQ(-1, s.FindAnyOf(nullptr));
}

TEST(StringReverseFind, searches_backwards_from_length_less_start) {
  struct Row {
    int line;
    const char* string;
    char character;
    size_t start;
    int32_t index;
  };
  // The search covers only the first length - start bytes. For "aba", start 0 searches all 3 and
  // finds index 2; start 1 or 2 leaves "ab" or "a" and finds 0; start 3 leaves nothing.
  const Row rows[] = {
      {__LINE__, "aba", 'a', 0, 2},  {__LINE__, "aba", 'a', 1, 0},  {__LINE__, "aba", 'a', 2, 0},
      {__LINE__, "aba", 'a', 3, -1}, {__LINE__, "aba", 'b', 2, -1}, {__LINE__, "", 'a', 0, -1},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.index, TMV_String(row.string).ReverseFind(row.character, row.start))
        << "line " << row.line;
  }
  EXPECT_EQ(2, TMV_String("aBa").ReverseFind('A', 0, true));

  TMV_String s("abab");
  // A match must fit within the first 4 - start bytes. With start 1 or 2 the match at 2 would end
  // at 4, so the one at 0 is found; with start 3 none fits.
  EXPECT_EQ(2, s.ReverseFind("ab"));
  EXPECT_EQ(0, s.ReverseFind("ab", 1));
  EXPECT_EQ(0, s.ReverseFind("ab", 2));
  EXPECT_EQ(-1, s.ReverseFind("ab", 3));
  EXPECT_EQ(-1, s.ReverseFind("ab", 9));
  EXPECT_EQ(2, s.ReverseFind("AB", 0, true));
  // Unlike Find, ReverseFind finds nothing for an empty text.
  EXPECT_EQ(-1, s.ReverseFind(""));
  EXPECT_EQ(-1, s.ReverseFind(static_cast<const char*>(nullptr)));
  EXPECT_EQ(-1, s.ReverseFind("ababa"));
}

// ---- Substrings and splitting ----

TEST(StringSubString, clips_the_count_to_the_end) {
  struct Row {
    int line;
    size_t start;
    size_t count;
    const char* expected;
  };
  // A start at or past the end gives "". The count is clipped to the end, and a SIZE_MAX count
  // must not overflow when added to the start. Each result is allocated exactly.
  const Row rows[] = {
      {__LINE__, 1, 100, "bc"}, {__LINE__, 3, 1, ""}, {__LINE__, 9, 1, ""},
      {__LINE__, 1, 1, "b"},    {__LINE__, 0, 0, ""}, {__LINE__, 0, SIZE_MAX, "abc"},
  };
  for (const Row& row : rows) {
    TMV_String sub = TMV_String("abc").SubString(row.start, row.count);
    EXPECT_EQ(row.expected, Bytes(sub)) << "line " << row.line;
    EXPECT_EQ(sub.GetLength(), sub.GetCapacity()) << "line " << row.line;
  }
  // With no count the substring runs to the end.
  EXPECT_EQ("bc", Bytes(TMV_String("abc").SubString(1)));
}

TEST(StringSplit, keeps_empty_parts_between_separators) {
  struct Row {
    int line;
    const char* string;
    const char* separator;
    std::vector<std::string> parts;
  };
  // n separators give n + 1 parts, empty parts kept. An empty string gives one empty part, and a
  // missing, empty or null separator gives the whole string. "aaa" split by "aa" matches at 0 and
  // resumes at 2, leaving "" and "a".
  const Row rows[] = {
      {__LINE__, "a,,b", ",", {"a", "", "b"}}, {__LINE__, "a,", ",", {"a", ""}},
      {__LINE__, ",", ",", {"", ""}},          {__LINE__, "", ",", {""}},
      {__LINE__, "abc", "", {"abc"}},          {__LINE__, "abc", nullptr, {"abc"}},
      {__LINE__, "abc", "x", {"abc"}},         {__LINE__, "a::b:c", "::", {"a", "b:c"}},
      {__LINE__, "aaa", "aa", {"", "a"}},      {__LINE__, "A,a", "A", {"", ",a"}},  // case counts
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.parts, Parts(TMV_String(row.string).Split(row.separator))) << "line " << row.line;
  }
}

TEST(StringSplit, split_at_any_of_uses_every_character_of_the_set) {
  struct Row {
    int line;
    const char* string;
    const char* set;
    std::vector<std::string> parts;
  };
  // Each byte of the set separates on its own, and separators at either end give empty parts
  // there.
  const Row rows[] = {
      {__LINE__, "a,b;c", ",;", {"a", "b", "c"}},
      {__LINE__, ";a,", ",;", {"", "a", ""}},
      {__LINE__, "", ",", {""}},
      {__LINE__, "a,b", "", {"a,b"}},
      {__LINE__, "a,b", nullptr, {"a,b"}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.parts, Parts(TMV_String(row.string).SplitAtAnyOf(row.set)))
        << "line " << row.line;
  }
  // Both capacities are pinned exactly, so any change to how the split sizes its result container
  // shows up here.
  EXPECT_EQ(16u, TMV_String("a,b").SplitAtAnyOf(",").GetCapacity());
  EXPECT_EQ(21u, TMV_String('x', 40).SplitAtAnyOf(",").GetCapacity());
}

// ---- Editing in place ----

TEST(StringReplace, characters_in_place_and_nul_does_nothing) {
  TMV_String s("a.b.c");
  // Swapping one byte for another is done in place.
  s.Replace('.', '/');
  EXPECT_EQ("a/b/c", Bytes(s));
  // Replacing with NUL and replacing NUL both change nothing.
  s.Replace('/', '\0');
  s.Replace('\0', 'x');
  EXPECT_EQ("a/b/c", Bytes(s));
}

TEST(StringReplace, character_by_text) {
  TMV_String s("a.b.c");
  const char* before = s.GetChars();
  EXPECT_EQ(TMV_SUCCESS, s.Replace('.', "-"));
  EXPECT_EQ("a-b-c", Bytes(s));
  // A one-character replacement keeps the same block, while "::" forces the string to grow.
  EXPECT_EQ(before, s.GetChars());  // one character: in place
  EXPECT_EQ(TMV_SUCCESS, s.Replace('-', "::"));
  EXPECT_EQ("a::b::c", Bytes(s));
  // For a character the empty and null replacements both do nothing; the text form below deletes
  // on a null replacement.
  EXPECT_EQ(TMV_SUCCESS, s.Replace(':', ""));
  EXPECT_EQ(TMV_SUCCESS, s.Replace(':', nullptr));
  EXPECT_EQ("a::b::c", Bytes(s));
  // The replacement text ":c" lies at offset 5 of the string's own block, so it must be read
  // before the block is rebuilt: each 'a' becomes ":c".
  EXPECT_EQ(TMV_SUCCESS, s.Replace('a', s.GetChars() + 5));  // a part of itself
  EXPECT_EQ(":c::b::c", Bytes(s));
}

TEST(StringReplace, text_by_text_resumes_after_each_replacement) {
  struct Row {
    int line;
    const char* string;
    const char* from;
    const char* to;
    const char* result;
  };
  // The search resumes after each inserted text, so "a" to "aa" ends at 6 bytes rather than
  // looping. A null replacement deletes the matches. An empty or null search text changes nothing.
  // "aaaa" by "aa" matches without overlap, and matching is case-sensitive.
  const Row rows[] = {
      {__LINE__, "aaa", "a", "aa", "aaaaaa"}, {__LINE__, "abcabc", "bc", "X", "aXaX"},
      {__LINE__, "abcabc", "abc", "", ""},    {__LINE__, "abcabc", "b", nullptr, "acac"},
      {__LINE__, "abc", "", "X", "abc"},      {__LINE__, "abc", nullptr, "X", "abc"},
      {__LINE__, "aaaa", "aa", "b", "bb"},    {__LINE__, "abc", "ABC", "x", "abc"},
      {__LINE__, "", "a", "b", ""},
  };
  for (const Row& row : rows) {
    TMV_String s(row.string);
    EXPECT_EQ(TMV_SUCCESS, s.Replace(row.from, row.to)) << "line " << row.line;
    EXPECT_EQ(row.result, Bytes(s)) << "line " << row.line;
  }
}

TEST(StringInsertText, inserts_into_an_exact_block) {
  TMV_String s("ac");
  // Inserting grows to the exact need, 3, not to twice the capacity.
  EXPECT_EQ(TMV_SUCCESS, s.InsertText("b", 1));
  EXPECT_EQ("abc", Bytes(s));
  EXPECT_EQ(3u, s.GetCapacity());
  EXPECT_EQ(TMV_SUCCESS, s.InsertText(">", 0));
  // A position equal to the length appends, while 6 is past the length 5 and is refused.
  EXPECT_EQ(TMV_SUCCESS, s.InsertText("<", 4));
  EXPECT_EQ(">abc<", Bytes(s));
  EXPECT_EQ(TMV_ERROR_OUT_OF_RANGE, s.InsertText("x", 6));
  EXPECT_EQ(TMV_SUCCESS, s.InsertText("", 1));
  // The source is ">abc<" from offset 1, that is "abc<", read from the block being grown and
  // inserted at 1.
  EXPECT_EQ(TMV_SUCCESS, s.InsertText(s.GetChars() + 1, 1));  // a part of itself
  EXPECT_EQ(">abc<abc<", Bytes(s));
  TMV_String null;
  // Inserting into the null string at 0 allocates a block.
  EXPECT_EQ(TMV_SUCCESS, null.InsertText("x", 0));
  EXPECT_EQ("x", Bytes(null));
}

TEST(StringEraseRange, removes_a_clipped_range_and_keeps_the_block) {
  struct Row {
    int line;
    size_t start;
    size_t count;
    const char* result;
  };
  // The count is clipped to the end, a start at the end changes nothing, and even erasing
  // everything keeps the 6-byte block, unlike SetLength(0).
  const Row rows[] = {
      {__LINE__, 1, 2, "adef"}, {__LINE__, 4, 100, "abcd"}, {__LINE__, 6, 1, "abcdef"},
      {__LINE__, 0, 6, ""},     {__LINE__, 2, 0, "abcdef"}, {__LINE__, 5, SIZE_MAX, "abcde"},
  };
  for (const Row& row : rows) {
    TMV_String s("abcdef");
    s.EraseRange(row.start, row.count);
    EXPECT_EQ(row.result, Bytes(s)) << "line " << row.line;
    EXPECT_EQ(6u, s.GetCapacity()) << "line " << row.line;
  }
}

TEST(StringCase, converts_ascii_letters_only) {
  // Only A to Z and a to z change. '@', '[', '`' and '{' border the letter ranges, and the high
  // bytes have no ASCII case. The To forms return copies and leave s as it was.
  TMV_String s("aZ[{\xE9\xC9@`");
  EXPECT_EQ("az[{\xE9\xC9@`", Bytes(s.ToLowercase()));
  EXPECT_EQ("AZ[{\xE9\xC9@`", Bytes(s.ToUppercase()));
  EXPECT_EQ("aZ[{\xE9\xC9@`", Bytes(s));
  s.LowercaseInPlace();
  EXPECT_EQ("az[{\xE9\xC9@`", Bytes(s));
  s.UppercaseInPlace();
  EXPECT_EQ("AZ[{\xE9\xC9@`", Bytes(s));
}

TEST(StringTrim, removes_bytes_of_the_set_from_the_named_ends) {
  enum Which { kLeft, kRight, kBoth };
  struct Row {
    int line;
    const char* string;
    Which which;
    const char* set;  // null: the default whitespace
    const char* result;
  };
  // The default set takes space, tab, CR and LF. The order of a given set does not matter, an
  // empty set removes nothing, and text made only of whitespace trims to "".
  const Row rows[] = {
      {__LINE__, "\r\n x \t", kBoth, nullptr, "x"},
      {__LINE__, "\r\n x \t", kLeft, nullptr, "x \t"},
      {__LINE__, "\r\n x \t", kRight, nullptr, "\r\n x"},
      {__LINE__, " \v x", kBoth, nullptr, "\v x"},  // vertical tab is not trimmed
      {__LINE__, "a//", kRight, "/", "a"},
      {__LINE__, "abcab", kLeft, "ab", "cab"},
      {__LINE__, "abcab", kRight, "ba", "abc"},
      {__LINE__, "abcab", kBoth, "ab", "c"},
      {__LINE__, " x ", kBoth, "", " x "},
      {__LINE__, "    ", kBoth, nullptr, ""},
      {__LINE__, "", kBoth, nullptr, ""},
  };
  for (const Row& row : rows) {
    TMV_String s(row.string);
    // Trimming must never reallocate, so the capacity is compared after each trim.
    uint32_t capacity = s.GetCapacity();
    switch (row.which) {
      case kLeft:
        // The null set in a row selects the overload with the default whitespace set.
        row.set ? s.TrimLeft(row.set) : s.TrimLeft();
        break;
      case kRight:
        row.set ? s.TrimRight(row.set) : s.TrimRight();
        break;
      case kBoth:
        row.set ? s.Trim(row.set) : s.Trim();
        break;
    }
    EXPECT_EQ(row.result, Bytes(s)) << "line " << row.line;
    EXPECT_EQ(capacity, s.GetCapacity()) << "line " << row.line;
    EXPECT_EQ('\0', s.GetChars()[s.GetLength()]) << "line " << row.line;
  }
}

TEST(StringTrim, single_character_forms_and_nul_removes_nothing) {
  TMV_String s("//a//");
  s.TrimLeft('/');
  EXPECT_EQ("a//", Bytes(s));
  s.TrimRight('/');
  EXPECT_EQ("a", Bytes(s));
  TMV_String t("xxaxx");
  t.Trim('x');
  EXPECT_EQ("a", Bytes(t));
  // A NUL character or a null set removes nothing.
  t.Trim('\0');
  t.TrimLeft('\0');
  t.TrimRight(static_cast<const char*>(nullptr));
  EXPECT_EQ("a", Bytes(t));
}

TEST(StringMove, moves_the_block_and_leaves_the_null_string) {
  TMV_String source("moved");
  const char* chars = source.GetChars();
  // Moving hands over the same block, and the source is left as the null string.
  TMV_String target(std::move(source));
  EXPECT_EQ(chars, target.GetChars());
  ExpectNull(source, __LINE__);  // NOLINT: moved-from state is defined
  TMV_String other("x");
  // Move assignment also passes the block pointer unchanged.
  other = std::move(target);
  EXPECT_EQ(chars, other.GetChars());
}

}  // namespace
