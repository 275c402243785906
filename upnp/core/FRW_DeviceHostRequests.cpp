// Request routing, control and eventing requests of the device host: what
// a control point's GET, HEAD, POST, SUBSCRIBE and UNSUBSCRIBE get back.
#include <memory>

#include "runtime/http/TMV_HttpConstants.h"
#include "runtime/streams/TMV_MemoryStream.h"
#include "runtime/system/TMV_TimeStamp.h"
#include "runtime/text/TMV_List.h"
#include "runtime/text/TMV_Reference.h"
#include "runtime/xml/TMV_XmlElementNode.h"
#include "upnp/core/FRW_Action.h"
#include "upnp/core/FRW_DeviceHost.h"
#include "upnp/core/FRW_HttpRequestContext.h"
#include "upnp/core/FRW_Service.h"
#include "upnp/core/FRW_StackDefaults.h"
#include "upnp/core/FRW_XmlUtil.h"
#include "upnp/eventing/FRW_GenaConstants.h"
#include "upnp/http/FRW_HttpTools.h"

namespace {

constexpr const char* kMethodPost = "POST";

constexpr const char* kHeaderServer = "Server";
constexpr const char* kHeaderSoapAction = "SOAPAction";
constexpr const char* kHeaderExt = "Ext";

constexpr const char* kXmlContentType = "text/xml; charset=\"utf-8\"";
constexpr const char* kEnvelopeTag = "Envelope";
constexpr const char* kBodyTag = "Body";
// Some control points name the Browse argument "ObjectID" as ContainerID.
constexpr const char* kBrowseAction = "Browse";
constexpr const char* kContainerIdArgument = "ContainerID";
constexpr const char* kObjectIdArgument = "ObjectID";

constexpr int32_t kStatusMethodNotAllowed = 405;
constexpr int32_t kStatusInternalServerError = 500;
constexpr const char* kReasonBadRequest = "Bad Request";
constexpr const char* kReasonInternalServerError = "Internal Server Error";

constexpr int32_t kErrorInvalidAction = 401;
constexpr int32_t kErrorInvalidArgs = 402;
constexpr int32_t kErrorActionFailed = 501;
constexpr int32_t kErrorInvalidName = 701;
constexpr const char* kErrorInvalidActionText = "Invalid Action";
constexpr const char* kErrorInvalidArgsText = "Invalid or Missing Args";
constexpr const char* kErrorActionFailedText = "Action Failed";
constexpr const char* kErrorInvalidNameText = "Invalid Name";

// The status and reason; the protocol stays. Storing a code and a short
// text fails only when memory runs out, which throws.
void SetStatus(TMV_HttpResponse& response, int32_t status, const char* reason) {
  (void)response.SetStatus(status, reason);
}

// The request URL's path and query, as the services' URLs are compared.
TMV_String RequestString(const TMV_HttpRequest& request) {
  return request.GetUrl().ToRequestString(false);
}

// The action name of a "SOAPAction" value: every double quote at either
// end taken off, then the part after the one "#". False without a "#" or
// with more than one. The service type before it is not compared: control
// points get it wrong, and the body's namespace says it again.
bool ParseSoapAction(const TMV_String& value, TMV_String& actionName) {
  TMV_String text = value;
  text.TrimLeft('"');
  text.TrimRight('"');
  const TMV_List<TMV_String> parts = text.Split("#");
  if (parts.GetItemCount() != 2) return false;
  actionName = parts.GetLastNode()->GetItem();
  return true;
}

// The action element of a SOAP request: the first element below an
// "Envelope" (any letter case, any namespace) and its "Body" (in the
// envelope's namespace), whose tag is the action name (letter case
// ignored) and whose namespace is the service type exactly. Null when the
// document is not such a request.
const TMV_XmlElementNode* FindActionElement(const TMV_XmlElementNode& root,
                                            const TMV_String& actionName,
                                            const TMV_String& serviceType) {
  if (root.GetTag().Compare(kEnvelopeTag, true) != 0) return nullptr;
  const TMV_XmlElementNode* body = FRW_XmlUtil::GetChild(&root, kBodyTag, "");
  if (body == nullptr) return nullptr;
  const TMV_XmlElementNode* element = nullptr;
  for (const TMV_XmlNode* node : body->GetChildren()) {
    element = node->AsElementNode();
    if (element != nullptr) break;
  }
  if (element == nullptr || element->GetTag().Compare(actionName, true) != 0) return nullptr;
  const TMV_String* uri = element->GetNamespace();
  if (uri == nullptr || *uri != serviceType) return nullptr;
  return element;
}

// Reads the action element's children into the action's arguments: false
// once a value is refused by its state variable. An argument the action
// does not know is skipped; so is any other failure to set one, which
// VerifyArguments then finds missing.
bool ReadArguments(const TMV_XmlElementNode& element, FRW_Action& action) {
  const bool browse = action.GetActionDesc()->GetName() == kBrowseAction;
  for (const TMV_XmlNode* node : element.GetChildren()) {
    const TMV_XmlElementNode* child = node->AsElementNode();
    if (child == nullptr) continue;
    const char* name = child->GetTag().GetChars();
    if (browse && child->GetTag() == kContainerIdArgument) name = kObjectIdArgument;
    const TMV_String* text = child->GetText();
    const TMV_Result result =
        action.SetArgumentValue(name, text != nullptr ? text->GetChars() : "");
    if (result == TMV_ERROR_INVALID_PARAMETERS) return false;
  }
  return true;
}

// The action element of a control request to one of the device's
// services, with that service and the action's name; null when the request
// cannot be read as one (no such control URL, no usable "SOAPAction", a
// body that is not such a SOAP request). The root keeps the parsed body.
const TMV_XmlElementNode* ReadActionRequest(const FRW_DeviceHost& device,
                                            const TMV_HttpRequest& request, FRW_Service*& service,
                                            TMV_String& actionName,
                                            std::unique_ptr<TMV_XmlElementNode>& root) {
  const TMV_String* soapAction = request.GetHeaders().GetHeaderValue(kHeaderSoapAction);
  if (TMV_Failed(
          device.FindServiceByControlURL(RequestString(request).GetChars(), service, true)) ||
      soapAction == nullptr || !ParseSoapAction(*soapAction, actionName)) {
    return nullptr;
  }
  TMV_XmlElementNode* parsed = nullptr;
  const TMV_Result result = FRW_HttpTools::GetBodyXml(request, parsed);
  root.reset(parsed);
  if (TMV_Failed(result)) return nullptr;
  return FindActionElement(*root, actionName, service->GetServiceType());
}

// Runs the action the element asks of the service, through the device's
// OnAction once its arguments are read and complete, and writes the answer
// into the body: the SOAP response when the action succeeded, else a fault.
// Whether it succeeded; the writing's result goes to written.
bool AnswerAction(FRW_DeviceHost& device, FRW_Service& service, const TMV_String& actionName,
                  const TMV_XmlElementNode& element, FRW_HttpRequestContext& actionContext,
                  TMV_Reference<TMV_MemoryStream>& body, TMV_Result& written) {
  FRW_ActionDesc* desc = service.FindActionDesc(actionName.GetChars());
  if (desc == nullptr) {
    written = FRW_Action::FormatSoapError(kErrorInvalidAction, kErrorInvalidActionText, *body);
    return false;
  }
  bool succeeded = false;
  TMV_Reference<FRW_Action> action(new FRW_Action(desc));
  if (!ReadArguments(element, *action)) {
    (void)action->SetError(kErrorInvalidName, kErrorInvalidNameText);  // always 0
  } else if (TMV_Failed(action->VerifyArguments(true))) {
    (void)action->SetError(kErrorInvalidArgs, kErrorInvalidArgsText);  // always 0
  } else {
    const TMV_Result handled = device.OnAction(action, actionContext);
    if (TMV_Failed(handled) && action->GetErrorCode() == 0) {
      (void)action->SetError(kErrorActionFailed, kErrorActionFailedText);  // always 0
    }
    succeeded = TMV_Succeeded(handled) && action->GetErrorCode() == 0;
  }
  written = action->FormatSoapResponse(*body);
  if (TMV_Failed(written) && succeeded) {
    // An answer that cannot be written must not leave as an empty 200.
    body = new TMV_MemoryStream();
    written = FRW_Action::FormatSoapError(kErrorActionFailed, kErrorActionFailedText, *body);
    return false;
  }
  return succeeded;
}

// The SOAP answer as the response's body, with its content type and the
// "Ext" header of every control answer.
TMV_Result SetSoapBody(TMV_HttpResponse& response, const TMV_Reference<TMV_MemoryStream>& body) {
  TMV_HttpEntity* entity = nullptr;
  TMV_Result result =
      FRW_HttpTools::SetBodyStream(response, TMV_InputStreamReference(body), &entity);
  if (TMV_Succeeded(result) && entity != nullptr) result = entity->SetContentType(kXmlContentType);
  if (TMV_Succeeded(result)) result = response.GetHeaders().SetHeader(kHeaderExt, "", true);
  return result;
}

}  // namespace

