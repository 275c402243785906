// A stream over an owned, growing byte buffer, readable and writable with a
// read position and a write position of their own. It collects message heads
// and SOAP bodies before they are sent and serves small bodies. Its Seek and
// Tell are ambiguous by design: callers name InputSeek or OutputSeek.
// Shared through TMV_Reference<TMV_MemoryStream>, which converts to both
// stream handles while keeping one count. One thread at a time.
#pragma once

#include <cstdint>

#include "runtime/streams/TMV_DataBuffer.h"
#include "runtime/streams/TMV_InputStream.h"
#include "runtime/streams/TMV_OutputStream.h"

class TMV_MemoryStream : public TMV_DelegatingInputStream, public TMV_DelegatingOutputStream {
 public:
  // Empty, with room for bufferSize bytes.
  explicit TMV_MemoryStream(uint32_t bufferSize = 0);
  // An owned copy of the size bytes, ready to be read from the start.
  TMV_MemoryStream(const void* data, uint32_t size);

  // The bytes written (data pointer and data size), without a copy; valid
  // until the next write or size change.
  const TMV_DataBuffer& GetBuffer() const { return m_buffer; }

  // Cuts or extends the data (extended bytes are not cleared); positions
  // past the new size move back to it.
  TMV_Result SetDataSize(uint32_t size);

  // Input: reads from the read position; the end of the data is
  // TMV_ERROR_END_OF_STREAM.
  TMV_Result Read(void* data, uint32_t count, uint32_t* bytesRead = nullptr) override;
  // TMV_ERROR_OUT_OF_RANGE past the data size.
  TMV_Result InputSeek(uint64_t offset) override;
  TMV_Result InputTell(uint64_t& offset) override;
  TMV_Result GetSize(uint64_t& size) override;
  TMV_Result GetAvailable(uint64_t& available) override;

  // Output: writes at the write position, growing the buffer by doubling
  // and the data size when the write passes its end. TMV_ERROR_OUT_OF_RANGE
  // when the data would pass the 32-bit size limit.
  TMV_Result Write(const void* data, uint32_t count, uint32_t* bytesWritten = nullptr) override;
  // TMV_ERROR_OUT_OF_RANGE past the data size.
  TMV_Result OutputSeek(uint64_t offset) override;
  TMV_Result OutputTell(uint64_t& offset) override;

 private:
  TMV_DataBuffer m_buffer;     // always owned
  uint32_t m_readOffset = 0;   // never above the data size
  uint32_t m_writeOffset = 0;  // never above the data size
};
