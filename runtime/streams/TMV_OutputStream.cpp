/*
 * Implements the write helpers shared by every output stream on top of its own Write. WriteFully
 * repeats Write until all bytes are taken. The string, line and big-endian integer writers all go
 * through WriteFully, so a sink's partial writes never reach their callers.
 */
#include "runtime/streams/TMV_OutputStream.h"

#include <cstring>

#include "runtime/text/TMV_ByteOrder.h"

TMV_Result TMV_OutputStream::WriteFully(const void* data, uint32_t count) {
  const uint8_t* next = static_cast<const uint8_t*>(data);
  while (count != 0) {
    uint32_t written = 0;
    TMV_Result result = Write(next, count, &written);
    if (result != TMV_SUCCESS) return result;
    // A zero-byte success would loop for ever, and a count above the request would make the
    // remaining count underflow.
    if (written == 0 || written > count) return TMV_ERROR_INTERNAL;
    next += written;
    count -= written;
  }
  return TMV_SUCCESS;
}

TMV_Result TMV_OutputStream::WriteString(const char* text) {
  if (text == nullptr) return TMV_SUCCESS;
  // A text longer than one transfer goes out in pieces rather than with a
  // length cut to 32 bits.
  size_t length = std::strlen(text);
  while (length != 0) {
    // Cuts a piece only where size_t is wider than 32 bits.
    uint32_t piece = length > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(length);
    TMV_Result result = WriteFully(text, piece);
    if (result != TMV_SUCCESS) return result;
    text += piece;
    length -= piece;
  }
  return TMV_SUCCESS;
}

TMV_Result TMV_OutputStream::WriteLine(const char* text) {
  TMV_Result result = WriteString(text);
  if (result != TMV_SUCCESS) return result;
  // CR LF follows only a text that went out whole.
  return WriteFully("\r\n", 2);
}

TMV_Result TMV_OutputStream::WriteUI64(uint64_t value) {
  uint8_t bytes[8];
  TMV_WriteBigEndian64(value, bytes);
  return WriteFully(bytes, sizeof(bytes));
}

TMV_Result TMV_OutputStream::WriteUI32(uint32_t value) {
  uint8_t bytes[4];
  TMV_WriteBigEndian32(value, bytes);
  return WriteFully(bytes, sizeof(bytes));
}

TMV_Result TMV_OutputStream::WriteUI24(uint32_t value) {
  uint8_t bytes[3];
  TMV_WriteBigEndian24(value, bytes);
  return WriteFully(bytes, sizeof(bytes));
}

TMV_Result TMV_OutputStream::WriteUI16(uint16_t value) {
  uint8_t bytes[2];
  TMV_WriteBigEndian16(value, bytes);
  return WriteFully(bytes, sizeof(bytes));
}

TMV_Result TMV_OutputStream::WriteUI08(uint8_t value) { return WriteFully(&value, 1); }
