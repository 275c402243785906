#include "runtime/text/TMV_Hex.h"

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
