// The byte streams of a TCP connection. Each holds the socket's descriptor
// record, so it keeps working after the socket object is gone, and the
// descriptor closes only when the socket and all its streams are gone.
//
// One stream is used by one thread at a time; the input and the output
// stream of one socket may be used on two threads at once (the record they
// share is safe for that), and Cancel on the socket ends a blocked call on
// either.
#pragma once

#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/net/TMV_BsdSocketFd.h"
#include "runtime/streams/TMV_InputStream.h"
#include "runtime/streams/TMV_OutputStream.h"
#include "runtime/text/TMV_Reference.h"

// The part both directions share: the socket's descriptor record.
class TMV_BsdSocketStream {
 public:
  explicit TMV_BsdSocketStream(const TMV_Reference<TMV_BsdSocketFd>& record) : m_record(record) {}
  virtual ~TMV_BsdSocketStream() = default;

 protected:
  TMV_Reference<TMV_BsdSocketFd> m_record;  // shared with the socket; never null
};

class TMV_BsdSocketInputStream : public TMV_InputStream, public TMV_BsdSocketStream {
 public:
  explicit TMV_BsdSocketInputStream(const TMV_Reference<TMV_BsdSocketFd>& record)
      : TMV_BsdSocketStream(record) {}

  // Waits for data within the read time-out, then delivers what is there (at
  // least one byte). TMV_ERROR_END_OF_STREAM once the peer has closed its
  // side; TMV_ERROR_WOULD_BLOCK with a read time-out of 0 and nothing there.
  // A request for 0 bytes succeeds with 0 bytes and does not wait.
  TMV_Result Read(void* data, uint32_t count, uint32_t* bytesRead = nullptr) override;
  // TMV_ERROR_NOT_SUPPORTED.
  TMV_Result Seek(uint64_t offset) override;
  // Always 0 with success.
  TMV_Result Tell(uint64_t& offset) override;
  // Size 0 with TMV_ERROR_NOT_SUPPORTED.
  TMV_Result GetSize(uint64_t& size) override;
  // The bytes that can be read without waiting; 1 when there are none but
  // the next Read would not wait (a close or an error is pending), so that
  // the reader meets it.
  TMV_Result GetAvailable(uint64_t& available) override;
};

class TMV_BsdSocketOutputStream : public TMV_OutputStream, public TMV_BsdSocketStream {
 public:
  explicit TMV_BsdSocketOutputStream(const TMV_Reference<TMV_BsdSocketFd>& record)
      : TMV_BsdSocketStream(record) {}

  // Sends what fits (at least one byte; WriteFully loops for the rest),
  // waiting for room within the write time-out when there is none. TMV_ERROR_INVALID_PARAMETERS
  // for null data; a request for 0 bytes succeeds with 0 bytes.
  // TMV_ERROR_CONNECTION_RESET once the peer has gone; TMV_ERROR_WOULD_BLOCK
  // with a write time-out of 0 and no room.
  TMV_Result Write(const void* data, uint32_t count, uint32_t* bytesWritten = nullptr) override;
  // TMV_ERROR_NOT_SUPPORTED.
  TMV_Result Seek(uint64_t offset) override;
  // Always 0 with success.
  TMV_Result Tell(uint64_t& offset) override;
  // Pushes out what the socket holds back to fill a segment; nothing to do
  // once the socket sends every write at once (TMV_Socket::SetNoDelay).
  TMV_Result Flush() override;
};
