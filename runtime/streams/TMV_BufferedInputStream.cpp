#include "runtime/streams/TMV_BufferedInputStream.h"

#include <cstring>

namespace {

constexpr uint8_t CR = 13;
constexpr uint8_t LF = 10;

}  // namespace

TMV_BufferedInputStream::TMV_BufferedInputStream(const TMV_InputStreamReference& source,
                                                 uint32_t bufferSize)
    : m_source(source), m_bufferSize(bufferSize) {}

TMV_Result TMV_BufferedInputStream::ReadSource(uint8_t* data, uint32_t count, uint32_t& got) {
  got = 0;
  if (m_source.IsNull()) return TMV_ERROR_INVALID_STATE;
  uint32_t n = 0;
  TMV_Result result = m_source->Read(data, count, &n);
  if (result == TMV_ERROR_END_OF_STREAM) m_endOfStream = true;
  if (result != TMV_SUCCESS) return result;
  if (n == 0 || n > count) return TMV_ERROR_INTERNAL;
  got = n;
  return TMV_SUCCESS;
}

TMV_Result TMV_BufferedInputStream::FillBuffer() {
  if (m_endOfStream) return TMV_ERROR_END_OF_STREAM;
  if (m_bufferSize == 0) return TMV_ERROR_INVALID_STATE;
  if (m_storage == nullptr || m_storageSize < m_bufferSize) {
    m_storage.reset(new uint8_t[m_bufferSize]);
    m_storageSize = m_bufferSize;
  }
  // Emptied before the read, so a failed or empty read leaves no bytes of
  // an earlier fill to be served again.
  m_offset = 0;
  m_valid = 0;
  uint32_t got = 0;
  TMV_Result result = ReadSource(m_storage.get(), m_bufferSize, got);
  if (result != TMV_SUCCESS) return result;
  m_valid = got;
  return TMV_SUCCESS;
}

TMV_Result TMV_BufferedInputStream::ReleaseBuffer() {
  DropStorage();
  return TMV_SUCCESS;
}

void TMV_BufferedInputStream::DropStorage() {
  m_storage.reset();
  m_storageSize = 0;
  m_offset = 0;
  m_valid = 0;
}

TMV_Result TMV_BufferedInputStream::TakeBytes(uint8_t* data, uint32_t count, uint32_t& got) {
  got = 0;
  if (Unread() == 0) {
    if (m_bufferSize == 0) {
      DropStorage();
      return ReadSource(data, count, got);
    }
    TMV_Result result = FillBuffer();
    if (result != TMV_SUCCESS) return result;
  }
  uint32_t n = count < Unread() ? count : Unread();
  std::memcpy(data, m_storage.get() + m_offset, n);
  m_offset += n;
  got = n;
  return TMV_SUCCESS;
}

TMV_Result TMV_BufferedInputStream::Read(void* data, uint32_t count, uint32_t* bytesRead) {
  if (bytesRead != nullptr) *bytesRead = 0;
  if (count == 0) return TMV_SUCCESS;
  uint8_t* out = static_cast<uint8_t*>(data);
  uint32_t delivered = 0;
  if (m_skipNewline) {
    // The line before ended with CR: an LF right after it belongs to that
    // terminator.
    m_skipNewline = false;
    uint8_t byte = 0;
    uint32_t got = 0;
    TMV_Result result = TakeBytes(&byte, 1, got);
    if (result != TMV_SUCCESS) return result;
    if (byte != LF) out[delivered++] = byte;
  }
  if (delivered == 0) {
    TMV_Result result = TakeBytes(out, count, delivered);
    if (result != TMV_SUCCESS) return result;
  } else if (count > 1 && Unread() != 0) {
    // One byte is already there: add only what is buffered rather than
    // block on the source for more.
    uint32_t more = 0;
    TMV_Result result = TakeBytes(out + 1, count - 1, more);
    if (result != TMV_SUCCESS) return result;
    delivered += more;
  }
  m_position += delivered;
  if (bytesRead != nullptr) *bytesRead = delivered;
  return TMV_SUCCESS;
}

