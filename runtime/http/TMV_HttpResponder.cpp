#include "runtime/http/TMV_HttpResponder.h"

#include <memory>

#include "runtime/http/TMV_HttpConstants.h"
#include "runtime/http/TMV_HttpFraming.h"
#include "runtime/http/TMV_HttpMessage.h"
#include "runtime/streams/TMV_MemoryStream.h"
#include "runtime/streams/TMV_StreamToStreamCopy.h"

namespace {

bool MethodTakesNoBody(const TMV_String& method) {
  return method == TMV_HTTP_METHOD_GET || method == TMV_HTTP_METHOD_HEAD ||
         method == TMV_HTTP_METHOD_TRACE;
}

}  // namespace

TMV_HttpResponder::TMV_HttpResponder(const TMV_DeadlineStreamReference& connection)
    : m_connection(connection),
      m_input(new TMV_BufferedInputStream(TMV_InputStreamReference(connection),
                                          TMV_HTTP_RESPONDER_BUFFER_SIZE)) {}

TMV_HttpResponder::TMV_HttpResponder(const TMV_InputStreamReference& input,
                                     const TMV_OutputStreamReference& output)
    : TMV_HttpResponder(TMV_DeadlineStreamReference(new TMV_DeadlineStream(input, output))) {}

TMV_Result TMV_HttpResponder::ParseRequest(TMV_HttpRequest*& request,
                                           const TMV_SocketAddress* localAddress) {
  request = nullptr;
  if (!m_framingIntact) return TMV_ERROR_INVALID_STATE;
  // The head is read through the buffer; the body unbuffered, so that it
  // comes from what is already buffered and then straight from the
  // connection.
  m_input->SetBufferSize(TMV_HTTP_RESPONDER_BUFFER_SIZE);
  TMV_HttpRequest* parsed = nullptr;
  TMV_Result result = TMV_HttpRequest::Parse(*m_input, localAddress, parsed);
  std::unique_ptr<TMV_HttpRequest> owned(parsed);
  if (TMV_Succeeded(result)) result = TMV_HttpCheckRequestHead(*owned);
  if (TMV_Failed(result)) {
    m_framingIntact = false;
    return result;
  }
  m_input->SetBufferSize(0);
  result = ReadBody(*owned);
  if (TMV_Failed(result)) {
    m_framingIntact = false;
    return result;
  }
  request = owned.release();
  return TMV_SUCCESS;
}

TMV_Result TMV_HttpResponder::ReadBody(TMV_HttpRequest& request) {
  const TMV_HttpHeaderList& headers = request.GetHeaders();
  TMV_HttpBodyFraming framing = TMV_HTTP_BODY_NONE;
  TMV_Result result = TMV_HttpGetRequestBodyFraming(request, framing);
  std::unique_ptr<TMV_HttpEntity> entity(new TMV_HttpEntity(headers));
  if (MethodTakesNoBody(request.GetMethod())) {
    // Such a request gets no entity. A body sent with it all the same is
    // left unread, so the connection cannot carry another request.
    bool declaresBody = TMV_Failed(result) || framing == TMV_HTTP_BODY_CHUNKED ||
                        (framing == TMV_HTTP_BODY_LENGTH && entity->GetContentLength() != 0);
    if (declaresBody) m_framingIntact = false;
    return TMV_SUCCESS;
  }
  if (TMV_Failed(result)) return result;

  TMV_Reference<TMV_MemoryStream> body(new TMV_MemoryStream());
  uint64_t received = 0;
  if (framing == TMV_HTTP_BODY_CHUNKED) {
    TMV_HttpChunkedInputStream chunked(m_input);
    // One byte past the limit tells a body that is too long from one that
    // is exactly the limit; the copy stops there, so no more is held.
    result = TMV_StreamToStreamCopy(chunked, *body, 0,
                                    uint64_t{TMV_HTTP_SERVER_MAX_REQUEST_BODY} + 1, &received);
    if (received > TMV_HTTP_SERVER_MAX_REQUEST_BODY) return TMV_ERROR_OUT_OF_RANGE;
    // With a byte count the copy reports the body's end as
    // TMV_ERROR_END_OF_STREAM; here that count is only a cap, and the end
    // after the last chunk is the normal end. A connection that ends early
    // is a framing failure of the decoder instead.
    if (result == TMV_ERROR_END_OF_STREAM && chunked.HasEnded()) result = TMV_SUCCESS;
    if (TMV_Failed(result)) return result;
    // The body is decoded now; codings applied before the chunks stay. A
    // text taken from a bounded head is always assigned.
    (void)entity->SetTransferEncoding(
        TMV_HttpWithoutLastCoding(TMV_HttpGetTransferCodings(headers)).GetChars());
    if (TMV_HttpHasConflictingFraming(headers)) {
      // A peer on the way may have framed this request by its length and
      // see the bytes after the last chunk as body, not as the next
      // request: answering them would answer a request nobody sent it. The
      // length goes, and the connection closes after the answer.
      (void)request.GetHeaders().RemoveHeader(TMV_HTTP_HEADER_CONTENT_LENGTH);  // it is there
      m_framingIntact = false;
    }
  } else if (framing == TMV_HTTP_BODY_LENGTH && entity->GetContentLength() != 0) {
    if (entity->GetContentLength() > TMV_HTTP_SERVER_MAX_REQUEST_BODY) {
      return TMV_ERROR_OUT_OF_RANGE;
    }
    result = TMV_StreamToStreamCopy(*m_input, *body, 0, entity->GetContentLength(), &received);
    if (TMV_Failed(result)) return result;
  }
  entity->SetInputStream(TMV_InputStreamReference(body));
  entity->SetContentLength(received);
  request.SetEntity(entity.release());
  return TMV_SUCCESS;
}

