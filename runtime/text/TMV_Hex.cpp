#include "runtime/text/TMV_Hex.h"

#include <cstring>

int TMV_HexDigitValue(char character) {
  if (character >= '0' && character <= '9') return character - '0';
  if (character >= 'a' && character <= 'f') return character - 'a' + 10;
  if (character >= 'A' && character <= 'F') return character - 'A' + 10;
  return -1;
}

char TMV_HexDigitChar(int value, bool uppercase) {
  if (value < 0 || value > 15) return '\0';
  if (value < 10) return static_cast<char>('0' + value);
  return static_cast<char>((uppercase ? 'A' : 'a') + value - 10);
}

void TMV_ByteToHexPair(uint8_t byte, char* pair, bool uppercase) {
  pair[0] = TMV_HexDigitChar(byte >> 4, uppercase);
  pair[1] = TMV_HexDigitChar(byte & 0x0F, uppercase);
}

TMV_Result TMV_HexPairToByte(const char* pair, uint8_t& byte) {
  int high = TMV_HexDigitValue(pair[0]);
  // A NUL first must not let the second read run past the text's end.
  if (high < 0) return TMV_ERROR_INVALID_SYNTAX;
  int low = TMV_HexDigitValue(pair[1]);
  if (low < 0) return TMV_ERROR_INVALID_SYNTAX;
  byte = static_cast<uint8_t>((high << 4) | low);
  return TMV_SUCCESS;
}

TMV_String TMV_BytesToHexText(const uint8_t* bytes, size_t count, const char* separator,
                              bool uppercase) {
  TMV_String text;
  if (bytes == nullptr || count == 0) return text;
  size_t separator_length = separator != nullptr ? strlen(separator) : 0;
  // The length, count x 2 + separator length x (count - 1), is set once and
  // the pairs written in place; a length past what a string holds gives the
  // empty string rather than a cut text.
  size_t length;
  if (__builtin_mul_overflow(count - 1, separator_length + 2, &length) ||
      __builtin_add_overflow(length, size_t(2), &length) || TMV_Failed(text.SetLength(length))) {
    return TMV_String();
  }
  char* next = text.UseChars();
  for (size_t i = 0; i < count; ++i) {
    if (i > 0 && separator_length > 0) {
      memcpy(next, separator, separator_length);
      next += separator_length;
    }
    TMV_ByteToHexPair(bytes[i], next, uppercase);
    next += 2;
  }
  return text;
}
