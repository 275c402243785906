// Helpers shared by the fuzz targets: a source that hands out its bytes a
// few at a time, as a slow connection does, and a comparison of header
// blocks. Each target uses them on its own thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/TMV_Result.h"
#include "runtime/http/TMV_HttpHeaderList.h"
#include "runtime/streams/TMV_InputStream.h"

namespace quorbel_fuzz {

// Delivers the bytes in reads of at most piece bytes; its size is unknown,
// as a socket's is.
class PieceStream : public TMV_InputStream {
 public:
  PieceStream(const uint8_t* data, size_t size, uint32_t piece)
      : m_data(data), m_size(size), m_piece(piece) {}

  TMV_Result Read(void* data, uint32_t count, uint32_t* bytesRead) override {
    if (bytesRead != nullptr) *bytesRead = 0;
    if (count == 0) return TMV_SUCCESS;
    if (m_position == m_size) return TMV_ERROR_END_OF_STREAM;
    size_t n = m_size - m_position;
    if (n > count) n = count;
    if (n > m_piece) n = m_piece;
    std::memcpy(data, m_data + m_position, n);
    m_position += n;
    if (bytesRead != nullptr) *bytesRead = static_cast<uint32_t>(n);
    return TMV_SUCCESS;
  }
  TMV_Result Seek(uint64_t) override { return TMV_ERROR_NOT_SUPPORTED; }
  TMV_Result Tell(uint64_t& offset) override {
    offset = m_position;
    return TMV_SUCCESS;
  }
  TMV_Result GetSize(uint64_t& size) override {
    size = 0;
    return TMV_ERROR_NOT_SUPPORTED;
  }
  TMV_Result GetAvailable(uint64_t& available) override {
    available = m_size - m_position;
    return TMV_SUCCESS;
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
  uint32_t m_piece;
  size_t m_position = 0;
};

// Whether both blocks hold the same headers, names and values, in the same
// order.
inline bool SameHeaders(const TMV_HttpHeaderList& a, const TMV_HttpHeaderList& b) {
  if (a.GetHeaderCount() != b.GetHeaderCount()) return false;
  auto* x = a.GetHeaders().GetFirstNode();
  auto* y = b.GetHeaders().GetFirstNode();
  for (; x != nullptr; x = x->GetNext(), y = y->GetNext()) {
    if (x->GetItem()->GetName() != y->GetItem()->GetName()) return false;
    if (x->GetItem()->GetValue() != y->GetItem()->GetValue()) return false;
  }
  return true;
}

}  // namespace quorbel_fuzz