TMV_Result TMV_HttpResponder::SendResponseHeaders(TMV_HttpResponse& response, bool* keepAlive) {
  TMV_HttpHeaderList& headers = response.GetHeaders();
  TMV_Result result = TMV_SUCCESS;
  if (response.GetProtocol() == TMV_HTTP_PROTOCOL_1_0) {
    result = headers.SetHeader(TMV_HTTP_HEADER_CONNECTION, TMV_HTTP_TOKEN_CLOSE, false);
  }
  const TMV_HttpEntity* entity = response.GetEntity();
  if (TMV_Succeeded(result) && entity == nullptr) {
    result = headers.SetHeader(TMV_HTTP_HEADER_CONTENT_LENGTH, "0");
  } else if (TMV_Succeeded(result)) {
    result = TMV_HttpSetEntityHeaders(headers, *entity, TMV_HTTP_LENGTH_LAST);
    // Its end is the connection's end, and the client must know it.
    if (TMV_Succeeded(result) && TMV_HttpGetEntityFraming(*entity) == TMV_HTTP_BODY_TO_CLOSE) {
      result = headers.SetHeader(TMV_HTTP_HEADER_CONNECTION, TMV_HTTP_TOKEN_CLOSE);
    }
  }
  if (TMV_Succeeded(result) && keepAlive != nullptr) {
    // The server says "keep-alive" to no one, so only HTTP/1.1 keeps.
    if (*keepAlive) {
      *keepAlive = TMV_HttpIsVersion11(response.GetProtocol()) && TMV_HttpKeepAlive(response) &&
                   TMV_HttpDeclaresBodyEnd(headers);
    }
    if (!*keepAlive) {
      result = headers.SetHeader(TMV_HTTP_HEADER_CONNECTION, TMV_HTTP_TOKEN_CLOSE);
    }
  }
  if (TMV_Failed(result)) return result;
  return response.Emit(*m_connection);
}

TMV_Result TMV_HttpResponder::WaitForRequest(int32_t idleTimeoutMs) {
  // Silence is what an idle client rightly sends, so the whole wait is one
  // deadline rather than the I/O time-out of each read.
  m_connection->ExpiresAfterIdle(idleTimeoutMs);
  uint8_t byte = 0;
  uint32_t got = 0;
  TMV_Result result = m_input->Peek(&byte, 1, &got);
  m_connection->ExpiresNever();
  return result;
}

TMV_Result TMV_HttpResponder::DrainInput(int32_t timeoutMs) {
  m_connection->ExpiresAfterIdle(timeoutMs);
  std::unique_ptr<uint8_t[]> scratch(new uint8_t[TMV_HTTP_SERVER_LINGER_BUFFER_SIZE]);
  m_input->SetBufferSize(0);
  TMV_Result result = TMV_SUCCESS;
  while (TMV_Succeeded(result)) {
    uint32_t got = 0;
    result = m_input->Read(scratch.get(), TMV_HTTP_SERVER_LINGER_BUFFER_SIZE, &got);
  }
  m_connection->ExpiresNever();
  return result == TMV_ERROR_END_OF_STREAM ? TMV_SUCCESS : result;
}

bool TMV_HttpResponder::RequestAllowsKeepAlive(const TMV_HttpRequest& request) {
  // HTTP/1.0 clients are not kept: the server never answers "keep-alive".
  return TMV_HttpIsVersion11(request.GetProtocol()) && TMV_HttpKeepAlive(request);
}
