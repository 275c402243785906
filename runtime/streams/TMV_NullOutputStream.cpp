/*
 * Implements a sink that reports every byte as written and keeps nothing; it has no position, so
 * Seek and Tell fail.
 */
#include "runtime/streams/TMV_NullOutputStream.h"

TMV_Result TMV_NullOutputStream::Write(const void*, uint32_t count, uint32_t* bytesWritten) {
  if (bytesWritten != nullptr) *bytesWritten = count;
  return TMV_SUCCESS;
}

TMV_Result TMV_NullOutputStream::Seek(uint64_t) { return TMV_ERROR_NOT_SUPPORTED; }

TMV_Result TMV_NullOutputStream::Tell(uint64_t& offset) {
  offset = 0;
  return TMV_ERROR_NOT_SUPPORTED;
}
