// The body of an HTTP message and what its headers say about it: the stream
// that delivers it, its length (when known), its content type, content
// encoding and transfer encoding.
// Not guarded: an entity belongs to one thread at a time. Its stream handle
// is thread-safe, so the stream may be released from another thread.
#pragma once

#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/http/TMV_HttpConstants.h"
#include "runtime/streams/TMV_InputStream.h"
#include "runtime/text/TMV_String.h"

class TMV_DataBuffer;
class TMV_HttpHeaderList;

class TMV_HttpEntity {
 public:
  // No stream, length 0 and not known, empty texts.
  TMV_HttpEntity() = default;
  // Filled from the first header of each name (letter case ignored):
  // "Content-Length" marks the length known and gives its value (leading
  // blanks skipped, digits up to the first other character; 0 when there
  // are none); "Content-Type", "Content-Encoding" and "Transfer-Encoding"
  // are copied. No stream.
  explicit TMV_HttpEntity(const TMV_HttpHeaderList& headers);
  virtual ~TMV_HttpEntity() = default;

  TMV_HttpEntity(const TMV_HttpEntity&) = delete;
  TMV_HttpEntity& operator=(const TMV_HttpEntity&) = delete;

  // Shares the handle. With updateLength and a stream whose size can be
  // asked, the length becomes that size and is known. Always 0.
  TMV_Result SetInputStream(const TMV_InputStreamReference& stream, bool updateLength = false);
  // A memory stream holding a copy of the bytes; the length is their count,
  // known. Null data with a count is TMV_ERROR_INVALID_PARAMETERS.
  TMV_Result SetInputStream(const void* data, uint32_t size);
  // The text's characters without its NUL; TMV_ERROR_INVALID_PARAMETERS
  // and no change for a null text.
  TMV_Result SetInputStream(const char* text);
  // An empty string gives an empty stream of known length 0.
  TMV_Result SetInputStream(const TMV_String& text);
  // Releases what the handle held, then shares the entity's stream: 0, or
  // TMV_FAILURE when the entity has none.
  TMV_Result GetInputStream(TMV_InputStreamReference& stream) const;
  bool HasInputStream() const { return !m_stream.IsNull(); }

  // Sets the length and marks it known.
  void SetContentLength(uint64_t length) {
    m_contentLength = length;
    m_contentLengthKnown = true;
  }
  // Length 0 and not known: for a body whose stated length does not frame
  // it (chunks or the close of the connection do).
  void ForgetContentLength() {
    m_contentLength = 0;
    m_contentLengthKnown = false;
  }
  uint64_t GetContentLength() const { return m_contentLength; }
  bool IsContentLengthKnown() const { return m_contentLengthKnown; }

  TMV_Result SetContentType(const char* type) { return m_contentType.Assign(type); }
  TMV_Result SetContentEncoding(const char* encoding) { return m_contentEncoding.Assign(encoding); }
  TMV_Result SetTransferEncoding(const char* encoding) {
    return m_transferEncoding.Assign(encoding);
  }
  const TMV_String& GetContentType() const { return m_contentType; }
  const TMV_String& GetContentEncoding() const { return m_contentEncoding; }
  const TMV_String& GetTransferEncoding() const { return m_transferEncoding; }
  // Whether the transfer encoding ends in "chunked" (letter case ignored).
  bool IsChunked() const;

  // Reads the whole body into the buffer, at most maxBytes of it; the
  // buffer never grows past them. A known length is what is read (the
  // stream may go on with the next message); one above maxBytes is
  // TMV_ERROR_OUT_OF_RANGE before any byte is read. A body of unknown length
  // is read to its end; one longer than maxBytes is TMV_ERROR_OUT_OF_RANGE,
  // with its first maxBytes left in the buffer. TMV_ERROR_INVALID_STATE
  // without a stream; TMV_ERROR_INVALID_PARAMETERS for a maxBytes above
  // TMV_INPUT_STREAM_LOAD_MAX_SIZE; read failures as they came.
  TMV_Result Load(TMV_DataBuffer& buffer, uint32_t maxBytes = TMV_HTTP_ENTITY_LOAD_DEFAULT_LIMIT);

 private:
  TMV_InputStreamReference m_stream;  // thread-safe handle; null without body stream
  uint64_t m_contentLength = 0;
  TMV_String m_contentType;
  TMV_String m_contentEncoding;
  TMV_String m_transferEncoding;
  bool m_contentLengthKnown = false;
};
