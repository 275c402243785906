/*
 * Implements a heap text whose block starts with a Header holding length and capacity, followed by
 * the characters and a terminating NUL. The object keeps a pointer just past the header, and an
 * empty text keeps no block at all. NewBlock, Grow and the growth rule size the blocks, capping
 * capacity at MAX_LENGTH, and length checks run before any sum so nothing wraps. Editing calls
 * either change the block in place or build a separate result and move it in, so a source that
 * lies inside this string stays readable until the copy ends. Search, compare and trim helpers
 * fold only ASCII letters.
 */
#include "runtime/text/TMV_String.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace {

// Case folding maps lowercase ASCII to uppercase only when ignoreCase is set, and every other byte
// passes unchanged. For example, 'q' becomes 'Q', while a byte such as 0xE9 stays as it is.
unsigned char Fold(unsigned char c, bool ignoreCase) {
  return ignoreCase && c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - ('a' - 'A')) : c;
}

unsigned char Lower(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// Uppercasing is the same fold as a case-insensitive compare, so both agree on which bytes count
// as letters.
unsigned char Upper(unsigned char c) { return Fold(c, true); }

// Compares up to n bytes, stopping after a NUL common to both.
int CompareBytes(const char* a, const char* b, size_t n, bool ignoreCase) {
  // A null text compares as an empty one.
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  for (size_t i = 0; i < n; ++i) {
    unsigned char ca = Fold(static_cast<unsigned char>(a[i]), ignoreCase);
    unsigned char cb = Fold(static_cast<unsigned char>(b[i]), ignoreCase);
    // The bytes are cast to signed char, so a byte of 128 or more compares below ASCII. For
    // example, "abc" against "abd" gives 'c' - 'd' = -1.
    if (ca != cb) return static_cast<signed char>(ca) - static_cast<signed char>(cb);
    // Both texts end at the same place here, so they are equal.
    if (ca == '\0') return 0;
  }
  return 0;
}

// Whether n bytes agree, NUL bytes included.
bool EqualBytes(const char* a, const char* b, size_t n, bool ignoreCase) {
  // When case matters, memcmp does the whole run at once, and NUL bytes inside the run are
  // compared like any other byte.
  if (!ignoreCase) return std::memcmp(a, b, n) == 0;
  for (size_t i = 0; i < n; ++i) {
    if (Fold(static_cast<unsigned char>(a[i]), true) !=
        Fold(static_cast<unsigned char>(b[i]), true)) {
      return false;
    }
  }
  return true;
}

// Whether the byte belongs to the set; NUL never does, as it ends the set.
bool InSet(char c, const char* set, size_t setLength, bool ignoreCase) {
  // A NUL never matches, so trimming or splitting never treats the terminator as a set member.
  if (c == '\0') return false;
  unsigned char folded = Fold(static_cast<unsigned char>(c), ignoreCase);
  for (size_t i = 0; i < setLength; ++i) {
    if (Fold(static_cast<unsigned char>(set[i]), ignoreCase) == folded) return true;
  }
  return false;
}

// Whether a text of the given length may grow by added characters. Tested
// as a difference: a sum could wrap around 64 bits for a huge count.
bool FitsAfter(uint64_t length, size_t added) {
  // For example, with length MAX_LENGTH - 3 and 5 characters added, the test 5 <= 3 fails without
  // ever forming the sum.
  return length <= TMV_String::MAX_LENGTH && added <= TMV_String::MAX_LENGTH - length;
}

// Frees a block that a caller may still have been reading from, once it is
// done: the source of an append can lie inside the block that grows.
class BlockReleaser {
 public:
  explicit BlockReleaser(char* block) : m_block(block) {}
  ~BlockReleaser() {
    if (m_block != nullptr) ::operator delete(m_block);
  }
  BlockReleaser(const BlockReleaser&) = delete;
  BlockReleaser& operator=(const BlockReleaser&) = delete;

 private:
  char* m_block;  // start of the header, or null
};

}  // namespace

// ---- Blocks ----

