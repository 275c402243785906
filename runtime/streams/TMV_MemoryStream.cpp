/*
 * Implements the memory stream over one owned data buffer with separate read and write offsets.
 * Writes grow the buffer through Reserve and extend the data size when they pass its end. Reads
 * copy from the read offset up to the data size. Seeks and SetDataSize keep both offsets within
 * the data size, which lets Read and GetAvailable subtract without underflow.
 */
#include "runtime/streams/TMV_MemoryStream.h"

#include <cstring>

TMV_MemoryStream::TMV_MemoryStream(uint32_t bufferSize) : m_buffer(bufferSize) {}

TMV_MemoryStream::TMV_MemoryStream(const void* data, uint32_t size) : m_buffer(data, size, true) {}

TMV_Result TMV_MemoryStream::SetDataSize(uint32_t size) {
  TMV_Result result = m_buffer.SetDataSize(size);
  if (result != TMV_SUCCESS) return result;
  // Pulling the offsets back keeps the invariant that Read's and GetAvailable's subtractions rely
  // on.
  if (m_readOffset > size) m_readOffset = size;
  if (m_writeOffset > size) m_writeOffset = size;
  return TMV_SUCCESS;
}

TMV_Result TMV_MemoryStream::Read(void* data, uint32_t count, uint32_t* bytesRead) {
  if (bytesRead != nullptr) *bytesRead = 0;
  if (count == 0) return TMV_SUCCESS;
  uint32_t left = m_buffer.GetDataSize() - m_readOffset;
  uint32_t n = count < left ? count : left;
  // A zero count already returned success above, so nothing left here can only mean the end of the
  // data.
  if (n == 0) return TMV_ERROR_END_OF_STREAM;
  std::memcpy(data, m_buffer.GetData() + m_readOffset, n);
  m_readOffset += n;
  if (bytesRead != nullptr) *bytesRead = n;
  return TMV_SUCCESS;
}

TMV_Result TMV_MemoryStream::InputSeek(uint64_t offset) {
  if (offset > m_buffer.GetDataSize()) return TMV_ERROR_OUT_OF_RANGE;
  m_readOffset = static_cast<uint32_t>(offset);
  return TMV_SUCCESS;
}

TMV_Result TMV_MemoryStream::InputTell(uint64_t& offset) {
  offset = m_readOffset;
  return TMV_SUCCESS;
}

TMV_Result TMV_MemoryStream::GetSize(uint64_t& size) {
  size = m_buffer.GetDataSize();
  return TMV_SUCCESS;
}

TMV_Result TMV_MemoryStream::GetAvailable(uint64_t& available) {
  available = m_buffer.GetDataSize() - m_readOffset;
  return TMV_SUCCESS;
}

TMV_Result TMV_MemoryStream::Write(const void* data, uint32_t count, uint32_t* bytesWritten) {
  if (bytesWritten != nullptr) *bytesWritten = 0;
  // Summed in 64 bits so the end cannot wrap: an offset of UINT32_MAX - 1 plus 4 bytes fails
  // instead of becoming 2.
  uint64_t end = uint64_t{m_writeOffset} + count;
  if (end > UINT32_MAX) return TMV_ERROR_OUT_OF_RANGE;
  TMV_Result result = m_buffer.Reserve(static_cast<uint32_t>(end));
  if (result != TMV_SUCCESS) return result;
  // After OutputSeek moves back, this overwrites existing bytes, and the data size below grows
  // only by the part past its old end.
  if (count != 0) std::memcpy(m_buffer.UseData() + m_writeOffset, data, count);
  m_writeOffset = static_cast<uint32_t>(end);
  // Within the capacity just reserved, so it cannot fail.
  if (m_writeOffset > m_buffer.GetDataSize()) (void)m_buffer.SetDataSize(m_writeOffset);
  if (bytesWritten != nullptr) *bytesWritten = count;
  return TMV_SUCCESS;
}

TMV_Result TMV_MemoryStream::OutputSeek(uint64_t offset) {
  if (offset > m_buffer.GetDataSize()) return TMV_ERROR_OUT_OF_RANGE;
  m_writeOffset = static_cast<uint32_t>(offset);
  return TMV_SUCCESS;
}

TMV_Result TMV_MemoryStream::OutputTell(uint64_t& offset) {
  offset = m_writeOffset;
  return TMV_SUCCESS;
}
