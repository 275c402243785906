// Arbitrary bytes as a request that reached a control point's event URL:
// read as the runtime's server reads requests, then as a NOTIFY. A NOTIFY
// read must carry the SID it came with and leave the answer at 200; one
// refused must be answered 400 or 412.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "runtime/http/TMV_HttpMessage.h"
#include "runtime/http/TMV_HttpResponder.h"
#include "runtime/streams/TMV_MemoryStream.h"
#include "upnp/eventing/FRW_EventNotification.h"

namespace {

void Require(bool condition) {
  if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMV_InputStreamReference input(new TMV_MemoryStream(data, size));
  TMV_OutputStreamReference output(new TMV_MemoryStream());
  TMV_HttpResponder responder(input, output);
  TMV_HttpRequest* parsed = nullptr;
  if (responder.ParseRequest(parsed) != TMV_SUCCESS) return 0;
  const std::unique_ptr<TMV_HttpRequest> request(parsed);

  TMV_HttpResponse response(200, "OK");
  FRW_EventNotification* read = nullptr;
  const TMV_Result result = FRW_EventNotification::Parse(*request, response, read);
  const std::unique_ptr<FRW_EventNotification> notification(read);
  if (result == TMV_SUCCESS) {
    Require(notification != nullptr);
    Require(response.GetStatusCode() == 200);
    const TMV_String* sid = request->GetHeaders().GetHeaderValue("SID");
    Require(sid != nullptr && !sid->IsEmpty() && notification->GetSID() == *sid);
  } else {
    Require(result == TMV_FAILURE && notification == nullptr);
    Require(response.GetStatusCode() == 400 || response.GetStatusCode() == 412);
  }
  return 0;
}
