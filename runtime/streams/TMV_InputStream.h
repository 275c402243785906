// Readable byte streams: the interface every source of bytes implements
// (sockets, files, memory, buffered and chunked streams, HTTP bodies), with
// the operations shared by all of them. Streams are shared through counted
// handles. One stream is used by one thread at a time.
//
// The contract of Read for every stream: a request of n > 0 bytes either
// delivers at least one byte with success or fails, and the end of the data
// is TMV_ERROR_END_OF_STREAM with 0 bytes reported. A single transfer counts
// in 32 bits; positions and sizes in 64.
#pragma once

#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/text/TMV_Reference.h"

class TMV_DataBuffer;

// Load never reads more than this into memory; a larger stream fails with
// TMV_ERROR_OUT_OF_RANGE rather than exhausting memory.
constexpr uint32_t TMV_INPUT_STREAM_LOAD_MAX_SIZE = 1073741824;  // 1 GiB
// Load's read size when the stream cannot say how much is available.
constexpr uint32_t TMV_INPUT_STREAM_LOAD_DEFAULT_CHUNK = 4096;

class TMV_InputStream {
 public:
  virtual ~TMV_InputStream() = default;

  // Reads the stream to its end, or maxRead bytes (0: no limit), into the
  // buffer, which first loses its data. The end of the stream is success.
  // TMV_ERROR_INVALID_PARAMETERS for a maxRead above
  // TMV_INPUT_STREAM_LOAD_MAX_SIZE; TMV_ERROR_OUT_OF_RANGE when the stream
  // holds more than that (the bytes read so far stay in the buffer); a read
  // that makes no progress gives TMV_ERROR_INTERNAL. A known size is
  // reserved ahead up to 1 MiB; past that the buffer grows as bytes arrive,
  // ending at exactly the size when it is all read.
  virtual TMV_Result Load(TMV_DataBuffer& buffer, uint32_t maxRead = 0);

  // Copies up to count bytes into data; bytesRead may be null.
  virtual TMV_Result Read(void* data, uint32_t count, uint32_t* bytesRead = nullptr) = 0;

  // Reads exactly count bytes: the first failure of Read is returned
  // unchanged (an end in the middle is TMV_ERROR_END_OF_STREAM), a Read that
  // makes no progress gives TMV_ERROR_INTERNAL. What arrived before a
  // failure stays in data.
  virtual TMV_Result ReadFully(void* data, uint32_t count);

  virtual TMV_Result Seek(uint64_t offset) = 0;
  // Tell, then Seek forward by count.
  virtual TMV_Result Skip(uint32_t count);
  virtual TMV_Result Tell(uint64_t& offset) = 0;
  virtual TMV_Result GetSize(uint64_t& size) = 0;
  virtual TMV_Result GetAvailable(uint64_t& available) = 0;

  // Big-endian integers read with ReadFully; the value is 0 when it fails.
  TMV_Result ReadUI64(uint64_t& value);
  TMV_Result ReadUI32(uint32_t& value);
  TMV_Result ReadUI24(uint32_t& value);
  TMV_Result ReadUI16(uint16_t& value);
  TMV_Result ReadUI08(uint8_t& value);
};

typedef TMV_Reference<TMV_InputStream> TMV_InputStreamReference;

// An input stream whose Seek and Tell go to InputSeek and InputTell, so that
// one object can also be an output stream with a position of its own.
class TMV_DelegatingInputStream : public TMV_InputStream {
 public:
  TMV_Result Seek(uint64_t offset) override { return InputSeek(offset); }
  TMV_Result Tell(uint64_t& offset) override { return InputTell(offset); }

  virtual TMV_Result InputSeek(uint64_t offset) = 0;
  virtual TMV_Result InputTell(uint64_t& offset) = 0;
};