// ---- Routing ----

TMV_Result FRW_DeviceHost::SetupResponse(TMV_HttpRequest& request,
                                         const TMV_HttpRequestContext& context,
                                         TMV_HttpResponse& response) {
  // First, so that it leads the head of every answer.
  TMV_Result result =
      response.GetHeaders().SetHeader(kHeaderServer, GetServerHeader().GetChars(), true);
  if (TMV_Failed(result)) return result;

  const TMV_String& method = request.GetMethod();
  if (method == kMethodPost) return HandleControlRequest(request, context, response);
  if (method == FRW_GENA_METHOD_SUBSCRIBE || method == FRW_GENA_METHOD_UNSUBSCRIBE) {
    return HandleEventRequest(request, context, response);
  }
  if (method == TMV_HTTP_METHOD_GET || method == TMV_HTTP_METHOD_HEAD) {
    // A HEAD gets the GET's response; the connection task writes its head
    // only.
    FRW_Service* service = nullptr;
    if (TMV_Succeeded(FindServiceBySCPDURL(RequestString(request).GetChars(), service, true))) {
      return ServeScpd(service, request, context, response);
    }
    const TMV_HttpUrl description(GetDescriptionUrl().GetChars());
    if (request.GetUrl().GetPath() == description.GetPath()) {
      return ServeDescription(request, context, response);
    }
    return ServeOtherGet(request, context, response);
  }
  SetStatus(response, kStatusMethodNotAllowed, kReasonBadRequest);
  return TMV_SUCCESS;
}

