#include "runtime/http/TMV_HttpEntityBodyInputStream.h"

TMV_HttpEntityBodyInputStream::TMV_HttpEntityBodyInputStream(
    const TMV_BufferedInputStreamReference& source, uint64_t size, bool sizeKnown, bool chunked,
    TMV_HttpClient::Connection* connection, bool keepConnection)
    : m_size(size),
      m_sizeKnown(sizeKnown),
      m_chunked(chunked),
      m_connection(connection),
      m_keepConnection(keepConnection),
      m_buffered(source) {
  // A body without length or chunks ends only with the connection, which
  // then has nothing left to give.
  if (!chunked && !sizeKnown) m_keepConnection = false;
  if (!chunked && sizeKnown && size == 0) {
    OnFullyRead();
    return;
  }
  if (chunked) {
    TMV_Reference<TMV_HttpChunkedInputStream> decoder(new TMV_HttpChunkedInputStream(source));
    m_decoder = decoder.AsPointer();
    m_source = decoder;
  } else {
    m_source = source;
  }
}

TMV_HttpEntityBodyInputStream::~TMV_HttpEntityBodyInputStream() {
  delete m_connection;
  m_connection = nullptr;
  m_decoder = nullptr;
  m_source.Release();
  m_buffered.Release();
}

TMV_Result TMV_HttpEntityBodyInputStream::Read(void* data, uint32_t count, uint32_t* bytesRead) {
  if (bytesRead != nullptr) *bytesRead = 0;
  if (m_source.IsNull()) return TMV_ERROR_END_OF_STREAM;
  if (count == 0) return TMV_SUCCESS;
  bool bounded = !m_chunked && m_sizeKnown;
  if (bounded) {
    uint64_t left = m_size - m_position;
    if (left == 0) return TMV_ERROR_END_OF_STREAM;
    if (count > left) count = static_cast<uint32_t>(left);
  }

  uint32_t got = 0;
  TMV_Result result = m_source->Read(data, count, &got);
  if (TMV_Succeeded(result)) {
    if (got > count) {
      Abandon();
      return TMV_ERROR_INTERNAL;
    }
    m_position += got;
    if (bytesRead != nullptr) *bytesRead = got;
    if (bounded && m_position >= m_size) OnFullyRead();
    return TMV_SUCCESS;
  }
  if (result == TMV_ERROR_END_OF_STREAM) {
    // A body without length or chunks ends with the connection; any other
    // body that meets the end of its source was cut short.
    bool complete = m_chunked ? (m_decoder != nullptr && m_decoder->HasEnded()) : !bounded;
    if (complete) {
      OnFullyRead();
      return TMV_ERROR_END_OF_STREAM;
    }
    Abandon();
    return TMV_ERROR_INVALID_FORMAT;
  }
  // After a failed read the connection's position in the exchange is
  // unknown, so it can never serve another request.
  m_keepConnection = false;
  if (result == TMV_ERROR_INVALID_FORMAT) Abandon();
  return result;
}

TMV_Result TMV_HttpEntityBodyInputStream::Seek(uint64_t) { return TMV_ERROR_NOT_SUPPORTED; }

TMV_Result TMV_HttpEntityBodyInputStream::Tell(uint64_t& offset) {
  offset = m_position;
  return TMV_SUCCESS;
}

TMV_Result TMV_HttpEntityBodyInputStream::GetSize(uint64_t& size) {
  size = m_size;
  return TMV_SUCCESS;
}

TMV_Result TMV_HttpEntityBodyInputStream::GetAvailable(uint64_t& available) {
  available = 0;
  if (m_source.IsNull()) return TMV_SUCCESS;
  // A body that came with its head is all buffered already: the answer
  // needs no look at the connection, which would cost a system call.
  bool bounded = !m_chunked && m_sizeKnown;
  if (bounded && !m_buffered.IsNull() && m_buffered->GetBufferedCount() >= m_size - m_position) {
    available = m_size - m_position;
    return TMV_SUCCESS;
  }
  uint64_t count = 0;
  TMV_Result result = m_source->GetAvailable(count);
  if (TMV_Failed(result)) return result;
  if (bounded && count > m_size - m_position) count = m_size - m_position;
  available = count;
  return TMV_SUCCESS;
}

TMV_Result TMV_HttpEntityBodyInputStream::OnFullyRead() {
  m_decoder = nullptr;
  m_source.Release();
  bool reuse = m_connection != nullptr && m_keepConnection;
  if (reuse && !m_buffered.IsNull()) {
    // Bytes after the body's end (a peer that sent more than it announced),
    // or a close already seen, make the connection unfit for the next
    // exchange: its response would be read from the wrong place.
    uint64_t pending = 0;
    reuse = TMV_Succeeded(m_buffered->GetAvailable(pending)) && pending == 0;
  }
  m_buffered.Release();
  TMV_HttpClient::Connection* connection = m_connection;
  if (connection == nullptr) return TMV_SUCCESS;
  if (reuse) {
    m_connection = nullptr;
    return connection->Recycle();
  }
  // Kept until destruction, which closes it.
  return TMV_SUCCESS;
}

void TMV_HttpEntityBodyInputStream::Abandon() {
  m_keepConnection = false;
  m_decoder = nullptr;
  m_source.Release();
  m_buffered.Release();
  delete m_connection;
  m_connection = nullptr;
}