char* TMV_String::NewBlock(uint32_t capacity) {
  // The size is computed in size_t, so capacity + 1 cannot wrap 32 bits. The extra byte holds the
  // NUL. A failed allocation throws from operator new. The pointer returned is to the characters,
  // not to the header, with length 0.
  char* block = static_cast<char*>(::operator new (sizeof(Header) + size_t{capacity} + 1));
  new (block) Header{0, capacity};
  char* chars = block + sizeof(Header);
  chars[0] = '\0';
  return chars;
}

void TMV_String::FreeBlock(char* chars) {
  // Steps back over the header to reach the address that operator new returned.
  if (chars != nullptr) ::operator delete(chars - sizeof(Header));
}

char* TMV_String::NewText(const char* a, size_t aLength, const char* b, size_t bLength) {
  // Throws length_error when the two parts together pass MAX_LENGTH. A zero total gives a null
  // pointer, which is the empty text. Otherwise capacity equals the length exactly, with no spare
  // room.
  if (!FitsAfter(aLength, bLength)) throw std::length_error("TMV_String");
  uint64_t length = uint64_t{aLength} + bLength;
  if (length == 0) return nullptr;
  char* chars = NewBlock(static_cast<uint32_t>(length));
  if (aLength != 0) std::memcpy(chars, a, aLength);
  if (bLength != 0) std::memcpy(chars + aLength, b, bLength);
  Header* header = reinterpret_cast<Header*>(chars - sizeof(Header));
  header->length = static_cast<uint32_t>(length);
  chars[length] = '\0';
  return chars;
}

TMV_String TMV_String::Join(const char* a, size_t aLength, const char* b, size_t bLength) {
  TMV_String result;
  result.m_chars = NewText(a, aLength, b, bLength);
  return result;
}

// The caller must hold a block whose capacity is at least length.
void TMV_String::SetLengthAndNul(uint32_t length) {
  GetHeader()->length = length;
  m_chars[length] = '\0';
}

uint64_t TMV_String::GrownCapacity(uint64_t needed) const {
  // For example, capacity 10 needing 11 grows to 20, while capacity 10 needing 50 grows to 50.
  uint64_t doubled = uint64_t{GetCapacity()} * 2;
  uint64_t capacity = needed > doubled ? needed : doubled;
  // Doubling may pass the limit while the need does not: stop at the limit.
  return capacity > MAX_LENGTH ? MAX_LENGTH : capacity;
}

// Makes room for the needed length by the growth rule, keeping the text. A
// replaced block is handed back through oldBlock (its header start) for the
// caller to free after it has finished reading from it.
TMV_Result TMV_String::Grow(uint64_t needed, char** oldBlock) {
  *oldBlock = nullptr;
  // The text already fits, so the block is kept and oldBlock stays null.
  if (needed <= GetCapacity()) return TMV_SUCCESS;
  if (needed > MAX_LENGTH) return TMV_ERROR_OUT_OF_RANGE;
  uint32_t length = GetLength();
  char* chars = NewBlock(static_cast<uint32_t>(GrownCapacity(needed)));
  if (m_chars != nullptr) {
    // Copies length + 1 bytes so the NUL comes along.
    std::memcpy(chars, m_chars, size_t{length} + 1);
    *oldBlock = m_chars - sizeof(Header);
  }
  m_chars = chars;
  // NewBlock set the length to 0, so the kept length is restored.
  GetHeader()->length = length;
  return TMV_SUCCESS;
}

// Takes exactly count characters, NUL bytes included; count 0 frees the block.
TMV_Result TMV_String::AssignExactly(const char* chars, size_t count) {
  if (count == 0) {
    Clear();
    return TMV_SUCCESS;
  }
  if (count > MAX_LENGTH) return TMV_ERROR_OUT_OF_RANGE;
  // The block is reused whenever the count fits, so the capacity never shrinks here.
  if (count <= GetCapacity()) {
    // The source may be a part of this very text.
    std::memmove(m_chars, chars, count);
  } else {
    // The source is copied before the old block is freed, because it may lie inside that block.
    char* fresh = NewBlock(static_cast<uint32_t>(GrownCapacity(count)));
    std::memcpy(fresh, chars, count);
    FreeBlock(m_chars);
    m_chars = fresh;
  }
  SetLengthAndNul(static_cast<uint32_t>(count));
  return TMV_SUCCESS;
}

// ---- Construction and assignment ----

