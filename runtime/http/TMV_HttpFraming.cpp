/*
 * Decides, from a message head alone, whether a connection carries another message and where a
 * body ends. Every Transfer-Encoding header is joined into one comma list, and that list is tested
 * for "chunked" as its last element. Request and response framing both check the codings before
 * Content-Length, and responses fall back to the close of the connection.
 * TMV_HttpResponseKeepsConnection combines the keep-alive, framing and conflict tests, while
 * TMV_HttpSetEntityHeaders writes headers that match TMV_HttpGetEntityFraming.
 */
#include "runtime/http/TMV_HttpFraming.h"

#include <cstring>

#include "runtime/http/TMV_HttpConstants.h"
#include "runtime/http/TMV_HttpEntity.h"
#include "runtime/http/TMV_HttpHeaderList.h"
#include "runtime/http/TMV_HttpMessage.h"

namespace {

// Only the last element counts: "gzip, chunked" is true, but "chunked, gzip" is false.
bool EndsInChunked(const TMV_String& codings) {
  return TMV_HttpTokenListEndsWith(codings.GetChars(), TMV_HTTP_TOKEN_CHUNKED);
}

bool HasHeader(const TMV_HttpHeaderList& headers, const char* name) {
  return headers.GetHeader(name) != nullptr;
}

// A character of a token, the form of every header name.
bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the terminating NUL, so without the first test a '\0' byte would pass as a
  // token character.
  return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool IsToken(const TMV_String& text) {
  // An empty name is refused, the same as one holding a blank or other non-token byte.
  if (text.IsEmpty()) return false;
  for (uint32_t i = 0; i < text.GetLength(); ++i) {
    if (!IsTokenChar(text.GetChars()[i])) return false;
  }
  return true;
}

}  // namespace

bool TMV_HttpIsVersion11(const TMV_String& protocol) {
  return protocol.Compare(TMV_HTTP_PROTOCOL_1_1, true) == 0;
}

bool TMV_HttpKeepAlive(const TMV_HttpMessage& message) {
  const TMV_HttpHeaderList& headers = message.GetHeaders();
  // "close" wins over both the version and "keep-alive": an HTTP/1.1 message with "Connection:
  // keep-alive, close" is not kept.
  if (headers.HasToken(TMV_HTTP_HEADER_CONNECTION, TMV_HTTP_TOKEN_CLOSE)) return false;
  return TMV_HttpIsVersion11(message.GetProtocol()) ||
         headers.HasToken(TMV_HTTP_HEADER_CONNECTION, TMV_HTTP_TOKEN_KEEP_ALIVE);
}

bool TMV_HttpKeepAliveStrict(const TMV_HttpMessage& message) {
  // Only the exact text "HTTP/1.0" is refused here; any other protocol text falls through to the
  // Connection test.
  if (message.GetProtocol().Compare(TMV_HTTP_PROTOCOL_1_0, true) == 0) return false;
  // Only the first Connection header is read, and its whole value is compared, so "keep-alive,
  // upgrade" gives false.
  const TMV_String* connection = message.GetHeaders().GetHeaderValue(TMV_HTTP_HEADER_CONNECTION);
  if (connection == nullptr) return true;
  return connection->Compare(TMV_HTTP_TOKEN_KEEP_ALIVE, true) == 0;
}

TMV_String TMV_HttpGetTransferCodings(const TMV_HttpHeaderList& headers) {
  TMV_String codings;
  for (const TMV_HttpHeader* header : headers.GetHeaders()) {
    if (header->GetName().Compare(TMV_HTTP_HEADER_TRANSFER_ENCODING, true) != 0) continue;
    // Empty values are skipped so the list has no empty elements; headers "gzip" and "chunked"
    // give "gzip, chunked".
    if (header->GetValue().IsEmpty()) continue;
    // The values come from a bounded head, far below the length at which
    // an append could fail.
    if (!codings.IsEmpty()) (void)codings.Append(", ", 2);
    (void)codings.Append(header->GetValue());
  }
  return codings;
}

TMV_String TMV_HttpWithoutLastCoding(const TMV_String& codings) {
  // With "gzip, chunked" the comma is at 4, so the result is "gzip"; a single coding with no comma
  // gives an empty string.
  int32_t comma = codings.ReverseFind(',');
  if (comma < 0) return TMV_String();
  TMV_String rest = codings.SubString(0, static_cast<size_t>(comma));
  rest.Trim(" \t");
  return rest;
}

bool TMV_HttpHasConflictingFraming(const TMV_HttpHeaderList& headers) {
  return HasHeader(headers, TMV_HTTP_HEADER_CONTENT_LENGTH) &&
         HasHeader(headers, TMV_HTTP_HEADER_TRANSFER_ENCODING);
}

TMV_Result TMV_HttpCheckRequestHead(const TMV_HttpRequest& request) {
  // The loop returns at the first non-token name, before the Host count matters.
  int32_t hosts = 0;
  for (const TMV_HttpHeader* header : request.GetHeaders().GetHeaders()) {
    if (!IsToken(header->GetName())) return TMV_ERROR_HTTP_INVALID_HEAD;
    if (header->GetName().Compare(TMV_HTTP_HEADER_HOST, true) == 0) ++hosts;
  }
  if (hosts > 1) return TMV_ERROR_HTTP_INVALID_HEAD;
  // Only HTTP/1.1 requires a Host; an HTTP/1.0 request without one passes.
  if (hosts == 0 && TMV_HttpIsVersion11(request.GetProtocol())) return TMV_ERROR_HTTP_INVALID_HEAD;
  return TMV_SUCCESS;
}

