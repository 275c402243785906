// A request handler that also hears when its response has left: the
// device's HTTP server and the device host are such handlers, because a
// new event subscription's first NOTIFY must not reach the subscriber
// before the response that tells it its SID.
#pragma once

#include "runtime/TMV_Result.h"
#include "runtime/http/TMV_HttpMessage.h"
#include "runtime/http/TMV_HttpRequestContext.h"
#include "runtime/http/TMV_HttpRequestHandler.h"

// Threads: as any request handler; ResponseWritten runs on the thread of
// the connection that called SetupResponse, after it.
class FRW_HttpExchangeHandler : public TMV_HttpRequestHandler {
 public:
  ~FRW_HttpExchangeHandler() override = default;

  // Called by the connection task once the response this handler filled
  // for the request has been written, or its writing failed (written is
  // the write's result), before the request and the response are deleted.
  // Not called for a request answered without a response
  // (TMV_ERROR_TERMINATED) or for one refused before any handler saw it.
  // Does nothing here.
  virtual void ResponseWritten(const TMV_HttpRequest& request,
                               const TMV_HttpRequestContext& context,
                               const TMV_HttpResponse& response, TMV_Result written) {
    (void)request;
    (void)context;
    (void)response;
    (void)written;
  }
};
