// Owned, counted, NUL-terminated byte text: the one text type of the runtime
// and the device stack. Texts are bytes; only ASCII letter case is known.
// Not guarded: one string is used by one thread at a time. Distinct strings
// may be used on different threads at once.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/text/TMV_Array.h"
#include "runtime/text/TMV_List.h"

// One field: a pointer to the characters, or null for the empty text. The
// characters sit in one heap block after a header of length and capacity, so
// the empty text costs no allocation and reading the length no indirection.
// Copies are deep.
//
// Operations that extend a string in place grow its block to the larger of
// the need and twice the capacity, so repeated appends stay linear;
// constructors and concatenations allocate exactly, since their results are
// rarely extended. In-place operations report a length past MAX_LENGTH as
// TMV_ERROR_OUT_OF_RANGE and leave the string unchanged; constructors and
// concatenations throw std::length_error. Memory exhaustion throws and leaves
// the string unchanged.
class TMV_String {
 public:
  // Positions are returned as signed 32-bit indexes, so every position of the
  // longest text must fit one.
  static constexpr uint32_t MAX_LENGTH = INT32_MAX;

  // Whitespace removed by the trims without a set: CR, LF, TAB and space.
  static constexpr const char* WHITESPACE = "\r\n\t ";

  // ---- Construction and assignment ----

  TMV_String() = default;
  // A null or empty text gives the null string.
  TMV_String(const char* text);  // NOLINT: implicit, texts are written as literals
  // The characters up to the first NUL among the first count, or all count.
  TMV_String(const char* chars, size_t count);
  // Count copies of the character; count 0 gives the null string.
  TMV_String(char character, size_t count);
  TMV_String(const TMV_String& other);
  TMV_String(TMV_String&& other) noexcept : m_chars(other.m_chars) { other.m_chars = nullptr; }
  ~TMV_String();

  TMV_String& operator=(const TMV_String& other);
  TMV_String& operator=(TMV_String&& other) noexcept;
  // As Assign; a text past MAX_LENGTH throws std::length_error.
  TMV_String& operator=(const char* text);

  // A null or empty text frees the block. Otherwise the block is reused when
  // its capacity suffices, else replaced by the growth rule.
  TMV_Result Assign(const char* text);
  // The same choice of characters as the counted constructor.
  TMV_Result Assign(const char* chars, size_t count);

  // n = 0 frees the block; otherwise makes room for n keeping the text. New
  // positions are spaces when pad is set, else NUL bytes for the caller to
  // overwrite through UseChars.
  TMV_Result SetLength(size_t n, bool pad = false);
  // Makes the capacity at least n, keeping text and length.
  TMV_Result Reserve(size_t n);
  // Frees the block: the null string.
  void Clear();

  // ---- Accessors ----

  // Never null: a null string reads as a shared static empty text.
  const char* GetChars() const { return m_chars != nullptr ? m_chars : ""; }
  uint32_t GetLength() const { return m_chars != nullptr ? GetHeader()->length : 0; }
  uint32_t GetCapacity() const { return m_chars != nullptr ? GetHeader()->capacity : 0; }
  bool IsEmpty() const { return GetLength() == 0; }
  // Writable characters for filling after SetLength; null for the null string.
  char* UseChars() { return m_chars; }

  // ---- Appending and joining ----

  // The count characters as they are (NUL bytes included); a null pointer or
  // count 0 does nothing. The characters may be this string's own.
  TMV_Result Append(const char* chars, size_t count);
  TMV_Result Append(const char* text);
  TMV_Result Append(const TMV_String& other);
  TMV_Result Append(char character);

  // The items in order with the separator (null: none) between neighbours.
  static TMV_String JoinList(const TMV_List<TMV_String>& items, const char* separator);

  // ---- Formatting and numbers ----

  // printf-style formatting to exactly the length the text needs. A format
  // that yields no characters gives the null string; a formatter error gives
  // the empty text (the only empty result of a non-empty format).
  static TMV_String Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static TMV_String FormatV(const char* format, va_list arguments)
      __attribute__((format(printf, 1, 0)));

  static TMV_String FromInteger(int64_t value);
  static TMV_String FromUnsignedInteger(uint64_t value);

  // The number parsers of TMV_NumberText.h over the characters (defined in
  // TMV_StringNumbers.cpp). A null string parses as the empty text and
  // fails; the value is 0 on every failure.
  TMV_Result ToInteger(int& value, bool relaxed = false) const;
  TMV_Result ToInteger32(int32_t& value, bool relaxed = false) const;
  TMV_Result ToIntegerU(unsigned int& value, bool relaxed = false) const;
  TMV_Result ToInteger32U(uint32_t& value, bool relaxed = false) const;
  TMV_Result ToInteger64(int64_t& value, bool relaxed = false) const;
  TMV_Result ToInteger64U(uint64_t& value, bool relaxed = false) const;
  TMV_Result ToFloat(float& value, bool relaxed = false) const;

  // FNV-1a over the characters, started from the offset basis.
  uint32_t Hash32() const;
  uint64_t Hash64() const;

  // ---- Comparison ----
  // Byte by byte up to the first difference or the common end; the result is
  // the difference of the first differing bytes as signed 8-bit values, so
  // bytes 0x80 to 0xFF order before ASCII. Ignoring case folds only a-z onto
  // A-Z. A null text compares as the empty text.

  int Compare(const char* text, bool ignoreCase = false) const;
  int Compare(const TMV_String& other, bool ignoreCase = false) const {
    return Compare(other.GetChars(), ignoreCase);
  }
  static int CompareTexts(const char* a, const char* b, bool ignoreCase = false);
  // Over at most the first n bytes.
  int CompareN(const char* text, size_t n, bool ignoreCase = false) const;
  static int CompareTextsN(const char* a, const char* b, size_t n, bool ignoreCase = false);
  // False for a null text; true for an empty one.
  bool StartsWith(const char* text, bool ignoreCase = false) const;
  // False for a null text or one longer than the string.
  bool EndsWith(const char* text, bool ignoreCase = false) const;

