// An output stream that accepts and drops every byte: response bodies that
// nobody reads are drained into it so their connection can be reused. Any
// thread may use it; it keeps no state.
#pragma once

#include <cstdint>

#include "runtime/streams/TMV_OutputStream.h"

class TMV_NullOutputStream : public TMV_OutputStream {
 public:
  // Reports every byte written.
  TMV_Result Write(const void* data, uint32_t count, uint32_t* bytesWritten = nullptr) override;
  // There is no position: TMV_ERROR_NOT_SUPPORTED.
  TMV_Result Seek(uint64_t offset) override;
  TMV_Result Tell(uint64_t& offset) override;
};
