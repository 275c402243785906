/*
 * Fills an entity's metadata from parsed headers, attaches its body stream and reads that body
 * into a buffer under a byte limit. The pointer and text overloads of SetInputStream end in the
 * byte overload, which copies into a memory stream and marks the length known. Load uses that
 * known or unknown length to choose between reading exactly that many bytes and reading to the
 * stream's end, followed by a one-byte probe.
 */
#include "runtime/http/TMV_HttpEntity.h"

#include "runtime/http/TMV_HttpConstants.h"
#include "runtime/http/TMV_HttpHeaderList.h"
#include "runtime/streams/TMV_DataBuffer.h"
#include "runtime/streams/TMV_MemoryStream.h"
#include "runtime/text/TMV_NumberText.h"

TMV_HttpEntity::TMV_HttpEntity(const TMV_HttpHeaderList& headers) {
  const TMV_String* length = headers.GetHeaderValue(TMV_HTTP_HEADER_CONTENT_LENGTH);
  if (length != nullptr) {
    uint64_t value = 0;
    // A value that does not parse counts as a known length of 0; a parsed
    // head has had its lengths checked before an entity is made from it.
    if (TMV_Failed(TMV_ParseInteger64U(length->GetChars(), value, true))) value = 0;
    SetContentLength(value);
  }
  const TMV_String* text = headers.GetHeaderValue(TMV_HTTP_HEADER_CONTENT_TYPE);
  if (text != nullptr) m_contentType = *text;
  text = headers.GetHeaderValue(TMV_HTTP_HEADER_CONTENT_ENCODING);
  if (text != nullptr) m_contentEncoding = *text;
  text = headers.GetHeaderValue(TMV_HTTP_HEADER_TRANSFER_ENCODING);
  if (text != nullptr) m_transferEncoding = *text;
}

TMV_Result TMV_HttpEntity::SetInputStream(const TMV_InputStreamReference& stream,
                                          bool updateLength) {
  m_stream = stream;
  if (updateLength && !m_stream.IsNull()) {
    uint64_t size = 0;
    // When the stream cannot report its size, the length and its known flag stay as they were.
    if (TMV_Succeeded(m_stream->GetSize(size))) SetContentLength(size);
  }
  return TMV_SUCCESS;
}

TMV_Result TMV_HttpEntity::SetInputStream(const void* data, uint32_t size) {
  if (data == nullptr && size != 0) return TMV_ERROR_INVALID_PARAMETERS;
  // A count of 0 makes an empty memory stream, so null data is accepted then.
  TMV_Reference<TMV_MemoryStream> stream(size != 0 ? new TMV_MemoryStream(data, size)
                                                   : new TMV_MemoryStream());
  m_stream = stream;
  SetContentLength(size);
  return TMV_SUCCESS;
}

TMV_Result TMV_HttpEntity::SetInputStream(const char* text) {
  if (text == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  // The temporary string supplies the length, so the characters end at the first NUL.
  return SetInputStream(TMV_String(text));
}

TMV_Result TMV_HttpEntity::SetInputStream(const TMV_String& text) {
  return SetInputStream(static_cast<const void*>(text.GetChars()), text.GetLength());
}

TMV_Result TMV_HttpEntity::GetInputStream(TMV_InputStreamReference& stream) const {
  // Released first, so that on failure the caller's handle is null rather than still holding what
  // it had.
  stream.Release();
  if (m_stream.IsNull()) return TMV_FAILURE;
  stream = m_stream;
  return TMV_SUCCESS;
}

bool TMV_HttpEntity::IsChunked() const {
  return TMV_HttpTokenListEndsWith(m_transferEncoding.GetChars(), TMV_HTTP_TOKEN_CHUNKED);
}

TMV_Result TMV_HttpEntity::Load(TMV_DataBuffer& buffer, uint32_t maxBytes) {
  if (m_stream.IsNull()) return TMV_ERROR_INVALID_STATE;
  if (maxBytes > TMV_INPUT_STREAM_LOAD_MAX_SIZE) return TMV_ERROR_INVALID_PARAMETERS;
  // Emptied before any check that can return, so the buffer never keeps bytes from an earlier
  // load.
  TMV_Result result = buffer.SetDataSize(0);
  if (TMV_Failed(result)) return result;
  if (m_contentLengthKnown) {
    // For example, a known length of 2 MiB against the default 1 MiB limit fails here without
    // reading.
    if (m_contentLength > maxBytes) return TMV_ERROR_OUT_OF_RANGE;
    if (m_contentLength == 0) return TMV_SUCCESS;
    return m_stream->Load(buffer, static_cast<uint32_t>(m_contentLength));
  }
  // A maxBytes of 0 skips the Load, so only the probe runs: an empty body succeeds and any byte is
  // out of range.
  if (maxBytes != 0) {
    result = m_stream->Load(buffer, maxBytes);
    // Fewer bytes than the limit means the stream ended.
    if (TMV_Failed(result) || buffer.GetDataSize() < maxBytes) return result;
  }
  // At the limit: one more byte tells a body that is exactly that long from
  // a longer one, without growing the buffer for it.
  uint8_t extra = 0;
  uint32_t got = 0;
  result = m_stream->Read(&extra, 1, &got);
  // The stream ended right at the limit: with a 1 MiB limit and a 1 MiB body, Load filled the
  // buffer and this probe succeeds.
  if (result == TMV_ERROR_END_OF_STREAM) return TMV_SUCCESS;
  if (TMV_Failed(result)) return result;
  return TMV_ERROR_OUT_OF_RANGE;
}