TMV_String::TMV_String(const char* text) {
  if (text != nullptr) m_chars = NewText(text, std::strlen(text), nullptr, 0);
}

TMV_String::TMV_String(const char* chars, size_t count) {
  if (chars == nullptr || count == 0) return;
  // Stops at the first NUL within count. For example, ("ab\0cd", 5) keeps "ab".
  const void* nul = std::memchr(chars, '\0', count);
  size_t taken =
      nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - chars) : count;
  m_chars = NewText(chars, taken, nullptr, 0);
}

TMV_String::TMV_String(char character, size_t count) {
  if (count == 0) return;
  if (count > MAX_LENGTH) throw std::length_error("TMV_String");
  m_chars = NewBlock(static_cast<uint32_t>(count));
  std::memset(m_chars, character, count);
  SetLengthAndNul(static_cast<uint32_t>(count));
}

// The copy gets a block sized exactly to the other's length. An empty other gives no block.
TMV_String::TMV_String(const TMV_String& other)
    : m_chars(NewText(other.m_chars, other.GetLength(), nullptr, 0)) {}

TMV_String::~TMV_String() { FreeBlock(m_chars); }

TMV_String& TMV_String::operator=(const TMV_String& other) {
  // The other string is at most MAX_LENGTH long, so this cannot fail.
  if (this != &other) (void)AssignExactly(other.m_chars, other.GetLength());
  return *this;
}

TMV_String& TMV_String::operator=(TMV_String&& other) noexcept {
  if (this != &other) {
    // The other's block is taken over, and the other becomes empty.
    FreeBlock(m_chars);
    m_chars = other.m_chars;
    other.m_chars = nullptr;
  }
  return *this;
}

TMV_String& TMV_String::operator=(const char* text) {
  // Assign fails only past MAX_LENGTH, and the operator turns that failure into length_error.
  if (Assign(text) != TMV_SUCCESS) throw std::length_error("TMV_String");
  return *this;
}

TMV_Result TMV_String::Assign(const char* text) {
  if (text == nullptr) {
    Clear();
    return TMV_SUCCESS;
  }
  return AssignExactly(text, std::strlen(text));
}

TMV_Result TMV_String::Assign(const char* chars, size_t count) {
  if (chars == nullptr || count == 0) {
    Clear();
    return TMV_SUCCESS;
  }
  // As in the constructor, only the bytes before the first NUL in count are taken.
  const void* nul = std::memchr(chars, '\0', count);
  size_t taken =
      nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - chars) : count;
  return AssignExactly(chars, taken);
}

TMV_Result TMV_String::SetLength(size_t n, bool pad) {
  if (n == 0) {
    Clear();
    return TMV_SUCCESS;
  }
  if (n > MAX_LENGTH) return TMV_ERROR_OUT_OF_RANGE;
  // For example, "ab" with n 4 and pad true becomes "ab  ". With n 1 it becomes "a", and its
  // capacity is kept.
  char* old = nullptr;
  TMV_Result result = Grow(n, &old);
  // Nothing reads from the old block here, but the releaser frees it once this call ends.
  BlockReleaser release(old);
  if (result != TMV_SUCCESS) return result;
  uint32_t length = GetLength();
  if (n > length) {
    // Unpadded positions get NUL bytes rather than whatever the heap held,
    // so a caller that fills fewer never sends stale memory on.
    std::memset(m_chars + length, pad ? ' ' : '\0', n - length);
  }
  SetLengthAndNul(static_cast<uint32_t>(n));
  return TMV_SUCCESS;
}

TMV_Result TMV_String::Reserve(size_t n) {
  char* old = nullptr;
  // Never shrinks: an n at or below the capacity changes nothing, and an n past MAX_LENGTH returns
  // TMV_ERROR_OUT_OF_RANGE.
  TMV_Result result = Grow(n, &old);
  BlockReleaser release(old);
  return result;
}

void TMV_String::Clear() {
  FreeBlock(m_chars);
  m_chars = nullptr;
}

// ---- Appending and joining ----

