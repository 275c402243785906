// The chunked transfer coding of HTTP/1.1: a decoder over the buffered
// stream of a connection, and an encoder over any output stream.
// One thread at a time: a coded stream belongs to the one exchange that
// owns its connection.
#pragma once

#include <cstdint>
#include <memory>

#include "runtime/TMV_Result.h"
#include "runtime/http/TMV_HttpHeadReader.h"
#include "runtime/streams/TMV_BufferedInputStream.h"
#include "runtime/streams/TMV_InputStream.h"
#include "runtime/streams/TMV_OutputStream.h"
#include "runtime/text/TMV_Reference.h"

typedef TMV_Reference<TMV_BufferedInputStream> TMV_BufferedInputStreamReference;

// Delivers the data of a chunked body. Chunk data is copied straight from
// the connection into the caller's memory: while a chunk is open the source
// reads unbuffered, and only the size lines and the trailer go through its
// buffer.
//
// A chunk-size line holds one to eight significant hexadecimal digits (a
// chunk is below 4 GiB), then the end of the line, or a space, tab or ";"
// after which chunk extensions are ignored. The trailer after the last
// chunk is read and dropped, up to TMV_HTTP_MAX_HEADER_LINES lines.
// Malformed framing, and the end of the source before the last chunk and
// its trailer, are TMV_ERROR_INVALID_FORMAT; a failure that loses the
// framing stays the answer of every later Read, since no byte after it is
// known to be body.
class TMV_HttpChunkedInputStream : public TMV_InputStream {
 public:
  // Shares the handle with the owner of the connection.
  explicit TMV_HttpChunkedInputStream(const TMV_BufferedInputStreamReference& source)
      : m_source(source) {}

  // Delivers bytes of the current chunk, reading the next size line first
  // when no chunk is open. After the last chunk and its trailer every Read
  // is TMV_ERROR_END_OF_STREAM. When a chunk's last byte is delivered, the
  // CR LF after it is read at once; should that fail, the Read fails with 0
  // bytes reported although the chunk's last bytes were copied.
  TMV_Result Read(void* data, uint32_t count, uint32_t* bytesRead = nullptr) override;
  // TMV_ERROR_NOT_SUPPORTED.
  TMV_Result Seek(uint64_t offset) override;
  // 0 and TMV_ERROR_NOT_SUPPORTED: the decoded position is not kept.
  TMV_Result Tell(uint64_t& offset) override;
  // The source's answers: coded bytes, framing included.
  TMV_Result GetSize(uint64_t& size) override;
  TMV_Result GetAvailable(uint64_t& available) override;

  // Whether the last chunk and its trailer have been read: the body ended
  // where its sender said, rather than with the connection.
  bool HasEnded() const { return m_ended; }
  // The bytes left in the open chunk (0 between chunks).
  uint32_t GetChunkBytesLeft() const { return m_left; }

  // Reads a size line's value: the digits up to the first space, tab or
  // ";" or the end. TMV_ERROR_INVALID_FORMAT for an empty line, a line
  // without a digit before its terminator, a character other than a digit
  // before it, or more than TMV_HTTP_MAX_CHUNK_SIZE_DIGITS significant
  // digits.
  static TMV_Result ParseChunkSize(const char* line, uint32_t length, uint32_t& size);

 private:
  // Reads the next size line; opens the chunk, or reads the trailer and
  // ends the body.
  TMV_Result StartChunk();
  // Reads the CR LF that closes a chunk.
  TMV_Result EndChunk();
  // Records a failure that lost the framing and returns it, an end of the
  // source turned into TMV_ERROR_INVALID_FORMAT.
  TMV_Result Break(TMV_Result result);

  TMV_BufferedInputStreamReference m_source;
  // Reads size lines and the trailer from *m_source; made at the first one.
  std::unique_ptr<TMV_HttpHeadReader> m_reader;
  uint32_t m_left = 0;                // bytes left in the open chunk; 0: a size line is due
  bool m_ended = false;               // the last chunk and its trailer have been read
  TMV_Result m_broken = TMV_SUCCESS;  // the framing failure every later Read repeats
};

// Writes each Write as one chunk: its size line in upper-case hexadecimal,
// the bytes, CR LF. Nothing is buffered. The body ends with the last chunk
// "0" CR LF CR LF, written by Finish or, at the latest, by the destructor
// (unless abandoned); the owner destroys the encoder before it writes
// anything else on the connection.
class TMV_HttpChunkedOutputStream : public TMV_OutputStream {
 public:
  // The target is not owned and outlives the encoder.
  explicit TMV_HttpChunkedOutputStream(TMV_OutputStream& target) : m_target(target) {}
  // Writes the last chunk unless Finish has; the result of that write is
  // lost here, so an owner that must know it calls Finish.
  ~TMV_HttpChunkedOutputStream() override;

  // Count 0 writes nothing. The first failure of the target is returned
  // with bytesWritten 0. TMV_ERROR_INVALID_STATE after Finish.
  TMV_Result Write(const void* data, uint32_t count, uint32_t* bytesWritten = nullptr) override;
  // TMV_ERROR_NOT_SUPPORTED.
  TMV_Result Seek(uint64_t offset) override;
  // The target's.
  TMV_Result Tell(uint64_t& offset) override;
  TMV_Result Flush() override;

  // Writes the last chunk (no trailer) once and returns the result; later
  // calls return 0 and write nothing.
  TMV_Result Finish();
  // Ends the encoder without the last chunk, after the body failed: a last
  // chunk would tell the peer that the cut-off body was whole. The owner
  // then closes the connection.
  void Abandon() { m_finished = true; }

 private:
  TMV_OutputStream& m_target;  // not owned
  bool m_finished = false;
};
