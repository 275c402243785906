// A read buffer and line reading in front of another input stream. Every
// HTTP head, header block, chunk-size line and SSDP datagram is read through
// one. Heads are read buffered, so line reading costs one source read per
// buffer; bodies are read with the buffer size set to 0, so that they come
// first from what is still buffered and then straight from the source with
// no second copy.
//
// A source read that succeeds with no bytes (an empty datagram, say) breaks
// the read contract. It is reported as TMV_ERROR_INTERNAL by whatever read
// or line read asked for it; nothing is delivered, the buffer is left empty
// and the end-of-stream flag clear, so the next read asks the source again.
//
// One thread at a time: a buffered stream belongs to the one connection
// task or client call that reads it.
#pragma once

#include <cstdint>
#include <memory>

#include "runtime/streams/TMV_InputStream.h"
#include "runtime/text/TMV_String.h"

// The buffer size every reader of heads uses, and Peek's when unbuffered.
constexpr uint32_t TMV_BUFFERED_INPUT_STREAM_DEFAULT_BUFFER_SIZE = 4096;

class TMV_BufferedInputStream : public TMV_InputStream {
 public:
  // Shares the source handle. No storage is allocated until the first read.
  explicit TMV_BufferedInputStream(
      const TMV_InputStreamReference& source,
      uint32_t bufferSize = TMV_BUFFERED_INPUT_STREAM_DEFAULT_BUFFER_SIZE);

  // Buffered bytes first, without touching the source; with none buffered,
  // one refill (or, unbuffered, one source read straight into data).
  TMV_Result Read(void* data, uint32_t count, uint32_t* bytesRead = nullptr) override;
  // Forward inside the buffered bytes moves in the buffer; anything else
  // seeks the source, empties the buffer and forgets an end of stream.
  TMV_Result Seek(uint64_t offset) override;
  // The bytes handed out so far (line terminators and dropped CRs not
  // counted), from the last Seek's target on.
  TMV_Result Tell(uint64_t& offset) override;
  TMV_Result GetSize(uint64_t& size) override;
  // The source's available count plus the buffered bytes.
  TMV_Result GetAvailable(uint64_t& available) override;

  // Reads one line into line, which holds at most maxChars - 1 characters
  // and is left empty on failure. See the buffer form.
  virtual TMV_Result ReadLine(TMV_String& line, uint32_t maxChars, bool breakOnCr = false);

  // Reads one line into buffer: at most size - 1 characters and a NUL;
  // charsRead (may be null) reports the characters stored. LF ends a line;
  // CR is dropped wherever it stands, or with breakOnCr ends the line, and
  // an LF right after it is then dropped at the start of the next line. A
  // last line without terminator is a line; the end of the data with
  // nothing stored is TMV_ERROR_END_OF_STREAM. A longer line consumes and
  // drops the byte that does not fit and fails with
  // TMV_ERROR_NOT_ENOUGH_SPACE, leaving its rest for the next read; so does
  // a line with more than size dropped CRs.
  // TMV_ERROR_INVALID_PARAMETERS for a null buffer or size 0. Other source
  // failures are returned with what was stored before them reported.
  virtual TMV_Result ReadLine(char* buffer, uint32_t size, uint32_t* charsRead = nullptr,
                              bool breakOnCr = false);

  // The bytes read from the source and not yet handed out.
  uint32_t GetBufferedCount() const { return Unread(); }

  // The bytes the last line read took from the stream: its characters,
  // its terminator and the CRs it dropped.
  uint32_t GetLastLineBytes() const { return m_lastLineBytes; }
  // Whether the last line read dropped a CR that stood before one of its
  // characters rather than before its end. HTTP readers refuse such a line:
  // another reader may take that CR for a line break or a space, and so
  // read a different message from the same bytes.
  bool LastLineHadBareCr() const { return m_lastLineBareCr; }

  // Sets how much one refill asks for; 0 reads unbuffered. Buffered bytes
  // are kept. New storage is made only when storage exists and the size
  // grows or force is set; forcing a size below the buffered bytes keeps
  // them all.
  virtual TMV_Result SetBufferSize(uint32_t size, bool force = false);

  // Copies up to count buffered bytes without consuming them, first reading
  // more from the source (once) when fewer than count are buffered.
  virtual TMV_Result Peek(void* data, uint32_t count, uint32_t* bytesRead = nullptr);

  // Replaces the buffered bytes with one source read of the buffer size.
  // After the source has ended, TMV_ERROR_END_OF_STREAM without reading it;
  // TMV_ERROR_INVALID_STATE when unbuffered.
  virtual TMV_Result FillBuffer();

  // Frees the storage and its bytes.
  virtual TMV_Result ReleaseBuffer();

 private:
  // The read of Read without the pending-LF rule and without counting the
  // position.
  TMV_Result TakeBytes(uint8_t* data, uint32_t count, uint32_t& got);
  // The next byte for a line.
  TMV_Result NextLineByte(uint8_t& byte);
  // One source read, holding the source to the read contract: an end of
  // stream sets the flag, and success with nothing (or with more than
  // asked) is TMV_ERROR_INTERNAL.
  TMV_Result ReadSource(uint8_t* data, uint32_t count, uint32_t& got);
  void DropStorage();
  uint32_t Unread() const { return m_valid - m_offset; }

  TMV_InputStreamReference m_source;
  uint64_t m_position = 0;
  bool m_skipNewline = false;     // the last line ended with CR under breakOnCr
  uint32_t m_lastLineBytes = 0;   // taken by the last ReadLine
  bool m_lastLineBareCr = false;  // the last ReadLine dropped a CR inside the line
  bool m_endOfStream = false;     // the source reported its end; cleared by a source Seek
  std::unique_ptr<uint8_t[]> m_storage;
  uint32_t m_storageSize = 0;  // never below m_bufferSize while storage exists
  uint32_t m_offset = 0;       // next unread byte
  uint32_t m_valid = 0;        // bytes from the source; unread ones lie from m_offset
  uint32_t m_bufferSize;       // what one refill asks for; 0 unbuffered
};
