// A request handler that answers every request with the same bytes and
// media type: a fixed page, an icon, a small document.
// Threads: any number of connections at once; it only reads its own state
// after construction.
#pragma once

#include <cstdint>

#include "runtime/http/TMV_HttpRequestHandler.h"
#include "runtime/streams/TMV_DataBuffer.h"
#include "runtime/text/TMV_String.h"

class TMV_HttpStaticRequestHandler : public TMV_HttpRequestHandler {
 public:
  // Keeps a copy of the data, or with copy clear a view of it: the caller
  // then keeps the bytes unchanged for the handler's life.
  TMV_HttpStaticRequestHandler(const void* data, uint32_t size, const char* mediaType,
                               bool copy = true);
  // The text's characters without its NUL.
  TMV_HttpStaticRequestHandler(const char* text, const char* mediaType, bool copy = true);
  ~TMV_HttpStaticRequestHandler() override = default;

  // The entity's content type becomes the media type and its body a memory
  // stream holding a copy of the data, of known length.
  // TMV_ERROR_INVALID_STATE when the response has no entity.
  TMV_Result SetupResponse(TMV_HttpRequest& request, const TMV_HttpRequestContext& context,
                           TMV_HttpResponse& response) override;

 private:
  TMV_String m_mediaType;
  TMV_DataBuffer m_body;
};