TMV_Result TMV_HttpGetRequestBodyFraming(const TMV_HttpRequest& request,
                                         TMV_HttpBodyFraming& framing) {
  framing = TMV_HTTP_BODY_NONE;
  const TMV_HttpHeaderList& headers = request.GetHeaders();
  // The presence of the header is enough to reach this branch: an empty Transfer-Encoding joins to
  // "" and is refused, because it does not end in chunked.
  if (HasHeader(headers, TMV_HTTP_HEADER_TRANSFER_ENCODING)) {
    // A request cannot end with the connection, since the answer must come
    // back over it: without chunks last its end is unknowable.
    if (!EndsInChunked(TMV_HttpGetTransferCodings(headers))) return TMV_ERROR_INVALID_FORMAT;
    framing = TMV_HTTP_BODY_CHUNKED;
  } else if (HasHeader(headers, TMV_HTTP_HEADER_CONTENT_LENGTH)) {
    framing = TMV_HTTP_BODY_LENGTH;
  }
  return TMV_SUCCESS;
}

TMV_HttpBodyFraming TMV_HttpGetResponseBodyFraming(const TMV_HttpResponse& response,
                                                   bool answersHead) {
  int32_t status = response.GetStatusCode();
  // The status and HEAD checks come first, so they override any declared length or coding.
  if (answersHead || (status >= 100 && status <= 199) || status == TMV_HTTP_STATUS_NO_CONTENT ||
      status == TMV_HTTP_STATUS_NOT_MODIFIED) {
    return TMV_HTTP_BODY_NONE;
  }
  const TMV_HttpHeaderList& headers = response.GetHeaders();
  if (HasHeader(headers, TMV_HTTP_HEADER_TRANSFER_ENCODING)) {
    // Other codings than chunked last leave only the close to end the body.
    return EndsInChunked(TMV_HttpGetTransferCodings(headers)) ? TMV_HTTP_BODY_CHUNKED
                                                              : TMV_HTTP_BODY_TO_CLOSE;
  }
  if (HasHeader(headers, TMV_HTTP_HEADER_CONTENT_LENGTH)) return TMV_HTTP_BODY_LENGTH;
  // A response with neither header can end only with the connection.
  return TMV_HTTP_BODY_TO_CLOSE;
}

bool TMV_HttpResponseKeepsConnection(const TMV_HttpResponse& response, bool answersHead) {
  // The tests short-circuit in order, so framing is not worked out when the sender already closes.
  return TMV_HttpKeepAlive(response) &&
         TMV_HttpGetResponseBodyFraming(response, answersHead) != TMV_HTTP_BODY_TO_CLOSE &&
         !TMV_HttpHasConflictingFraming(response.GetHeaders());
}

TMV_HttpBodyFraming TMV_HttpGetEntityFraming(const TMV_HttpEntity& entity) {
  // Chunked is checked first, so an entity that also knows its length gets no Content-Length.
  if (entity.IsChunked()) return TMV_HTTP_BODY_CHUNKED;
  if (entity.IsContentLengthKnown()) return TMV_HTTP_BODY_LENGTH;
  return TMV_HTTP_BODY_TO_CLOSE;
}

bool TMV_HttpDeclaresBodyEnd(const TMV_HttpHeaderList& headers) {
  // Unlike the request framing, a Transfer-Encoding only counts here when it ends in chunked.
  return HasHeader(headers, TMV_HTTP_HEADER_CONTENT_LENGTH) ||
         EndsInChunked(TMV_HttpGetTransferCodings(headers));
}

TMV_Result TMV_HttpSetEntityHeaders(TMV_HttpHeaderList& headers, const TMV_HttpEntity& entity,
                                    TMV_HttpLengthPlace place) {
  bool withLength = TMV_HttpGetEntityFraming(entity) == TMV_HTTP_BODY_LENGTH;
  TMV_String length;
  // Formatted once, so that either place writes the same text.
  if (withLength) length = TMV_String::FromUnsignedInteger(entity.GetContentLength());
  TMV_Result result = TMV_SUCCESS;
  if (withLength && place == TMV_HTTP_LENGTH_FIRST) {
    result = headers.SetHeader(TMV_HTTP_HEADER_CONTENT_LENGTH, length.GetChars());
  }
  // Each later header is set only while every earlier one succeeded; the first failure is kept and
  // returned.
  if (TMV_Succeeded(result) && !entity.GetContentType().IsEmpty()) {
    result = headers.SetHeader(TMV_HTTP_HEADER_CONTENT_TYPE, entity.GetContentType().GetChars());
  }
  if (TMV_Succeeded(result) && !entity.GetContentEncoding().IsEmpty()) {
    result =
        headers.SetHeader(TMV_HTTP_HEADER_CONTENT_ENCODING, entity.GetContentEncoding().GetChars());
  }
  if (TMV_Succeeded(result) && !entity.GetTransferEncoding().IsEmpty()) {
    result = headers.SetHeader(TMV_HTTP_HEADER_TRANSFER_ENCODING,
                               entity.GetTransferEncoding().GetChars());
  }
  // SetHeader overwrites an existing Content-Length where it already stands, so the place only
  // matters when the header is absent.
  if (TMV_Succeeded(result) && withLength && place == TMV_HTTP_LENGTH_LAST) {
    result = headers.SetHeader(TMV_HTTP_HEADER_CONTENT_LENGTH, length.GetChars());
  }
  return result;
}
