#include "runtime/http/TMV_HttpResponder.h"

#include <memory>

#include "runtime/http/TMV_HttpConstants.h"
#include "runtime/http/TMV_HttpMessage.h"
#include "runtime/streams/TMV_MemoryStream.h"
#include "runtime/streams/TMV_StreamToStreamCopy.h"
#include "runtime/system/TMV_Deadline.h"

namespace {

bool MethodTakesNoBody(const TMV_String& method) {
  return method == TMV_HTTP_METHOD_GET || method == TMV_HTTP_METHOD_HEAD ||
         method == TMV_HTTP_METHOD_TRACE;
}

}  // namespace

TMV_HttpResponder::TMV_HttpResponder(const TMV_InputStreamReference& input,
                                     const TMV_OutputStreamReference& output)
    : m_input(new TMV_BufferedInputStream(input, TMV_HTTP_RESPONDER_BUFFER_SIZE)),
      m_output(output) {}

TMV_Result TMV_HttpResponder::SetConfig(const TMV_HttpResponderConfig& config) {
  m_config = config;
  return TMV_SUCCESS;
}

TMV_Result TMV_HttpResponder::SetTimeout(int32_t ioTimeoutMs) {
  m_config.ioTimeoutMs = ioTimeoutMs;
  return TMV_SUCCESS;
}

TMV_Result TMV_HttpResponder::ParseRequest(TMV_HttpRequest*& request,
                                           const TMV_SocketAddress* localAddress) {
  request = nullptr;
  if (!m_framingIntact) return TMV_ERROR_INVALID_STATE;
  // The head is read through the buffer; the body unbuffered, so that it
  // comes from what is already buffered and then straight from the
  // connection.
  (void)m_input->SetBufferSize(TMV_HTTP_RESPONDER_BUFFER_SIZE);  // always 0
  TMV_HttpRequest* parsed = nullptr;
  TMV_Result result = TMV_HttpRequest::Parse(*m_input, localAddress, parsed);
  std::unique_ptr<TMV_HttpRequest> owned(parsed);
  if (TMV_Failed(result)) {
    m_framingIntact = false;
    return result;
  }
  (void)m_input->SetBufferSize(0);  // always 0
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
  bool declaresBody = headers.GetHeader(TMV_HTTP_HEADER_TRANSFER_ENCODING) != nullptr;
  if (!declaresBody) {
    const TMV_String* length = headers.GetHeaderValue(TMV_HTTP_HEADER_CONTENT_LENGTH);
    declaresBody = length != nullptr && *length != "0";
  }
  if (MethodTakesNoBody(request.GetMethod())) {
    // Such a request gets no entity. A body sent with it all the same is
    // left unread, so the connection cannot carry another request.
    if (declaresBody) m_framingIntact = false;
    return TMV_SUCCESS;
  }

  std::unique_ptr<TMV_HttpEntity> entity(new TMV_HttpEntity(headers));
  TMV_Reference<TMV_MemoryStream> body(new TMV_MemoryStream());
  uint64_t received = 0;
  if (!entity->GetTransferEncoding().IsEmpty()) {
    // A transfer coding that does not end in chunked leaves the body's end
    // unknown; such a request cannot be read.
    if (!entity->IsChunked()) return TMV_ERROR_INVALID_FORMAT;
    TMV_HttpChunkedInputStream chunked(m_input);
    // One byte past the limit tells a body that is too long from one that
    // is exactly the limit; the copy stops there, so no more is held.
    TMV_Result result = TMV_StreamToStreamCopy(
        chunked, *body, 0, uint64_t{TMV_HTTP_SERVER_MAX_REQUEST_BODY} + 1, &received);
    if (received > TMV_HTTP_SERVER_MAX_REQUEST_BODY) return TMV_ERROR_OUT_OF_RANGE;
    // With a byte count the copy reports the body's end as
    // TMV_ERROR_END_OF_STREAM; here that count is only a cap, and the end
    // after the last chunk is the normal end. A connection that ends early
    // is a framing failure of the decoder instead.
    if (result == TMV_ERROR_END_OF_STREAM && chunked.HasEnded()) result = TMV_SUCCESS;
    if (TMV_Failed(result)) return result;
    (void)entity->SetTransferEncoding("");  // clearing cannot fail
  } else if (entity->IsContentLengthKnown() && entity->GetContentLength() != 0) {
    if (entity->GetContentLength() > TMV_HTTP_SERVER_MAX_REQUEST_BODY) {
      return TMV_ERROR_OUT_OF_RANGE;
    }
    TMV_Result result =
        TMV_StreamToStreamCopy(*m_input, *body, 0, entity->GetContentLength(), &received);
    if (TMV_Failed(result)) return result;
  }
  (void)entity->SetInputStream(TMV_InputStreamReference(body));  // always 0
  entity->SetContentLength(received);
  (void)request.SetEntity(entity.release());  // always 0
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
    if (!entity->GetContentType().IsEmpty()) {
      result = headers.SetHeader(TMV_HTTP_HEADER_CONTENT_TYPE, entity->GetContentType().GetChars());
    }
    if (TMV_Succeeded(result) && !entity->GetContentEncoding().IsEmpty()) {
      result = headers.SetHeader(TMV_HTTP_HEADER_CONTENT_ENCODING,
                                 entity->GetContentEncoding().GetChars());
    }
    if (TMV_Succeeded(result) && !entity->GetTransferEncoding().IsEmpty()) {
      result = headers.SetHeader(TMV_HTTP_HEADER_TRANSFER_ENCODING,
                                 entity->GetTransferEncoding().GetChars());
    }
    // A chunked body carries its own end; a length beside it would be
    // ignored by some peers and believed by others.
    bool chunked = entity->IsChunked();
    if (TMV_Succeeded(result) && entity->IsContentLengthKnown() && !chunked) {
      result =
          headers.SetHeader(TMV_HTTP_HEADER_CONTENT_LENGTH,
                            TMV_String::FromUnsignedInteger(entity->GetContentLength()).GetChars());
    } else if (TMV_Succeeded(result) && !chunked) {
      result = headers.SetHeader(TMV_HTTP_HEADER_CONNECTION, TMV_HTTP_TOKEN_CLOSE);
    }
  }
  if (TMV_Succeeded(result) && keepAlive != nullptr) {
    if (*keepAlive) {
      const TMV_String* coding = headers.GetHeaderValue(TMV_HTTP_HEADER_TRANSFER_ENCODING);
      bool bodyEndKnown = headers.GetHeader(TMV_HTTP_HEADER_CONTENT_LENGTH) != nullptr ||
                          (coding != nullptr &&
                           TMV_HttpTokenListEndsWith(coding->GetChars(), TMV_HTTP_TOKEN_CHUNKED));
      *keepAlive = response.GetProtocol().Compare(TMV_HTTP_PROTOCOL_1_1, true) == 0 &&
                   !headers.HasToken(TMV_HTTP_HEADER_CONNECTION, TMV_HTTP_TOKEN_CLOSE) &&
                   bodyEndKnown;
    }
    if (!*keepAlive) {
      result = headers.SetHeader(TMV_HTTP_HEADER_CONNECTION, TMV_HTTP_TOKEN_CLOSE);
    }
  }
  if (TMV_Failed(result)) return result;
  return response.Emit(*m_output);
}

