#include "runtime/http/TMV_HttpHeadReader.h"

#include <cstring>

#include "runtime/http/TMV_HttpHeaderList.h"
#include "runtime/streams/TMV_BufferedInputStream.h"

TMV_Result TMV_HttpHeadReader::ReadLine(TMV_String& line) {
  // Emptied in place: the string keeps its storage for the next line.
  line.EraseRange(0, SIZE_MAX);
  if (m_buffer == nullptr) m_buffer.reset(new char[m_maxLineChars]);
  uint32_t count = 0;
  TMV_Result result = m_in.ReadLine(m_buffer.get(), m_maxLineChars, &count, false);
  // The rest of an over-long line would be read as a line of its own;
  // nothing after it can be trusted to be where the peer meant it.
  if (result == TMV_ERROR_NOT_ENOUGH_SPACE) return TMV_ERROR_INVALID_FORMAT;
  if (TMV_Failed(result)) return result;
  if (m_in.LastLineHadBareCr()) return TMV_ERROR_HTTP_INVALID_HEAD;
  // A line costs its characters and two for its terminator, or what it
  // took from the stream when that is more: CRs dropped inside it count.
  uint64_t cost = uint64_t{count} + 2;
  if (m_in.GetLastLineBytes() > cost) cost = m_in.GetLastLineBytes();
  uint64_t bytes = m_bytes + cost;
  if (bytes > TMV_HTTP_MAX_HEAD_BYTES) return TMV_ERROR_INVALID_FORMAT;
  m_bytes = static_cast<uint32_t>(bytes);
  if (count != 0) {
    // Copied by length, so NUL bytes stay for the caller to judge.
    result = line.SetLength(count);
    if (TMV_Failed(result)) return result;
    std::memcpy(line.UseChars(), m_buffer.get(), count);
  }
  return TMV_SUCCESS;
}

TMV_Result TMV_HttpHeadReader::ReadHeaderBlock(TMV_HttpHeaderList& headers,
                                               TMV_HttpHeadReading reading) {
  TMV_HttpHeaderBlockParser parser(headers, reading);
  TMV_String line;
  bool done = false;
  while (!done) {
    TMV_Result result = ReadLine(line);
    if (TMV_Failed(result)) return result;
    result = parser.AddLine(line.GetChars(), line.GetLength(), done);
    if (TMV_Failed(result)) return result;
  }
  return TMV_SUCCESS;
}

TMV_Result TMV_HttpHeadReader::SkipBlock() {
  TMV_String line;
  for (uint32_t lines = 0;; ++lines) {
    TMV_Result result = ReadLine(line);
    if (TMV_Failed(result)) return result;
    if (line.IsEmpty()) return TMV_SUCCESS;
    if (lines >= TMV_HTTP_MAX_HEADER_LINES) return TMV_ERROR_INVALID_FORMAT;
  }
}
