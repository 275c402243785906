// Request handlers for server tests.
#pragma once

#include "runtime/http/TMV_HttpRequestHandler.h"

namespace quorbel_test {

// Leaves the response as the server prepared it, for tests where only which
// handler is chosen, or what the base class sends, matters.
class AsIsHandler : public TMV_HttpRequestHandler {
 public:
  TMV_Result SetupResponse(TMV_HttpRequest&, const TMV_HttpRequestContext&,
                           TMV_HttpResponse&) override {
    return TMV_SUCCESS;
  }
};

}  // namespace quorbel_test