TMV_Result TMV_String::Append(const char* chars, size_t count) {
  if (chars == nullptr || count == 0) return TMV_SUCCESS;
  uint32_t length = GetLength();
  // The limit is tested before the sum is formed, so a huge count cannot wrap.
  if (!FitsAfter(length, count)) return TMV_ERROR_OUT_OF_RANGE;
  uint64_t needed = uint64_t{length} + count;
  char* old = nullptr;
  TMV_Result result = Grow(needed, &old);
  // Freed only after the copy: the characters may be this string's own.
  BlockReleaser release(old);
  if (result != TMV_SUCCESS) return result;
  // memmove, not memcpy: when no block was replaced, the source may overlap this string's own
  // bytes.
  std::memmove(m_chars + length, chars, count);
  SetLengthAndNul(static_cast<uint32_t>(needed));
  return TMV_SUCCESS;
}

TMV_Result TMV_String::Append(const char* text) {
  if (text == nullptr) return TMV_SUCCESS;
  return Append(text, std::strlen(text));
}

TMV_Result TMV_String::Append(const TMV_String& other) {
  return Append(other.m_chars, other.GetLength());
}

// A single byte is appended as given; a NUL byte would be stored and counted in the length.
TMV_Result TMV_String::Append(char character) { return Append(&character, 1); }

TMV_String TMV_String::JoinList(const TMV_List<TMV_String>& items, const char* separator) {
  size_t separatorLength = separator != nullptr ? std::strlen(separator) : 0;
  // The lengths are summed first, and the limit is checked after each item so the total stays in
  // range. The second pass then copies into one exact block. For example, ["a", "bc"] with ", "
  // gives a total of 1 + 2 + 2 = 5 and the text "a, bc".
  uint64_t total = 0;
  bool first = true;
  for (const TMV_String& item : items) {
    total += item.GetLength() + (first ? 0 : separatorLength);
    first = false;
    if (total > MAX_LENGTH) throw std::length_error("TMV_String");
  }
  TMV_String result;
  // An empty list, or items that are all empty with no separator, gives the empty text with no
  // block.
  if (total == 0) return result;
  result.m_chars = NewBlock(static_cast<uint32_t>(total));
  char* out = result.m_chars;
  first = true;
  for (const TMV_String& item : items) {
    // A null or empty separator writes nothing between items.
    if (!first && separatorLength != 0) {
      std::memcpy(out, separator, separatorLength);
      out += separatorLength;
    }
    first = false;
    if (item.GetLength() != 0) {
      std::memcpy(out, item.m_chars, item.GetLength());
      out += item.GetLength();
    }
  }
  result.SetLengthAndNul(static_cast<uint32_t>(total));
  return result;
}

// ---- Formatting and numbers ----

TMV_String TMV_String::Format(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  TMV_String result = FormatV(format, arguments);
  va_end(arguments);
  return result;
}

TMV_String TMV_String::FormatV(const char* format, va_list arguments) {
  TMV_String result;
  if (format == nullptr) return result;
  // Measure first, then format once into a block of exactly that size: no
  // size limit, and no result cut short.
  va_list measuring;
  // The measuring call consumes its list, so it works on a copy and leaves arguments fresh for the
  // real call.
  va_copy(measuring, arguments);
  int needed = std::vsnprintf(nullptr, 0, format, measuring);
  va_end(measuring);
  // A negative count is a formatter error: the empty text. vsnprintf cannot
  // count past INT_MAX, which is MAX_LENGTH.
  if (needed <= 0) return result;
  result.m_chars = NewBlock(static_cast<uint32_t>(needed));
  // The size passed is needed + 1, leaving room for the NUL that vsnprintf writes.
  int written = std::vsnprintf(result.m_chars, size_t(needed) + 1, format, arguments);
  if (written <= 0) {
    result.Clear();
    return result;
  }
  // Keeps the smaller of the two counts, so the length never exceeds the block.
  result.SetLengthAndNul(static_cast<uint32_t>(written < needed ? written : needed));
  return result;
}

