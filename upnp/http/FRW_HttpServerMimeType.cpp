// The server's media type for a file it serves to a client.
#include "upnp/http/FRW_HttpServer.h"
#include "upnp/http/FRW_HttpTools.h"

const char* FRW_HttpServer::GetMimeType(const char* path, const FRW_HttpRequestContext* context) {
  return FRW_HttpTools::MediaTypeForPath(path, context);
}
