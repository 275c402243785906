// Hexadecimal digits: input accepts 0-9, a-f and A-F; output uses the letter
// case the caller asks for. Any thread may call them; they keep no state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/text/TMV_String.h"

// 0 to 15 for a hex digit, -1 for any other character.
int TMV_HexDigitValue(char character);

// The digit for a value of 0 to 15; the NUL character for any other value.
char TMV_HexDigitChar(int value, bool uppercase);

// Writes the two digits of a byte, high nibble first, into pair[0] and pair[1].
void TMV_ByteToHexPair(uint8_t byte, char* pair, bool uppercase);

// The byte written as the two digits pair[0] and pair[1];
// TMV_ERROR_INVALID_SYNTAX, with the byte untouched, when either is not a hex
// digit (a NUL among them included).
TMV_Result TMV_HexPairToByte(const char* pair, uint8_t& byte);

// The digit pairs of the bytes in order, the separator (null: none) between
// neighbouring pairs. Null bytes or a count of 0 give the empty string.
TMV_String TMV_BytesToHexText(const uint8_t* bytes, size_t count, const char* separator,
                              bool uppercase);

class TMV_DataBuffer;

// Fills the buffer with the bytes written as hex pairs in the NUL-terminated
// text; an empty text gives an empty buffer. TMV_ERROR_INVALID_PARAMETERS for
// a null text or an odd length; the buffer's own failure to take half the
// length is returned unchanged; TMV_ERROR_INVALID_SYNTAX at the first pair
// that is not two hex digits (the bytes before it converted, the data size
// already set). Defined with the data buffer in runtime/streams.
TMV_Result TMV_HexTextToBytes(const char* text, TMV_DataBuffer& bytes);
