// A write buffer in front of another output stream, so that a message written
// in pieces (a head line by line, a body in chunks) leaves in as few writes
// of the sink as fit: on a socket, a head and a body that fits with it go out
// in one send. Nothing reaches the sink until the buffer fills or Flush is
// called; whoever writes a message flushes it.
//
// Once a write of the sink fails, the stream is broken: the bytes still
// buffered are dropped, and every later Write and Flush answers that failure
// without touching the sink again (its position in the byte stream is
// unknown, and a second try on a timed-out socket would wait a second time).
//
// One thread at a time: a buffered stream belongs to the one exchange that
// writes through it.
#pragma once

#include <cstdint>
#include <memory>

#include "runtime/TMV_Result.h"
#include "runtime/streams/TMV_OutputStream.h"

// Room for a typical message head with a small body (a SOAP answer, an event
// notification) in one write.
constexpr uint32_t TMV_BUFFERED_OUTPUT_STREAM_DEFAULT_BUFFER_SIZE = 8192;

class TMV_BufferedOutputStream : public TMV_OutputStream {
 public:
  // Shares the sink handle. No storage is allocated until the first write
  // that is buffered. A size of 0 is taken as 1.
  explicit TMV_BufferedOutputStream(
      const TMV_OutputStreamReference& sink,
      uint32_t bufferSize = TMV_BUFFERED_OUTPUT_STREAM_DEFAULT_BUFFER_SIZE);
  // Writes to the caller's sink, which must outlive this stream; not owned.
  explicit TMV_BufferedOutputStream(
      TMV_OutputStream& sink, uint32_t bufferSize = TMV_BUFFERED_OUTPUT_STREAM_DEFAULT_BUFFER_SIZE);
  // Drops what is still buffered: a destructor has nobody to tell about a
  // failed write, so the sink is never written here. Flush first.
  ~TMV_BufferedOutputStream() override = default;

  TMV_BufferedOutputStream(const TMV_BufferedOutputStream&) = delete;
  TMV_BufferedOutputStream& operator=(const TMV_BufferedOutputStream&) = delete;

  // Takes as much as the buffer has room for, and writes the buffer to the
  // sink whole when that fills it. A write at least as long as the buffer
  // that finds it empty goes to the sink in one Write of its own (which may
  // take only part of it). TMV_ERROR_INVALID_PARAMETERS for null data with a
  // count; a request for 0 bytes succeeds with 0 bytes. The sink's failure,
  // with nothing taken, once the stream is broken.
  TMV_Result Write(const void* data, uint32_t count, uint32_t* bytesWritten = nullptr) override;
  // TMV_ERROR_NOT_SUPPORTED: what was buffered may have gone already.
  TMV_Result Seek(uint64_t offset) override;
  // The bytes taken so far, buffered ones included.
  TMV_Result Tell(uint64_t& offset) override;
  // Writes what is buffered in one WriteFully, then flushes the sink.
  TMV_Result Flush() override;

  // The bytes waiting for the next write of the sink.
  uint32_t GetBufferedCount() const { return m_used; }

 private:
  // Writes the buffered bytes to the sink and empties the buffer; a failure
  // breaks the stream.
  TMV_Result Drain();

  TMV_OutputStreamReference m_sinkHandle;  // null when the sink is the caller's
  TMV_OutputStream& m_sink;
  std::unique_ptr<uint8_t[]> m_storage;  // made at the first buffered write
  const uint32_t m_bufferSize;
  uint32_t m_used = 0;                 // buffered bytes, from the start of m_storage
  uint64_t m_position = 0;             // bytes taken
  TMV_Result m_failure = TMV_SUCCESS;  // the sink's first failure; sticks
};