TMV_Result TMV_BufferedInputStream::Seek(uint64_t offset) {
  if (offset >= m_position && offset - m_position < Unread()) {
    m_offset += static_cast<uint32_t>(offset - m_position);
  } else {
    if (m_source.IsNull()) return TMV_ERROR_INVALID_STATE;
    TMV_Result result = m_source->Seek(offset);
    if (result != TMV_SUCCESS) return result;
    m_offset = 0;
    m_valid = 0;
    m_endOfStream = false;
  }
  // The byte now next is no longer the one after a CR.
  m_skipNewline = false;
  m_position = offset;
  return TMV_SUCCESS;
}

TMV_Result TMV_BufferedInputStream::Tell(uint64_t& offset) {
  offset = m_position;
  return TMV_SUCCESS;
}

TMV_Result TMV_BufferedInputStream::GetSize(uint64_t& size) {
  size = 0;
  if (m_source.IsNull()) return TMV_ERROR_INVALID_STATE;
  return m_source->GetSize(size);
}

TMV_Result TMV_BufferedInputStream::GetAvailable(uint64_t& available) {
  uint64_t unread = Unread();
  uint64_t fromSource = 0;
  TMV_Result result =
      m_source.IsNull() ? TMV_ERROR_INVALID_STATE : m_source->GetAvailable(fromSource);
  if (result == TMV_SUCCESS) {
    available = fromSource > UINT64_MAX - unread ? UINT64_MAX : fromSource + unread;
    return TMV_SUCCESS;
  }
  // A source that cannot tell (a socket in trouble) still leaves the
  // buffered bytes to be read.
  available = unread;
  return unread != 0 ? TMV_SUCCESS : result;
}

TMV_Result TMV_BufferedInputStream::SetBufferSize(uint32_t size, bool force) {
  if (m_storage != nullptr && (force || size > m_bufferSize)) {
    uint32_t unread = Unread();
    uint32_t storageSize = size > unread ? size : unread;
    std::unique_ptr<uint8_t[]> storage(storageSize != 0 ? new uint8_t[storageSize] : nullptr);
    if (unread != 0) std::memcpy(storage.get(), m_storage.get() + m_offset, unread);
    m_storage = std::move(storage);
    m_storageSize = storageSize;
    m_offset = 0;
    m_valid = unread;
  }
  m_bufferSize = size;
  return TMV_SUCCESS;
}

TMV_Result TMV_BufferedInputStream::Peek(void* data, uint32_t count, uint32_t* bytesRead) {
  if (bytesRead != nullptr) *bytesRead = 0;
  if (count == 0) return TMV_SUCCESS;
  uint32_t size = m_bufferSize != 0 ? m_bufferSize : TMV_BUFFERED_INPUT_STREAM_DEFAULT_BUFFER_SIZE;
  TMV_Result result = TMV_SUCCESS;
  uint32_t unread = Unread();
  if (unread < count && unread < size && !m_endOfStream) {
    m_bufferSize = size;
    if (m_storage != nullptr && m_storageSize >= size) {
      std::memmove(m_storage.get(), m_storage.get() + m_offset, unread);
    } else {
      std::unique_ptr<uint8_t[]> storage(new uint8_t[size]);
      if (unread != 0) std::memcpy(storage.get(), m_storage.get() + m_offset, unread);
      m_storage = std::move(storage);
      m_storageSize = size;
    }
    m_offset = 0;
    m_valid = unread;
    uint32_t got = 0;
    result = ReadSource(m_storage.get() + m_valid, size - m_valid, got);
    m_valid += got;
  }
  uint32_t n = count < Unread() ? count : Unread();
  if (n != 0) std::memcpy(data, m_storage.get() + m_offset, n);
  if (bytesRead != nullptr) *bytesRead = n;
  // Bytes already buffered are worth more than an end or an empty read
  // behind them.
  if (n != 0 && (result == TMV_ERROR_END_OF_STREAM || result == TMV_ERROR_INTERNAL)) {
    return TMV_SUCCESS;
  }
  // Nothing to show after the end: say so rather than succeed with nothing.
  if (n == 0 && result == TMV_SUCCESS && m_endOfStream) return TMV_ERROR_END_OF_STREAM;
  return result;
}

