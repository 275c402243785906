// Writable byte streams: the interface every sink of bytes implements
// (sockets, files, memory, strings, chunked coding), with the operations
// shared by all of them. Streams are shared through counted handles. One
// stream is used by one thread at a time.
#pragma once

#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/text/TMV_Reference.h"

class TMV_OutputStream {
 public:
  virtual ~TMV_OutputStream() = default;

  // Writes up to count bytes; bytesWritten may be null.
  virtual TMV_Result Write(const void* data, uint32_t count, uint32_t* bytesWritten = nullptr) = 0;

  // Writes exactly count bytes: the first failure of Write is returned
  // unchanged, a Write that makes no progress gives TMV_ERROR_INTERNAL.
  virtual TMV_Result WriteFully(const void* data, uint32_t count);

  // The text's bytes without its NUL; a null or empty text writes nothing.
  virtual TMV_Result WriteString(const char* text);

  // The text, then CR LF (only when the text went out).
  virtual TMV_Result WriteLine(const char* text);

  virtual TMV_Result Seek(uint64_t offset) = 0;
  virtual TMV_Result Tell(uint64_t& offset) = 0;

  // Nothing to push out by default.
  virtual TMV_Result Flush() { return TMV_SUCCESS; }

  // Big-endian integers written with WriteFully; WriteUI24 writes the low 24
  // bits as three bytes.
  TMV_Result WriteUI64(uint64_t value);
  TMV_Result WriteUI32(uint32_t value);
  TMV_Result WriteUI24(uint32_t value);
  TMV_Result WriteUI16(uint16_t value);
  TMV_Result WriteUI08(uint8_t value);
};

typedef TMV_Reference<TMV_OutputStream> TMV_OutputStreamReference;

// An output stream whose Seek and Tell go to OutputSeek and OutputTell, so
// that one object can also be an input stream with a position of its own.
class TMV_DelegatingOutputStream : public TMV_OutputStream {
 public:
  TMV_Result Seek(uint64_t offset) override { return OutputSeek(offset); }
  TMV_Result Tell(uint64_t& offset) override { return OutputTell(offset); }

  virtual TMV_Result OutputSeek(uint64_t offset) = 0;
  virtual TMV_Result OutputTell(uint64_t& offset) = 0;
};
