#include "runtime/http/TMV_HttpChunkedStreams.h"

#include "runtime/http/TMV_HttpConstants.h"
#include "runtime/text/TMV_Hex.h"

// ---- TMV_HttpChunkedInputStream ----

TMV_Result TMV_HttpChunkedInputStream::ParseChunkSize(const char* line, uint32_t length,
                                                      uint32_t& size) {
  size = 0;
  if (line == nullptr || length == 0) return TMV_ERROR_INVALID_FORMAT;
  uint32_t value = 0;
  uint32_t digits = 0;
  uint32_t significant = 0;
  for (uint32_t i = 0; i < length; ++i) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == ';') break;
    int digit = TMV_HexDigitValue(c);
    if (digit < 0) return TMV_ERROR_INVALID_FORMAT;
    ++digits;
    if (significant > 0 || digit != 0) ++significant;
    // More digits would lose the high ones: a size the sender did not mean.
    if (significant > TMV_HTTP_MAX_CHUNK_SIZE_DIGITS) return TMV_ERROR_INVALID_FORMAT;
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  // A line without digits is no size at all; taking it as 0 would end the
  // body early and leave the rest on the connection as the next message.
  if (digits == 0) return TMV_ERROR_INVALID_FORMAT;
  size = value;
  return TMV_SUCCESS;
}

TMV_Result TMV_HttpChunkedInputStream::Read(void* data, uint32_t count, uint32_t* bytesRead) {
  if (bytesRead != nullptr) *bytesRead = 0;
  if (TMV_Failed(m_broken)) return m_broken;
  if (m_ended) return TMV_ERROR_END_OF_STREAM;
  if (count == 0) return TMV_SUCCESS;
  if (data == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  if (m_source.IsNull()) return TMV_ERROR_END_OF_STREAM;

  if (m_left == 0) {
    TMV_Result result = StartChunk();
    if (TMV_Failed(result)) return result;
  }

  uint32_t wanted = count < m_left ? count : m_left;
  uint32_t got = 0;
  TMV_Result result = m_source->Read(data, wanted, &got);
  if (result == TMV_ERROR_END_OF_STREAM) return Break(result);
  // Any other failure leaves the framing intact (the chunk's remainder is
  // still counted), so a caller may read again after a time-out.
  if (TMV_Failed(result)) return result;
  if (got > wanted) return TMV_ERROR_INTERNAL;
  m_left -= got;
  if (m_left == 0) {
    result = EndChunk();
    if (TMV_Failed(result)) return result;
  }
  if (bytesRead != nullptr) *bytesRead = got;
  return TMV_SUCCESS;
}

TMV_Result TMV_HttpChunkedInputStream::StartChunk() {
  // Size lines and the trailer are read through the buffer; the chunk's
  // bytes are not.
  m_source->SetBufferSize(TMV_HTTP_HEAD_BUFFER_SIZE, false);
  if (m_reader == nullptr) {
    m_reader.reset(new TMV_HttpHeadReader(*m_source, TMV_HTTP_MAX_CHUNK_LINE_CHARS));
  }
  // Each size line, with the trailer after the last, is bounded on its own.
  m_reader->ResetBytesRead();
  TMV_String line;
  TMV_Result result = m_reader->ReadLine(line);
  uint32_t size = 0;
  if (TMV_Succeeded(result)) result = ParseChunkSize(line.GetChars(), line.GetLength(), size);
  if (TMV_Failed(result)) return Break(result);
  if (size != 0) {
    m_left = size;
    m_source->SetBufferSize(0, false);
    return TMV_SUCCESS;
  }
  result = m_reader->SkipBlock();
  if (TMV_Failed(result)) return Break(result);
  m_ended = true;
  return TMV_ERROR_END_OF_STREAM;
}

TMV_Result TMV_HttpChunkedInputStream::EndChunk() {
  uint8_t crlf[2] = {0, 0};
  TMV_Result result = m_source->ReadFully(crlf, 2);
  if (TMV_Succeeded(result) && (crlf[0] != '\r' || crlf[1] != '\n')) {
    result = TMV_ERROR_INVALID_FORMAT;
  }
  if (TMV_Failed(result)) return Break(result);
  return TMV_SUCCESS;
}

TMV_Result TMV_HttpChunkedInputStream::Break(TMV_Result result) {
  // The source ending before the last chunk is a cut-off body, not its end:
  // a caller that reads to the end must not take it for a whole one.
  if (result == TMV_ERROR_END_OF_STREAM) result = TMV_ERROR_INVALID_FORMAT;
  // A size or trailer line the head reader refuses is broken framing like
  // any other.
  if (result == TMV_ERROR_HTTP_INVALID_HEAD) result = TMV_ERROR_INVALID_FORMAT;
  m_broken = result;
  return result;
}

TMV_Result TMV_HttpChunkedInputStream::Seek(uint64_t) { return TMV_ERROR_NOT_SUPPORTED; }

TMV_Result TMV_HttpChunkedInputStream::Tell(uint64_t& offset) {
  offset = 0;
  return TMV_ERROR_NOT_SUPPORTED;
}

TMV_Result TMV_HttpChunkedInputStream::GetSize(uint64_t& size) {
  size = 0;
  if (m_source.IsNull()) return TMV_ERROR_INVALID_STATE;
  return m_source->GetSize(size);
}

TMV_Result TMV_HttpChunkedInputStream::GetAvailable(uint64_t& available) {
  available = 0;
  if (m_source.IsNull()) return TMV_ERROR_INVALID_STATE;
  return m_source->GetAvailable(available);
}

// ---- TMV_HttpChunkedOutputStream ----

TMV_HttpChunkedOutputStream::~TMV_HttpChunkedOutputStream() {
  // The result cannot reach anyone from here; owners that need it call
  // Finish first.
  Finish();
}

TMV_Result TMV_HttpChunkedOutputStream::Write(const void* data, uint32_t count,
                                              uint32_t* bytesWritten) {
  if (bytesWritten != nullptr) *bytesWritten = 0;
  if (m_finished) return TMV_ERROR_INVALID_STATE;
  if (count == 0) return TMV_SUCCESS;
  if (data == nullptr) return TMV_ERROR_INVALID_PARAMETERS;

  // Eight hex digits at most for a 32-bit count, then CR LF.
  char sizeLine[12];
  uint32_t digits = 0;
  for (int shift = 28; shift >= 0; shift -= 4) {
    int digit = static_cast<int>((count >> shift) & 0xF);
    if (digits == 0 && digit == 0) continue;
    sizeLine[digits++] = TMV_HexDigitChar(digit, true);
  }
  sizeLine[digits++] = '\r';
  sizeLine[digits++] = '\n';

  TMV_Result result = m_target.WriteFully(sizeLine, digits);
  if (TMV_Succeeded(result)) result = m_target.WriteFully(data, count);
  if (TMV_Succeeded(result)) result = m_target.WriteFully("\r\n", 2);
  if (TMV_Failed(result)) return result;
  if (bytesWritten != nullptr) *bytesWritten = count;
  return TMV_SUCCESS;
}

TMV_Result TMV_HttpChunkedOutputStream::Seek(uint64_t) { return TMV_ERROR_NOT_SUPPORTED; }

TMV_Result TMV_HttpChunkedOutputStream::Tell(uint64_t& offset) { return m_target.Tell(offset); }

TMV_Result TMV_HttpChunkedOutputStream::Flush() { return m_target.Flush(); }

TMV_Result TMV_HttpChunkedOutputStream::Finish() {
  if (m_finished) return TMV_SUCCESS;
  m_finished = true;
  return m_target.WriteFully("0\r\n\r\n", 5);
}