TMV_Result TMV_BufferedInputStream::NextLineByte(uint8_t& byte) {
  if (Unread() == 0) {
    if (m_bufferSize == 0) {
      // Unbuffered: one source read per byte, so that nothing past the line
      // is taken from the source.
      if (m_endOfStream) return FillBuffer();
      DropStorage();
      uint32_t got = 0;
      return ReadSource(&byte, 1, got);
    }
    TMV_Result result = FillBuffer();
    if (result != TMV_SUCCESS) return result;
  }
  byte = m_storage[m_offset++];
  return TMV_SUCCESS;
}

TMV_Result TMV_BufferedInputStream::ReadLine(char* buffer, uint32_t size, uint32_t* charsRead,
                                             bool breakOnCr) {
  if (charsRead != nullptr) *charsRead = 0;
  if (buffer == nullptr || size == 0) return TMV_ERROR_INVALID_PARAMETERS;
  TMV_Result result = TMV_SUCCESS;
  uint32_t stored = 0;
  uint32_t droppedCrs = 0;
  bool endedByCr = false;
  bool droppedLf = false;
  bool crBefore = false;  // CRs were dropped since the last stored character
  m_lastLineBytes = 0;
  m_lastLineBareCr = false;
  for (;;) {
    uint8_t byte = 0;
    result = NextLineByte(byte);
    if (result != TMV_SUCCESS) break;
    ++m_lastLineBytes;
    if (byte == LF) {
      // The LF of a CR LF whose CR ended the line before.
      if (m_skipNewline && stored == 0 && !droppedLf) {
        droppedLf = true;
        continue;
      }
      break;
    }
    if (byte == CR) {
      if (breakOnCr) {
        endedByCr = true;
        break;
      }
      // Dropped CRs take no room, but a line holds no more of them than
      // characters: a peer sending nothing but CRs must not keep the reader
      // taking bytes for ever.
      if (droppedCrs == size) {
        result = TMV_ERROR_NOT_ENOUGH_SPACE;
        break;
      }
      ++droppedCrs;
      crBefore = true;
      continue;
    }
    if (stored == size - 1) {
      result = TMV_ERROR_NOT_ENOUGH_SPACE;
      break;
    }
    if (crBefore) m_lastLineBareCr = true;
    crBefore = false;
    buffer[stored++] = static_cast<char>(byte);
  }
  m_skipNewline = endedByCr;
  buffer[stored] = '\0';
  m_position += stored;
  if (charsRead != nullptr) *charsRead = stored;
  if (result == TMV_ERROR_END_OF_STREAM && stored != 0) return TMV_SUCCESS;
  return result;
}

TMV_Result TMV_BufferedInputStream::ReadLine(TMV_String& line, uint32_t maxChars, bool breakOnCr) {
  line.Clear();
  if (maxChars == 0) return ReadLine(nullptr, 0, nullptr, breakOnCr);
  // Room for maxChars characters and the NUL, read into in place.
  TMV_Result result = line.SetLength(maxChars);
  if (result != TMV_SUCCESS) return result;
  uint32_t count = 0;
  result = ReadLine(line.UseChars(), maxChars, &count, breakOnCr);
  if (result != TMV_SUCCESS) {
    line.Clear();
    return result;
  }
  // Shrinking keeps the characters read and cannot fail.
  (void)line.SetLength(count);
  return TMV_SUCCESS;
}