TMV_Result TMV_HttpResponder::WaitForRequest() {
  uint8_t byte = 0;
  uint32_t got = 0;
  return m_input->Peek(&byte, 1, &got);
}

TMV_Result TMV_HttpResponder::DrainInput(int32_t timeoutMs) {
  TMV_Deadline deadline = TMV_Deadline::AfterMilliseconds(timeoutMs);
  std::unique_ptr<uint8_t[]> scratch(new uint8_t[TMV_HTTP_SERVER_LINGER_BUFFER_SIZE]);
  (void)m_input->SetBufferSize(0);  // always 0
  TMV_Result result = TMV_SUCCESS;
  while (TMV_Succeeded(result) && !deadline.HasPassed()) {
    uint32_t got = 0;
    result = m_input->Read(scratch.get(), TMV_HTTP_SERVER_LINGER_BUFFER_SIZE, &got);
  }
  return result == TMV_ERROR_END_OF_STREAM ? TMV_SUCCESS : result;
}

bool TMV_HttpResponder::RequestAllowsKeepAlive(const TMV_HttpRequest& request) {
  return request.GetProtocol().Compare(TMV_HTTP_PROTOCOL_1_1, true) == 0 &&
         !request.GetHeaders().HasToken(TMV_HTTP_HEADER_CONNECTION, TMV_HTTP_TOKEN_CLOSE);
}
