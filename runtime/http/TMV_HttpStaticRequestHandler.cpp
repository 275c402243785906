/*
 * Keeps a fixed media type and body, and SetupResponse gives each request's entity that content
 * type and those bytes as its input stream; the request and context play no part.
 */
#include "runtime/http/TMV_HttpStaticRequestHandler.h"

#include <cstring>

#include "runtime/http/TMV_HttpMessage.h"

// A null data pointer gives an empty body whatever the size, so (nullptr, 10) holds 0 bytes.
TMV_HttpStaticRequestHandler::TMV_HttpStaticRequestHandler(const void* data, uint32_t size,
                                                           const char* mediaType, bool copy)
    : m_mediaType(mediaType), m_body(data, data != nullptr ? size : 0, copy) {}

// A null text counts as length 0, so strlen is never given null.
TMV_HttpStaticRequestHandler::TMV_HttpStaticRequestHandler(const char* text, const char* mediaType,
                                                           bool copy)
    : TMV_HttpStaticRequestHandler(
          text, text != nullptr ? static_cast<uint32_t>(std::strlen(text)) : 0, mediaType, copy) {}

TMV_Result TMV_HttpStaticRequestHandler::SetupResponse(TMV_HttpRequest& request,
                                                       const TMV_HttpRequestContext& context,
                                                       TMV_HttpResponse& response) {
  (void)request;
  (void)context;
  TMV_HttpEntity* entity = response.GetEntity();
  if (entity == nullptr) return TMV_ERROR_INVALID_STATE;
  TMV_Result result = entity->SetContentType(m_mediaType.GetChars());
  // The body is set only after the content type was accepted; the first failure is returned.
  if (TMV_Succeeded(result))
    result = entity->SetInputStream(m_body.GetData(), m_body.GetDataSize());
  return result;
}