// ---- Documents ----

TMV_Result FRW_DeviceHost::ServeDescription(TMV_HttpRequest& request,
                                            const TMV_HttpRequestContext& context,
                                            TMV_HttpResponse& response) {
  (void)request;
  (void)context;
  TMV_String description;
  TMV_Result result = GetDescription(description);
  if (TMV_Failed(result)) return result;
  TMV_HttpEntity* entity = nullptr;
  result = FRW_HttpTools::SetBodyText(response, description, &entity);
  if (TMV_Failed(result)) return result;
  // A document is never empty, so the body made an entity.
  return entity != nullptr ? entity->SetContentType(kXmlContentType) : TMV_FAILURE;
}

TMV_Result FRW_DeviceHost::ServeScpd(FRW_Service* service, TMV_HttpRequest& request,
                                     const TMV_HttpRequestContext& context,
                                     TMV_HttpResponse& response) {
  (void)request;
  (void)context;
  if (service == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  TMV_String scpd;
  TMV_Result result = service->GetScpdXml(scpd);
  if (TMV_Failed(result)) return result;
  TMV_HttpEntity* entity = nullptr;
  result = FRW_HttpTools::SetBodyText(response, scpd, &entity);
  if (TMV_Failed(result)) return result;
  return entity != nullptr ? entity->SetContentType(kXmlContentType) : TMV_FAILURE;
}

TMV_Result FRW_DeviceHost::ServeOtherGet(TMV_HttpRequest& request,
                                         const TMV_HttpRequestContext& context,
                                         TMV_HttpResponse& response) {
  (void)request;
  (void)context;
  (void)response;
  return TMV_ERROR_NO_SUCH_ITEM;
}

// ---- Control ----

TMV_Result FRW_DeviceHost::OnAction(const TMV_Reference<FRW_Action>& action,
                                    FRW_HttpRequestContext& context) {
  (void)context;
  if (!action.IsNull()) (void)action->SetError(kErrorInvalidAction, kErrorInvalidActionText);  // 0
  return TMV_FAILURE;
}

TMV_Result FRW_DeviceHost::HandleControlRequest(TMV_HttpRequest& request,
                                                const TMV_HttpRequestContext& context,
                                                TMV_HttpResponse& response) {
  FRW_Service* service = nullptr;
  TMV_String actionName;
  std::unique_ptr<TMV_XmlElementNode> root;
  const TMV_XmlElementNode* element = ReadActionRequest(*this, request, service, actionName, root);
  if (element == nullptr) {
    // No action to fault: the answer has no SOAP body.
    SetStatus(response, kStatusInternalServerError, kReasonBadRequest);
    return TMV_SUCCESS;
  }

  TMV_Reference<TMV_MemoryStream> body(new TMV_MemoryStream());
  TMV_Result written = TMV_SUCCESS;
  FRW_HttpRequestContext actionContext(&context.GetLocalAddress(), &context.GetRemoteAddress(),
                                       &request);
  const bool succeeded =
      AnswerAction(*this, *service, actionName, *element, actionContext, body, written);
  // Every answer but a success of the action is a fault, and every fault
  // goes with 500: a control point reads a 200 as the action done.
  if (!succeeded) SetStatus(response, kStatusInternalServerError, kReasonInternalServerError);
  uint64_t available = 0;
  if (TMV_Failed(written) || TMV_Failed(body->GetAvailable(available))) return TMV_SUCCESS;
  return SetSoapBody(response, body);
}

// ---- Eventing ----

namespace {

// The lease every subscription is granted, in whole seconds.
int32_t SubscriptionLeaseSeconds() {
  const TMV_Reference<TMV_TimeStamp> lease =
      FRW_StackDefaults::GetInstance().GetDefaultSubscriptionLease();
  return static_cast<int32_t>(lease->ToNanoseconds() / 1000000000);
}

}  // namespace

TMV_Result FRW_DeviceHost::HandleEventRequest(TMV_HttpRequest& request,
                                              const TMV_HttpRequestContext& context,
                                              TMV_HttpResponse& response) {
  FRW_Service* service = nullptr;
  if (TMV_Failed(FindServiceByEventSubURL(RequestString(request).GetChars(), service, true))) {
    SetStatus(response, FRW_GENA_STATUS_BAD_REQUEST, FRW_GENA_REASON_BAD_REQUEST);
    return TMV_SUCCESS;
  }
  const TMV_HttpHeaderList& headers = request.GetHeaders();
  const TMV_String* nt = headers.GetHeaderValue(FRW_GENA_HEADER_NT);
  const TMV_String* callback = headers.GetHeaderValue(FRW_GENA_HEADER_CALLBACK);
  const TMV_String* sid = headers.GetHeaderValue(FRW_GENA_HEADER_SID);
  const TMV_String& method = request.GetMethod();
  // The service fills the response of each of its operations, failures
  // included, so their results tell nothing more.
  if (method == FRW_GENA_METHOD_SUBSCRIBE && sid == nullptr) {
    if (nt != nullptr && nt->Compare(FRW_GENA_NT_EVENT, true) == 0 && callback != nullptr) {
      (void)service->ProcessNewSubscription(GetTaskManager(), context, callback->GetChars(),
                                            SubscriptionLeaseSeconds(), response);
    } else {
      SetStatus(response, FRW_GENA_STATUS_PRECONDITION_FAILED, FRW_GENA_REASON_HEADERS_REFUSED);
    }
  } else if (method == FRW_GENA_METHOD_SUBSCRIBE) {
    if (nt == nullptr && callback == nullptr) {
      (void)service->ProcessRenewSubscription(context, sid->GetChars(), SubscriptionLeaseSeconds(),
                                              response);
    } else {
      SetStatus(response, FRW_GENA_STATUS_BAD_REQUEST, FRW_GENA_REASON_BAD_REQUEST);
    }
  } else if (method == FRW_GENA_METHOD_UNSUBSCRIBE) {
    if (sid == nullptr || sid->IsEmpty()) {
      SetStatus(response, FRW_GENA_STATUS_PRECONDITION_FAILED, FRW_GENA_REASON_HEADERS_REFUSED);
    } else if (nt == nullptr && callback == nullptr) {
      (void)service->ProcessCancelSubscription(context, sid->GetChars(), response);
    } else {
      SetStatus(response, FRW_GENA_STATUS_BAD_REQUEST, FRW_GENA_REASON_BAD_REQUEST);
    }
  } else {
    SetStatus(response, FRW_GENA_STATUS_BAD_REQUEST, FRW_GENA_REASON_BAD_REQUEST);
  }
  return TMV_SUCCESS;
}

void FRW_DeviceHost::ResponseWritten(const TMV_HttpRequest& request,
                                     const TMV_HttpRequestContext& context,
                                     const TMV_HttpResponse& response, TMV_Result written) {
  (void)context;
  (void)written;
  // Only a new subscription holds its first event back; it was made when
  // its response says 200 with a SID.
  if (request.GetMethod() != FRW_GENA_METHOD_SUBSCRIBE || response.GetStatusCode() != 200 ||
      request.GetHeaders().GetHeader(FRW_GENA_HEADER_SID) != nullptr) {
    return;
  }
  const TMV_String* sid = response.GetHeaders().GetHeaderValue(FRW_GENA_HEADER_SID);
  FRW_Service* service = nullptr;
  if (sid == nullptr ||
      TMV_Failed(FindServiceByEventSubURL(RequestString(request).GetChars(), service, true))) {
    return;
  }
  // Sent or not, the events go now: a subscriber whose answer was lost
  // learns nothing from them, and one that got it waits for them. A
  // delivery that cannot start removes its subscription.
  (void)service->ReleaseInitialEvent(sid->GetChars());
}

// ---- FRW_HttpRequestHandler ----

void FRW_HttpRequestHandler::ResponseWritten(const TMV_HttpRequest& request,
                                             const TMV_HttpRequestContext& context,
                                             const TMV_HttpResponse& response, TMV_Result written) {
  if (m_device != nullptr) m_device->ResponseWritten(request, context, response, written);
}
