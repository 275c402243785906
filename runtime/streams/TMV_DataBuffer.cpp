#include "runtime/streams/TMV_DataBuffer.h"

#include <cstring>

TMV_DataBuffer::TMV_DataBuffer(uint32_t bufferSize) { Reallocate(bufferSize, 0); }

TMV_DataBuffer::TMV_DataBuffer(const void* data, uint32_t size, bool copy) {
  if (copy) {
    Reallocate(size, 0);
    if (size != 0) std::memcpy(m_data, data, size);
  } else {
    m_owned = false;
    // Lent memory may be read-only; writing to it through UseData is the
    // lender's choice, as its comment in the header says.
    m_data = static_cast<uint8_t*>(const_cast<void*>(data));
    m_bufferSize = size;
  }
  m_dataSize = size;
}

TMV_DataBuffer::TMV_DataBuffer(const TMV_DataBuffer& other) {
  Reallocate(other.m_dataSize, 0);
  if (other.m_dataSize != 0) std::memcpy(m_data, other.m_data, other.m_dataSize);
  m_dataSize = other.m_dataSize;
}

TMV_DataBuffer::~TMV_DataBuffer() { FreeStorage(); }

TMV_DataBuffer& TMV_DataBuffer::operator=(const TMV_DataBuffer& other) {
  if (this == &other) return *this;
  (void)Clear();  // clearing cannot fail
  m_owned = true;
  Reallocate(other.m_bufferSize, 0);
  if (other.m_bufferSize != 0) std::memcpy(m_data, other.m_data, other.m_bufferSize);
  m_dataSize = other.m_dataSize;
  return *this;
}

bool TMV_DataBuffer::operator==(const TMV_DataBuffer& other) const {
  if (m_dataSize != other.m_dataSize) return false;
  return m_dataSize == 0 || std::memcmp(m_data, other.m_data, m_dataSize) == 0;
}

TMV_Result TMV_DataBuffer::SetBuffer(void* data, uint32_t size) {
  (void)Clear();  // clearing cannot fail
  m_owned = false;
  m_data = static_cast<uint8_t*>(data);
  m_bufferSize = size;
  m_dataSize = 0;
  return TMV_SUCCESS;
}

TMV_Result TMV_DataBuffer::SetBufferSize(uint32_t size) {
  if (!m_owned) return TMV_ERROR_NOT_SUPPORTED;
  if (size < m_dataSize) return TMV_ERROR_INVALID_PARAMETERS;
  Reallocate(size, m_dataSize);
  return TMV_SUCCESS;
}

TMV_Result TMV_DataBuffer::Reserve(uint32_t size) {
  if (m_bufferSize >= size) return TMV_SUCCESS;
  // Doubled in 64 bits and held to the 32-bit limit, so a large buffer never
  // wraps around to a small allocation.
  uint64_t doubled = uint64_t{m_bufferSize} * 2;
  uint64_t grown = doubled > size ? doubled : size;
  if (grown > UINT32_MAX) grown = UINT32_MAX;
  return SetBufferSize(static_cast<uint32_t>(grown));
}

TMV_Result TMV_DataBuffer::Clear() {
  FreeStorage();
  m_data = nullptr;
  m_bufferSize = 0;
  m_dataSize = 0;
  return TMV_SUCCESS;
}

TMV_Result TMV_DataBuffer::SetDataSize(uint32_t size) {
  if (size > m_bufferSize) {
    if (!m_owned) return TMV_ERROR_NOT_SUPPORTED;
    Reallocate(size, m_dataSize);
  }
  m_dataSize = size;
  return TMV_SUCCESS;
}

TMV_Result TMV_DataBuffer::SetData(const void* data, uint32_t size) {
  if (size > m_bufferSize) {
    if (!m_owned) return TMV_ERROR_INVALID_STATE;
    // The source cannot lie inside storage smaller than it, so the old
    // storage may go before the copy.
    Reallocate(size, m_dataSize);
  }
  // memmove: the data may be this buffer's own bytes.
  if (data != nullptr && size != 0) std::memmove(m_data, data, size);
  m_dataSize = size;
  return TMV_SUCCESS;
}

void TMV_DataBuffer::Reallocate(uint32_t size, uint32_t keep) {
  uint8_t* data = size != 0 ? new uint8_t[size] : nullptr;
  if (keep != 0) std::memcpy(data, m_data, keep);
  FreeStorage();
  m_owned = true;
  m_data = data;
  m_bufferSize = size;
}

void TMV_DataBuffer::FreeStorage() {
  if (m_owned) delete[] m_data;
}