TMV_String TMV_String::FromUnsignedInteger(uint64_t value) {
  // 20 bytes hold the largest uint64_t value, 18446744073709551615. The digits are written from
  // the end backwards.
  char digits[20];
  size_t start = sizeof(digits);
  // do-while, so a value of 0 still writes one digit, giving "0".
  do {
    digits[--start] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return TMV_String(digits + start, sizeof(digits) - start);
}

TMV_String TMV_String::FromInteger(int64_t value) {
  // The magnitude in unsigned arithmetic, so the most negative value has one.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  // Room for 19 digits and the minus sign.
  char digits[21];
  size_t start = sizeof(digits);
  do {
    digits[--start] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits[--start] = '-';
  return TMV_String(digits + start, sizeof(digits) - start);
}

// ---- Comparison ----

int TMV_String::Compare(const char* text, bool ignoreCase) const {
  // SIZE_MAX lets the comparison run until a NUL ends it.
  return CompareBytes(GetChars(), text, SIZE_MAX, ignoreCase);
}

int TMV_String::CompareTexts(const char* a, const char* b, bool ignoreCase) {
  return CompareBytes(a, b, SIZE_MAX, ignoreCase);
}

int TMV_String::CompareN(const char* text, size_t n, bool ignoreCase) const {
  return CompareBytes(GetChars(), text, n, ignoreCase);
}

int TMV_String::CompareTextsN(const char* a, const char* b, size_t n, bool ignoreCase) {
  return CompareBytes(a, b, n, ignoreCase);
}

bool TMV_String::StartsWith(const char* text, bool ignoreCase) const {
  if (text == nullptr) return false;
  size_t n = std::strlen(text);
  // An empty text has n 0, so it matches at the start of any string.
  return n <= GetLength() && EqualBytes(GetChars(), text, n, ignoreCase);
}

bool TMV_String::EndsWith(const char* text, bool ignoreCase) const {
  if (text == nullptr) return false;
  size_t n = std::strlen(text);
  uint32_t length = GetLength();
  // Compares the last n bytes of this string with the text.
  return n <= length && EqualBytes(GetChars() + (length - n), text, n, ignoreCase);
}

// ---- Search ----

int32_t TMV_String::Find(const char* text, size_t start, bool ignoreCase) const {
  if (text == nullptr) return -1;
  uint32_t length = GetLength();
  if (start > length) return -1;
  size_t n = std::strlen(text);
  // An empty text is found at start itself, including when start equals the length.
  if (n == 0) return static_cast<int32_t>(start);
  if (n > length - start) return -1;
  const char* chars = GetChars();
  unsigned char head = Fold(static_cast<unsigned char>(text[0]), ignoreCase);
  // The last start position is length - n, so the compare never reads past the text. For example,
  // in "abcabc" searching "ca" from 1, p runs 1 to 4 and returns 2.
  for (size_t p = start; p <= length - n; ++p) {
    if (Fold(static_cast<unsigned char>(chars[p]), ignoreCase) == head &&
        EqualBytes(chars + p + 1, text + 1, n - 1, ignoreCase)) {
      return static_cast<int32_t>(p);
    }
  }
  return -1;
}

int32_t TMV_String::Find(char character, size_t start, bool ignoreCase) const {
  uint32_t length = GetLength();
  // A start at or past the end finds nothing, and so does any search in an empty text.
  if (start >= length) return -1;
  unsigned char wanted = Fold(static_cast<unsigned char>(character), ignoreCase);
  for (size_t p = start; p < length; ++p) {
    if (Fold(static_cast<unsigned char>(m_chars[p]), ignoreCase) == wanted) {
      return static_cast<int32_t>(p);
    }
  }
  return -1;
}

int32_t TMV_String::FindAnyOf(const char* characters, size_t start, bool ignoreCase) const {
  uint32_t length = GetLength();
  if (characters == nullptr || start >= length) return -1;
  // The set is read up to its NUL.
  size_t setLength = std::strlen(characters);
  for (size_t p = start; p < length; ++p) {
    if (InSet(m_chars[p], characters, setLength, ignoreCase)) return static_cast<int32_t>(p);
  }
  return -1;
}

int32_t TMV_String::ReverseFind(char character, size_t start, bool ignoreCase) const {
  uint32_t length = GetLength();
  if (start >= length) return -1;
  unsigned char wanted = Fold(static_cast<unsigned char>(character), ignoreCase);
  // start counts back from the end. For example, in "a/b/c" (length 5) searching '/', start 0
  // begins at 4 and returns 3, while start 2 begins at 2 and returns 1.
  for (int64_t p = int64_t{length} - 1 - static_cast<int64_t>(start); p >= 0; --p) {
    if (Fold(static_cast<unsigned char>(m_chars[p]), ignoreCase) == wanted) {
      return static_cast<int32_t>(p);
    }
  }
  return -1;
}

int32_t TMV_String::ReverseFind(const char* text, size_t start, bool ignoreCase) const {
  if (text == nullptr || text[0] == '\0') return -1;
  uint32_t length = GetLength();
  size_t n = std::strlen(text);
  if (start > length || n > length - start) return -1;
  // The match must end at least start bytes before the end. For example, in "abab" searching "ab",
  // start 0 returns 2, while start 1 begins at 1 and returns 0.
  for (int64_t p = static_cast<int64_t>(length - start - n); p >= 0; --p) {
    if (EqualBytes(m_chars + p, text, n, ignoreCase)) return static_cast<int32_t>(p);
  }
  return -1;
}

// ---- Substrings and splitting ----

TMV_String TMV_String::SubString(size_t start, size_t count) const {
  uint32_t length = GetLength();
  // A start at or past the end gives the empty text, and a count reaching past the end is cut to
  // what remains.
  if (start >= length) return TMV_String();
  size_t available = length - start;
  return Join(m_chars + start, count < available ? count : available, nullptr, 0);
}

// List adds cannot fail (they throw when memory runs out).
TMV_List<TMV_String> TMV_String::Split(const char* separator) const {
  TMV_List<TMV_String> parts;
  // A null or empty separator gives one part: the whole string.
  size_t separatorLength = separator != nullptr ? std::strlen(separator) : 0;
  if (separatorLength == 0) {
    (void)parts.Add(*this);
    return parts;
  }
  uint32_t length = GetLength();
  size_t start = 0;
  for (;;) {
    // For example, "a,,b" split at "," gives "a", "" and "b", and "a," gives "a" and "". When
    // start reaches the length, FindAfterMatch reports nothing, so the empty tail part is still
    // added.
    int32_t found = FindAfterMatch(separator, start);
    if (found < 0) {
      (void)parts.Add(SubString(start, length - start));
      return parts;
    }
    (void)parts.Add(SubString(start, static_cast<size_t>(found) - start));
    start = static_cast<size_t>(found) + separatorLength;
  }
}

TMV_Array<TMV_String> TMV_String::SplitAtAnyOf(const char* characters) const {
  uint32_t length = GetLength();
  uint32_t room = length / 2 + 1;
  TMV_Array<TMV_String> parts(room > 16 ? room : 16);
  // Adds cannot fail: there are at most length + 1 parts, far below the
  // array's 32-bit limit.
  size_t setLength = characters != nullptr ? std::strlen(characters) : 0;
  if (setLength == 0) {
    (void)parts.Add(*this);
    return parts;
  }
  size_t start = 0;
  // Every set byte ends a part, with case respected, so adjacent separators give empty parts. For
  // example, "a  b" split at " " gives "a", "" and "b".
  for (size_t p = 0; p < length; ++p) {
    if (InSet(m_chars[p], characters, setLength, false)) {
      (void)parts.Add(SubString(start, p - start));
      start = p + 1;
    }
  }
  (void)parts.Add(SubString(start, length - start));
  return parts;
}

// ---- Editing in place ----

void TMV_String::Replace(char from, char to) {
  // A NUL as either byte changes nothing, so the terminator can neither be matched nor written
  // inside the text.
  if (from == '\0' || to == '\0') return;
  uint32_t length = GetLength();
  for (uint32_t p = 0; p < length; ++p) {
    if (m_chars[p] == from) m_chars[p] = to;
  }
}

TMV_Result TMV_String::Replace(char from, const char* to) {
  if (to == nullptr || to[0] == '\0' || from == '\0') return TMV_SUCCESS;
  size_t n = std::strlen(to);
  // A one-byte replacement keeps the length, so it is done in place.
  if (n == 1) {
    Replace(from, to[0]);
    return TMV_SUCCESS;
  }
  uint32_t length = GetLength();
  uint64_t occurrences = 0;
  for (uint32_t p = 0; p < length; ++p) {
    if (m_chars[p] == from) ++occurrences;
  }
  if (occurrences == 0) return TMV_SUCCESS;
  // Checked in two steps so the product cannot wrap either.
  if (n - 1 > MAX_LENGTH) return TMV_ERROR_OUT_OF_RANGE;
  // For example, "a.b.c" with '.' replaced by "::" has 2 occurrences, so needed = 5 + 2 * 1 = 7,
  // giving "a::b::c".
  uint64_t needed = length + occurrences * (n - 1);
  if (needed > MAX_LENGTH) return TMV_ERROR_OUT_OF_RANGE;
  TMV_String result;
  result.m_chars = NewBlock(static_cast<uint32_t>(needed));
  char* out = result.m_chars;
  for (uint32_t p = 0; p < length; ++p) {
    if (m_chars[p] == from) {
      std::memcpy(out, to, n);
      out += n;
    } else {
      *out++ = m_chars[p];
    }
  }
  result.SetLengthAndNul(static_cast<uint32_t>(needed));
  *this = std::move(result);
  return TMV_SUCCESS;
}

TMV_Result TMV_String::Replace(const char* from, const char* to) {
  if (from == nullptr || from[0] == '\0') return TMV_SUCCESS;
  // A null replacement means the matches are deleted.
  if (to == nullptr) to = "";
  size_t fromLength = std::strlen(from);
  size_t toLength = std::strlen(to);
  uint32_t length = GetLength();
  // Count first, so a result past the limit fails before anything is
  // allocated.
  uint64_t occurrences = 0;
  // Matches are counted left to right without overlap. For example, "aaa" with "aa" replaced by
  // "b" finds only position 0, giving 3 - 2 + 1 = 2 bytes: "ba".
  for (int32_t found = Find(from); found >= 0;
       found = FindAfterMatch(from, static_cast<size_t>(found) + fromLength)) {
    ++occurrences;
  }
  if (occurrences == 0) return TMV_SUCCESS;
  if (toLength > MAX_LENGTH) return TMV_ERROR_OUT_OF_RANGE;
  // Matches never overlap, so occurrences * fromLength is at most length and the subtraction
  // cannot wrap.
  uint64_t needed = length - occurrences * fromLength + occurrences * toLength;
  if (needed > MAX_LENGTH) return TMV_ERROR_OUT_OF_RANGE;
  // Every byte was removed, so the text becomes empty and holds no block.
  if (needed == 0) {
    Clear();
    return TMV_SUCCESS;
  }
  // Built aside: either text may be a part of this string.
  TMV_String result;
  result.m_chars = NewBlock(static_cast<uint32_t>(needed));
  char* out = result.m_chars;
  size_t start = 0;
  // The second pass repeats the same searches, so it meets exactly the matches that were counted.
  for (int32_t found = Find(from); found >= 0;
       found = FindAfterMatch(from, static_cast<size_t>(found) + fromLength)) {
    size_t kept = static_cast<size_t>(found) - start;
    std::memcpy(out, m_chars + start, kept);
    out += kept;
    std::memcpy(out, to, toLength);
    out += toLength;
    start = static_cast<size_t>(found) + fromLength;
  }
  // Copies the text after the last match.
  std::memcpy(out, m_chars + start, length - start);
  result.SetLengthAndNul(static_cast<uint32_t>(needed));
  *this = std::move(result);
  return TMV_SUCCESS;
}

// The next occurrence at or after start, none when start is at the end.
int32_t TMV_String::FindAfterMatch(const char* text, size_t start) const {
  return start < GetLength() ? Find(text, start) : -1;
}

TMV_Result TMV_String::InsertText(const char* text, size_t position) {
  if (text == nullptr || text[0] == '\0') return TMV_SUCCESS;
  uint32_t length = GetLength();
  // A position equal to the length appends the text, and one beyond it fails.
  if (position > length) return TMV_ERROR_OUT_OF_RANGE;
  size_t n = std::strlen(text);
  // The new block is sized exactly to the result. The old text stays intact until the move, so a
  // text taken from this string is still readable while it is copied.
  if (!FitsAfter(length, n)) return TMV_ERROR_OUT_OF_RANGE;
  uint64_t needed = uint64_t{length} + n;
  TMV_String result;
  result.m_chars = NewBlock(static_cast<uint32_t>(needed));
  if (position != 0) std::memcpy(result.m_chars, m_chars, position);
  std::memcpy(result.m_chars + position, text, n);
  if (length != position)
    std::memcpy(result.m_chars + position + n, m_chars + position, length - position);
  result.SetLengthAndNul(static_cast<uint32_t>(needed));
  *this = std::move(result);
  return TMV_SUCCESS;
}

void TMV_String::EraseRange(size_t start, size_t count) {
  uint32_t length = GetLength();
  if (start >= length || count == 0) return;
  // The count is clamped to what remains. For example, "abcdef" with start 2 and count 10 becomes
  // "ab". The capacity is kept.
  size_t removed = count < length - start ? count : length - start;
  // The rest moves down with its NUL.
  std::memmove(m_chars + start, m_chars + start + removed, length - start - removed + 1);
  GetHeader()->length = static_cast<uint32_t>(length - removed);
}

void TMV_String::LowercaseInPlace() {
  uint32_t length = GetLength();
  for (uint32_t p = 0; p < length; ++p) {
    // Only A to Z change; every other byte stays as it is.
    m_chars[p] = static_cast<char>(Lower(static_cast<unsigned char>(m_chars[p])));
  }
}

void TMV_String::UppercaseInPlace() {
  uint32_t length = GetLength();
  for (uint32_t p = 0; p < length; ++p) {
    m_chars[p] = static_cast<char>(Upper(static_cast<unsigned char>(m_chars[p])));
  }
}

TMV_String TMV_String::ToLowercase() const {
  TMV_String copy(*this);
  copy.LowercaseInPlace();
  return copy;
}

TMV_String TMV_String::ToUppercase() const {
  TMV_String copy(*this);
  copy.UppercaseInPlace();
  return copy;
}

void TMV_String::TrimLeftSet(const char* characters, size_t setLength) {
  uint32_t length = GetLength();
  uint32_t skipped = 0;
  while (skipped < length && InSet(m_chars[skipped], characters, setLength, false)) ++skipped;
  if (skipped == 0) return;
  std::memmove(m_chars, m_chars + skipped, length - skipped + 1);
  GetHeader()->length = length - skipped;
}

void TMV_String::TrimRightSet(const char* characters, size_t setLength) {
  uint32_t length = GetLength();
  uint32_t kept = length;
  while (kept > 0 && InSet(m_chars[kept - 1], characters, setLength, false)) --kept;
  if (kept == length) return;
  // The removed bytes are set to NUL, and the block keeps its capacity.
  std::memset(m_chars + kept, '\0', length - kept);
  GetHeader()->length = kept;
}

// A NUL character trims nothing, since InSet never matches it.
void TMV_String::TrimLeft(char character) { TrimLeftSet(&character, 1); }

void TMV_String::TrimLeft(const char* characters) {
  if (characters != nullptr) TrimLeftSet(characters, std::strlen(characters));
}

void TMV_String::TrimRight(char character) { TrimRightSet(&character, 1); }

void TMV_String::TrimRight(const char* characters) {
  if (characters != nullptr) TrimRightSet(characters, std::strlen(characters));
}

void TMV_String::Trim(char character) {
  // Trimming the right end first leaves fewer bytes for the left trim to move down.
  TrimRightSet(&character, 1);
  TrimLeftSet(&character, 1);
}

void TMV_String::Trim(const char* characters) {
  if (characters == nullptr) return;
  size_t setLength = std::strlen(characters);
  TrimRightSet(characters, setLength);
  TrimLeftSet(characters, setLength);
}

// ---- Concatenation ----

TMV_String operator+(const TMV_String& a, const TMV_String& b) {
  // Throws length_error when the sum passes MAX_LENGTH. Two empty operands give the empty text
  // with no block.
  return TMV_String::Join(a.m_chars, a.GetLength(), b.m_chars, b.GetLength());
}

TMV_String operator+(const TMV_String& a, const char* b) {
  // A null text adds nothing.
  return TMV_String::Join(a.m_chars, a.GetLength(), b, b != nullptr ? std::strlen(b) : 0);
}

TMV_String operator+(const char* a, const TMV_String& b) {
  return TMV_String::Join(a, a != nullptr ? std::strlen(a) : 0, b.m_chars, b.GetLength());
}

TMV_String operator+(const TMV_String& a, char b) {
  return TMV_String::Join(a.m_chars, a.GetLength(), &b, 1);
}