  // ---- Search: index, or -1 when not found ----

  // The first occurrence at or after start; an empty text is found at any
  // start up to the length. -1 for a null text.
  int32_t Find(const char* text, size_t start = 0, bool ignoreCase = false) const;
  // -1 when start is not below the length.
  int32_t Find(char character, size_t start = 0, bool ignoreCase = false) const;
  // The first position at or after start holding a character of the set.
  int32_t FindAnyOf(const char* characters, size_t start = 0, bool ignoreCase = false) const;
  // Backwards from position length - 1 - start down to 0.
  int32_t ReverseFind(char character, size_t start = 0, bool ignoreCase = false) const;
  // The last occurrence beginning at or before length - start - text length;
  // -1 for a null or empty text.
  int32_t ReverseFind(const char* text, size_t start = 0, bool ignoreCase = false) const;

  // ---- Substrings and splitting ----

  // The characters from start, count clipped to the end; empty when start is
  // at or past the end.
  TMV_String SubString(size_t start, size_t count = SIZE_MAX) const;
  // The parts between occurrences of the separator, left to right; empty
  // parts count. An empty (or null) separator gives the whole string, an
  // empty string one empty part.
  TMV_List<TMV_String> Split(const char* separator) const;
  // The same with every character of the set as a separator.
  TMV_Array<TMV_String> SplitAtAnyOf(const char* characters) const;

  // ---- Editing in place ----

  // Every occurrence; a NUL on either side does nothing.
  void Replace(char from, char to);
  // Every occurrence of the character by the text; a null or empty text does
  // nothing.
  TMV_Result Replace(char from, const char* to);
  // Every occurrence of the first text, left to right, by the second (null:
  // removed); the search resumes after each replacement.
  TMV_Result Replace(const char* from, const char* to);
  // Inserts the text at a position not above the length; an empty text does
  // nothing, a position past the length gives TMV_ERROR_OUT_OF_RANGE.
  TMV_Result InsertText(const char* text, size_t position);
  // Removes count characters at start, clipped to the end; start at or past
  // the end does nothing. The block stays.
  void EraseRange(size_t start, size_t count);

  void LowercaseInPlace();
  void UppercaseInPlace();
  TMV_String ToLowercase() const;
  TMV_String ToUppercase() const;

  // Remove from the named end(s) every byte in the set: WHITESPACE, one
  // character, or a NUL-terminated set. An empty set or a NUL character
  // removes nothing. The block stays.
  void TrimLeft() { TrimLeft(WHITESPACE); }
  void TrimLeft(char character);
  void TrimLeft(const char* characters);
  void TrimRight() { TrimRight(WHITESPACE); }
  void TrimRight(char character);
  void TrimRight(const char* characters);
  void Trim() { Trim(WHITESPACE); }
  void Trim(char character);
  void Trim(const char* characters);

 private:
  struct Header {
    uint32_t length;    // characters in use, not counting the NUL
    uint32_t capacity;  // characters that fit, not counting the NUL
  };

  Header* GetHeader() const { return reinterpret_cast<Header*>(m_chars - sizeof(Header)); }

  static char* NewBlock(uint32_t capacity);
  static void FreeBlock(char* chars);
  // An exact block holding a then b; null when both are empty. Throws
  // std::length_error past MAX_LENGTH.
  static char* NewText(const char* a, size_t aLength, const char* b, size_t bLength);
  // Concatenation of two, for the operators.
  static TMV_String Join(const char* a, size_t aLength, const char* b, size_t bLength);

  void SetLengthAndNul(uint32_t length);
  uint64_t GrownCapacity(uint64_t needed) const;
  TMV_Result Grow(uint64_t needed, char** oldBlock);
  int32_t FindAfterMatch(const char* text, size_t start) const;
  TMV_Result AssignExactly(const char* chars, size_t count);
  void TrimLeftSet(const char* characters, size_t setLength);
  void TrimRightSet(const char* characters, size_t setLength);

  friend TMV_String operator+(const TMV_String& a, const TMV_String& b);
  friend TMV_String operator+(const TMV_String& a, const char* b);
  friend TMV_String operator+(const char* a, const TMV_String& b);
  friend TMV_String operator+(const TMV_String& a, char b);

  char* m_chars = nullptr;  // first character of the block, or null
};

// New strings of exactly the joint length; a null text adds nothing.
TMV_String operator+(const TMV_String& a, const TMV_String& b);
TMV_String operator+(const TMV_String& a, const char* b);
TMV_String operator+(const char* a, const TMV_String& b);
TMV_String operator+(const TMV_String& a, char b);

// Equality everywhere is Compare = 0 (letter case counting); the order is
// Compare's, so strings serve as ordered keys.
inline bool operator==(const TMV_String& a, const TMV_String& b) { return a.Compare(b) == 0; }
inline bool operator==(const TMV_String& a, const char* b) { return a.Compare(b) == 0; }
inline bool operator==(const char* a, const TMV_String& b) { return b.Compare(a) == 0; }
inline bool operator!=(const TMV_String& a, const TMV_String& b) { return a.Compare(b) != 0; }
inline bool operator!=(const TMV_String& a, const char* b) { return a.Compare(b) != 0; }
inline bool operator!=(const char* a, const TMV_String& b) { return b.Compare(a) != 0; }
inline bool operator<(const TMV_String& a, const TMV_String& b) { return a.Compare(b) < 0; }
