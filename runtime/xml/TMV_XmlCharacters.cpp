#include "runtime/xml/TMV_XmlCharacters.h"

bool TMV_XmlIsCharacter(uint32_t codePoint) {
  if (codePoint < 0x20) return codePoint == '\t' || codePoint == '\n' || codePoint == '\r';
  if (codePoint <= 0xD7FF) return true;
  if (codePoint < 0xE000) return false;
  if (codePoint <= 0xFFFD) return true;
  return codePoint >= 0x10000 && codePoint <= 0x10FFFF;
}

size_t TMV_XmlEncodeUtf8(uint32_t codePoint, char* out) {
  if (codePoint < 0x80) {
    out[0] = static_cast<char>(codePoint);
    return 1;
  }
  if (codePoint < 0x800) {
    out[0] = static_cast<char>(0xC0 | (codePoint >> 6));
    out[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
    return 2;
  }
  if (codePoint < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (codePoint >> 12));
    out[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (codePoint >> 18));
  out[1] = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (codePoint & 0x3F));
  return 4;
}

bool TMV_XmlUtf8Checker::AcceptLead(uint8_t byte) {
  // The ranges of the second byte rule out overlong forms (E0, F0),
  // surrogates (ED) and code points past U+10FFFF (F4); C0, C1 and F5 to FF
  // never lead a well-formed sequence, and 80 to BF only continue one.
  m_low = 0x80;
  m_high = 0xBF;
  m_lead = byte;
  if (byte < 0xC2) return false;
  if (byte < 0xE0) {
    m_remaining = 1;
  } else if (byte < 0xF0) {
    m_remaining = 2;
    if (byte == 0xE0) m_low = 0xA0;
    if (byte == 0xED) m_high = 0x9F;
  } else if (byte < 0xF5) {
    m_remaining = 3;
    if (byte == 0xF0) m_low = 0x90;
    if (byte == 0xF4) m_high = 0x8F;
  } else {
    return false;
  }
  return true;
}
