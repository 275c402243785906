/*
 * Collects small writes in a buffer in front of a sink and passes them on in one WriteFully when
 * the buffer fills or on Flush; a write of at least a buffer's size that finds the buffer empty
 * goes straight to the sink. The first sink failure is kept and returned by every later Write,
 * Drain and Flush. The position counts bytes accepted, buffered or not.
 */
#include "runtime/streams/TMV_BufferedOutputStream.h"

#include <cstring>

// A size of 0 becomes 1, so every Write has room for at least one byte and makes progress.
TMV_BufferedOutputStream::TMV_BufferedOutputStream(const TMV_OutputStreamReference& sink,
                                                   uint32_t bufferSize)
    : m_sinkHandle(sink), m_sink(*sink), m_bufferSize(bufferSize != 0 ? bufferSize : 1) {}

TMV_BufferedOutputStream::TMV_BufferedOutputStream(TMV_OutputStream& sink, uint32_t bufferSize)
    : m_sink(sink), m_bufferSize(bufferSize != 0 ? bufferSize : 1) {}

TMV_Result TMV_BufferedOutputStream::Write(const void* data, uint32_t count,
                                           uint32_t* bytesWritten) {
  if (bytesWritten != nullptr) *bytesWritten = 0;
  if (count == 0) return TMV_SUCCESS;
  if (data == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  if (TMV_Failed(m_failure)) return m_failure;

  if (m_used == 0 && count >= m_bufferSize) {
    // Copying would only cut a long write into buffer-sized pieces.
    uint32_t written = 0;
    TMV_Result result = m_sink.Write(data, count, &written);
    if (TMV_Failed(result)) {
      m_failure = result;
      return result;
    }
    m_position += written;
    if (bytesWritten != nullptr) *bytesWritten = written;
    return TMV_SUCCESS;
  }

  if (m_storage == nullptr) m_storage.reset(new uint8_t[m_bufferSize]);
  uint32_t room = m_bufferSize - m_used;
  // A write may be taken in part: with a buffer of 8, 5 used and 10 offered, 3 are taken and
  // reported, the full buffer drains, and the caller offers the other 7.
  uint32_t taken = count < room ? count : room;
  std::memcpy(m_storage.get() + m_used, data, taken);
  m_used += taken;
  // A full buffer goes at once: the rest of a long write then finds it empty
  // and goes straight to the sink.
  if (m_used == m_bufferSize) {
    TMV_Result result = Drain();
    if (TMV_Failed(result)) return result;
  }
  m_position += taken;
  if (bytesWritten != nullptr) *bytesWritten = taken;
  return TMV_SUCCESS;
}

TMV_Result TMV_BufferedOutputStream::Seek(uint64_t offset) {
  (void)offset;
  return TMV_ERROR_NOT_SUPPORTED;
}

TMV_Result TMV_BufferedOutputStream::Tell(uint64_t& offset) {
  offset = m_position;
  return TMV_SUCCESS;
}

TMV_Result TMV_BufferedOutputStream::Flush() {
  TMV_Result result = Drain();
  if (TMV_Failed(result)) return result;
  return m_sink.Flush();
}

TMV_Result TMV_BufferedOutputStream::Drain() {
  if (TMV_Failed(m_failure)) return m_failure;
  if (m_used == 0) return TMV_SUCCESS;
  TMV_Result result = m_sink.WriteFully(m_storage.get(), m_used);
  // Emptied even when the sink fails; the kept failure then stops every later write and drain.
  m_used = 0;
  if (TMV_Failed(result)) m_failure = result;
  return result;
}
