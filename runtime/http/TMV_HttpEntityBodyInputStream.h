// The stream through which the body of a received response is read, straight
// from the connection. It knows where the body ends (its length, the last
// chunk, or the close of the connection) and decides the connection's fate:
// a body read to its end on a kept-alive connection hands the connection back
// to the pool; a body abandoned, cut short or failed closes it.
// One reader thread at a time; the handle that holds the stream is
// thread-safe, so the last release may come from another thread.
#pragma once

#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/http/TMV_HttpChunkedStreams.h"
#include "runtime/http/TMV_HttpClient.h"
#include "runtime/streams/TMV_InputStream.h"

class TMV_HttpEntityBodyInputStream : public TMV_InputStream {
 public:
  // The connection (may be null) is owned from here on. A body of known
  // length 0 is complete at once: the connection is handed back before
  // anything is read. A chunked body is decoded; its length, if given, is
  // not used.
  TMV_HttpEntityBodyInputStream(const TMV_BufferedInputStreamReference& source, uint64_t size,
                                bool sizeKnown, bool chunked,
                                TMV_HttpClient::Connection* connection, bool keepConnection);
  // Deletes a connection still held: a body not read to its end leaves
  // unread bytes on the connection, which can then serve nothing else.
  ~TMV_HttpEntityBodyInputStream() override;

  TMV_HttpEntityBodyInputStream(const TMV_HttpEntityBodyInputStream&) = delete;
  TMV_HttpEntityBodyInputStream& operator=(const TMV_HttpEntityBodyInputStream&) = delete;

  // Reads body bytes, never past the known length. At the body's end,
  // OnFullyRead runs and the result is TMV_ERROR_END_OF_STREAM. A body that
  // ends before its length or its last chunk is TMV_ERROR_INVALID_FORMAT,
  // and its connection is closed at once. After any other failure (a
  // time-out, a reset) the connection is never reused.
  TMV_Result Read(void* data, uint32_t count, uint32_t* bytesRead = nullptr) override;
  // TMV_ERROR_NOT_SUPPORTED.
  TMV_Result Seek(uint64_t offset) override;
  // The bytes delivered so far.
  TMV_Result Tell(uint64_t& offset) override;
  // The announced length as stored (0 when unknown).
  TMV_Result GetSize(uint64_t& size) override;
  // The source's count, no more than the bytes left of a known length.
  TMV_Result GetAvailable(uint64_t& available) override;

  // The body has been read to its end: releases the source and hands a
  // kept-alive connection back to the pool, unless bytes are already
  // waiting on it after the body. Runs once.
  virtual TMV_Result OnFullyRead();

  bool IsSizeKnown() const { return m_sizeKnown; }
  bool IsChunked() const { return m_chunked; }
  // Whether the stream still holds its connection.
  bool HoldsConnection() const { return m_connection != nullptr; }

 private:
  // Closes the connection for good and drops the source.
  void Abandon();

  uint64_t m_size;
  bool m_sizeKnown;
  bool m_chunked;
  TMV_HttpClient::Connection* m_connection;  // owned until recycled; may be null
  bool m_keepConnection;
  uint64_t m_position = 0;
  TMV_BufferedInputStreamReference m_buffered;      // the connection's; null once done
  TMV_InputStreamReference m_source;                // m_buffered or the decoder over it
  TMV_HttpChunkedInputStream* m_decoder = nullptr;  // held by m_source when chunked
};
