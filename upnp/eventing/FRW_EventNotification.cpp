#include "upnp/eventing/FRW_EventNotification.h"

#include <memory>

#include "runtime/http/TMV_HttpMessage.h"
#include "upnp/eventing/FRW_GenaConstants.h"
#include "upnp/http/FRW_HttpTools.h"

namespace {

constexpr int32_t kOk = 200;

bool IsPresent(const TMV_String* value) { return value != nullptr && !value->IsEmpty(); }

// The reading itself; Parse turns its failures into the 412 answer.
TMV_Result Read(const TMV_HttpRequest& request, TMV_HttpResponse& response, TMV_String& sid,
                uint32_t& eventKey, TMV_String& body) {
  const TMV_HttpHeaderList& headers = request.GetHeaders();
  const TMV_String* sidValue = headers.GetHeaderValue(FRW_GENA_HEADER_SID);
  const TMV_String* nt = headers.GetHeaderValue(FRW_GENA_HEADER_NT);
  const TMV_String* nts = headers.GetHeaderValue(FRW_GENA_HEADER_NTS);
  if (!IsPresent(sidValue)) return TMV_FAILURE;
  if (!IsPresent(nt) || !IsPresent(nts)) {
    // Setting a status cannot fail.
    (void)response.SetStatus(FRW_GENA_STATUS_BAD_REQUEST, FRW_GENA_REASON_BAD_NOTIFY);
    return TMV_FAILURE;
  }
  if (nt->Compare(FRW_GENA_NT_EVENT, true) != 0 ||
      nts->Compare(FRW_GENA_NTS_PROPCHANGE, true) != 0) {
    return TMV_FAILURE;
  }
  sid = *sidValue;

  eventKey = 0;
  const TMV_String* seq = headers.GetHeaderValue(FRW_GENA_HEADER_SEQ);
  uint32_t key = 0;
  // Relaxed reading skips blanks and stops at the first non-digit; a value
  // that is no number is 0, as an absent one.
  if (seq != nullptr && TMV_Succeeded(seq->ToInteger32U(key, true))) eventKey = key;

  return FRW_HttpTools::GetBodyText(request, body);
}

}  // namespace

TMV_Result FRW_EventNotification::Parse(const TMV_HttpRequest& request, TMV_HttpResponse& response,
                                        FRW_EventNotification*& notification) {
  notification = nullptr;
  std::unique_ptr<FRW_EventNotification> made(new FRW_EventNotification(request.GetUrl()));
  const TMV_Result result = Read(request, response, made->m_sid, made->m_eventKey, made->m_xmlBody);
  if (TMV_Failed(result)) {
    if (response.GetStatusCode() == kOk) {
      // Setting a status cannot fail.
      (void)response.SetStatus(FRW_GENA_STATUS_PRECONDITION_FAILED,
                               FRW_GENA_REASON_PRECONDITION_FAILED);
    }
    return TMV_FAILURE;
  }
  notification = made.release();
  return TMV_SUCCESS;
}
