// Internal to runtime/xml: which bytes and characters XML text may hold, as
// shared by the tokenizer (which refuses the rest) and the serializer (which
// replaces the rest). Pure functions and a small per-reader checker; any
// thread may use them.
#pragma once

#include <cstddef>
#include <cstdint>

// Bits of the byte class table.
enum TMV_XmlByteClass : uint8_t {
  // An ASCII byte that may stand in XML text as it is: TAB, LF, CR and 0x20
  // to 0x7F. The other control bytes (NUL included) are not characters of
  // XML 1.0. Bytes from 0x80 are checked as UTF-8 instead.
  TMV_XML_BYTE_CHAR = 0x01,
  // TAB, LF, CR and space.
  TMV_XML_BYTE_BLANK = 0x02,
  // A to Z, a to z, 0 to 9, "-", ".", ":", "_", and the bytes 0xC0 to 0xD6,
  // 0xD8 to 0xF6 and 0xF8 to 0xFF.
  TMV_XML_BYTE_NAME = 0x04,
  // Bytes a run of plain character data may hold: ASCII characters other
  // than "<", "&" and CR.
  TMV_XML_BYTE_TEXT_RUN = 0x08,
  // Bytes a run of an attribute value may hold unchanged: ASCII characters
  // other than "<", "&", the quotes, TAB, LF and CR.
  TMV_XML_BYTE_VALUE_RUN = 0x10,
  // ASCII name bytes.
  TMV_XML_BYTE_NAME_RUN = 0x20,
  // Bytes a run of comment, processing instruction or CDATA text may hold
  // without looking: ASCII characters other than "-", "?", "]", ">" and CR.
  TMV_XML_BYTE_SKIP_RUN = 0x40,
};

// The class bits of every byte value, computed at compile time.
class TMV_XmlByteClassTable {
 public:
  constexpr TMV_XmlByteClassTable() : m_bits() {
    for (int b = 0; b < 256; ++b) m_bits[b] = ClassOf(b);
  }
  constexpr uint8_t operator[](uint8_t byte) const { return m_bits[byte]; }

 private:
  static constexpr bool IsAsciiNameByte(int b) {
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
           b == '.' || b == ':' || b == '_';
  }
  static constexpr uint8_t ClassOf(int b) {
    uint8_t bits = 0;
    bool ascii = b < 0x80;
    bool character = b == '\t' || b == '\n' || b == '\r' || (b >= 0x20 && b < 0x80);
    if (character) bits |= TMV_XML_BYTE_CHAR;
    if (b == '\t' || b == '\n' || b == '\r' || b == ' ') bits |= TMV_XML_BYTE_BLANK;
    if (IsAsciiNameByte(b) || (b >= 0xC0 && b <= 0xD6) || (b >= 0xD8 && b <= 0xF6) || b >= 0xF8) {
      bits |= TMV_XML_BYTE_NAME;
    }
    if (character && b != '<' && b != '&' && b != '\r') bits |= TMV_XML_BYTE_TEXT_RUN;
    if (ascii && b >= 0x20 && b != '<' && b != '&' && b != '"' && b != '\'') {
      bits |= TMV_XML_BYTE_VALUE_RUN;
    }
    if (IsAsciiNameByte(b)) bits |= TMV_XML_BYTE_NAME_RUN;
    if (character && b != '-' && b != '?' && b != ']' && b != '>' && b != '\r') {
      bits |= TMV_XML_BYTE_SKIP_RUN;
    }
    return bits;
  }

  uint8_t m_bits[256];
};

inline constexpr TMV_XmlByteClassTable TMV_XML_BYTE_CLASSES{};

// Whether XML 1.0 allows the code point as a character: TAB, LF, CR,
// 0x20-0xD7FF, 0xE000-0xFFFD and 0x10000-0x10FFFF.
bool TMV_XmlIsCharacter(uint32_t codePoint);

// Writes the code point (at most 0x10FFFF) as UTF-8 into out, which must have
// room for four bytes; returns the number of bytes written.
size_t TMV_XmlEncodeUtf8(uint32_t codePoint, char* out);

// Follows the bytes from 0x80 of a text one at a time and says whether they
// form well-formed UTF-8 of XML characters: no overlong forms, no surrogates,
// nothing past U+10FFFF, neither U+FFFE nor U+FFFF. One checker per reader.
class TMV_XmlUtf8Checker {
 public:
  // Takes the next byte of a sequence, or a lead byte (from 0x80) when no
  // sequence is open; false when the byte cannot stand there. After false the
  // checker is back between sequences.
  bool Accept(uint8_t byte) {
    if (m_remaining == 0) return AcceptLead(byte);
    if (byte < m_low || byte > m_high) {
      m_remaining = 0;
      return false;
    }
    --m_remaining;
    // After EF BF only 80 to BD may follow: EF BF BE and EF BF BF are U+FFFE
    // and U+FFFF.
    m_high = (m_lead == 0xEF && m_remaining == 1 && byte == 0xBF) ? 0xBD : 0xBF;
    m_low = 0x80;
    return true;
  }
  // Whether a sequence has begun and not ended: a text ending here is cut.
  bool InSequence() const { return m_remaining != 0; }
  void Reset() { m_remaining = 0; }

 private:
  bool AcceptLead(uint8_t byte);

  uint8_t m_remaining = 0;  // continuation bytes still due
  uint8_t m_low = 0x80;     // range of the next continuation byte
  uint8_t m_high = 0xBF;
  uint8_t m_lead = 0;  // lead byte of the open sequence
};
