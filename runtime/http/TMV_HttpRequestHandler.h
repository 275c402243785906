// The interface every HTTP request handler implements: it fills the response
// to a request, may write the response body itself, and hears how the
// exchange ended.
// Threads: a server calls one handler from every connection it serves, at
// once when it serves several; a handler guards its own state.
#pragma once

#include "runtime/TMV_Result.h"

class TMV_HttpRequest;
class TMV_HttpRequestContext;
class TMV_HttpResponse;
class TMV_OutputStream;

class TMV_HttpRequestHandler {
 public:
  virtual ~TMV_HttpRequestHandler() = default;

  // Fills the response (status, headers, entity) for the request. The
  // server answers a failure itself: TMV_ERROR_NO_SUCH_ITEM with 404,
  // TMV_ERROR_PERMISSION_DENIED with 403, any other with 500;
  // TMV_ERROR_TERMINATED means the request needs no answer of its own.
  virtual TMV_Result SetupResponse(TMV_HttpRequest& request, const TMV_HttpRequestContext& context,
                                   TMV_HttpResponse& response) = 0;

  // Writes the response body after its head; by default SendEntityBody.
  virtual TMV_Result SendResponseBody(const TMV_HttpRequestContext& context,
                                      TMV_HttpResponse& response, TMV_OutputStream& output);

  // Told how the exchange ended, after the response went out (or could not):
  // the handler's own failure, a failure of sending, or 0. Does nothing by
  // default.
  virtual void Completed(TMV_Result result) { (void)result; }

  // Copies the entity's body stream to the output: the content length's
  // bytes when it is known, else everything up to the stream's end; through
  // the chunked coding when the entity's transfer encoding ends in
  // "chunked", closing it with the last chunk only when the whole body went
  // out (a last chunk after a cut-off body would tell the peer it was
  // whole). Then flushes. 0 without entity or stream; the copy's failure,
  // for instance TMV_ERROR_END_OF_STREAM for a stream shorter than the
  // length, after which the connection must close.
  static TMV_Result SendEntityBody(TMV_HttpResponse& response, TMV_OutputStream& output);
};
