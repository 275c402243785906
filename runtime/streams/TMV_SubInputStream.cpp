/*
 * Presents a window of a shared source stream. It keeps only its own position, from 0 to m_size,
 * and Read turns that position into an absolute offset of the source, seeking there before each
 * read. Seek, Tell, GetSize and GetAvailable use only the window's fields and never touch the
 * source.
 */
#include "runtime/streams/TMV_SubInputStream.h"

TMV_SubInputStream::TMV_SubInputStream(const TMV_InputStreamReference& source, uint64_t start,
                                       uint64_t size)
    : m_source(source), m_start(start), m_size(size) {}

TMV_Result TMV_SubInputStream::Read(void* data, uint32_t count, uint32_t* bytesRead) {
  if (bytesRead != nullptr) *bytesRead = 0;
  if (count == 0) return TMV_SUCCESS;
  // Cannot underflow, since Seek and Read keep m_position at or below m_size. With size 50,
  // position 40 and count 20, n is 10.
  uint64_t left = m_size - m_position;
  uint32_t n = left < count ? static_cast<uint32_t>(left) : count;
  if (n == 0) return TMV_ERROR_END_OF_STREAM;
  if (m_source.IsNull()) return TMV_ERROR_INVALID_STATE;
  // A window placed past the largest offset would wrap to the source's
  // start.
  if (m_start > UINT64_MAX - m_position) return TMV_ERROR_OUT_OF_RANGE;
  TMV_Result result = m_source->Seek(m_start + m_position);
  // A failed seek or read returns before m_position moves, so the window's position is unchanged.
  if (result != TMV_SUCCESS) return result;
  uint32_t got = 0;
  result = m_source->Read(data, n, &got);
  if (result != TMV_SUCCESS) return result;
  // A source that reports more than asked for must not push the position
  // past the window.
  if (got > n) return TMV_ERROR_INTERNAL;
  m_position += got;
  if (bytesRead != nullptr) *bytesRead = got;
  return TMV_SUCCESS;
}

TMV_Result TMV_SubInputStream::Seek(uint64_t offset) {
  if (offset == m_position) return TMV_SUCCESS;
  // An offset equal to m_size is allowed; the next Read then gives TMV_ERROR_END_OF_STREAM.
  if (offset > m_size) return TMV_ERROR_OUT_OF_RANGE;
  m_position = offset;
  return TMV_SUCCESS;
}

TMV_Result TMV_SubInputStream::Tell(uint64_t& offset) {
  offset = m_position;
  return TMV_SUCCESS;
}

TMV_Result TMV_SubInputStream::GetSize(uint64_t& size) {
  size = m_size;
  return TMV_SUCCESS;
}

TMV_Result TMV_SubInputStream::GetAvailable(uint64_t& available) {
  available = m_size - m_position;
  return TMV_SUCCESS;
}
