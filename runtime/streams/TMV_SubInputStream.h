// A window of another input stream: the bytes start .. start + size - 1 of
// the source, presented as a stream of their own that begins at 0. The
// source is sought before every read, so other users of the source may move
// it in between. One thread at a time, and the source with it.
#pragma once

#include <cstdint>

#include "runtime/streams/TMV_InputStream.h"

class TMV_SubInputStream : public TMV_InputStream {
 public:
  // Shares the source handle; the position starts at 0.
  TMV_SubInputStream(const TMV_InputStreamReference& source, uint64_t start, uint64_t size);

  // At most what is left of the window, with one Read of the source; the
  // end of the window is TMV_ERROR_END_OF_STREAM.
  TMV_Result Read(void* data, uint32_t count, uint32_t* bytesRead = nullptr) override;
  // TMV_ERROR_OUT_OF_RANGE past the window's size.
  TMV_Result Seek(uint64_t offset) override;
  TMV_Result Tell(uint64_t& offset) override;
  TMV_Result GetSize(uint64_t& size) override;
  TMV_Result GetAvailable(uint64_t& available) override;

 private:
  TMV_InputStreamReference m_source;
  uint64_t m_position = 0;  // within the window, never above m_size
  uint64_t m_start;
  uint64_t m_size;
};
