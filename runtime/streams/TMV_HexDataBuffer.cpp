// Hex text to bytes lives beside the data buffer it fills, so that the text
// helpers do not depend on the streams.
#include <cstring>

#include "runtime/streams/TMV_DataBuffer.h"
#include "runtime/text/TMV_Hex.h"

TMV_Result TMV_HexTextToBytes(const char* text, TMV_DataBuffer& bytes) {
  if (text == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  size_t length = std::strlen(text);
  if (length % 2 != 0) return TMV_ERROR_INVALID_PARAMETERS;
  // Counted in 64 bits: half of a longer text would not fit the buffer's
  // 32-bit size and must not wrap to a small one.
  uint64_t count = length / 2;
  if (count > UINT32_MAX) return TMV_ERROR_OUT_OF_RANGE;
  TMV_Result result = bytes.SetDataSize(static_cast<uint32_t>(count));
  if (result != TMV_SUCCESS) return result;
  uint8_t* out = bytes.UseData();
  for (uint64_t i = 0; i < count; ++i) {
    result = TMV_HexPairToByte(text + 2 * i, out[i]);
    if (result != TMV_SUCCESS) return result;
  }
  return TMV_SUCCESS;
}
