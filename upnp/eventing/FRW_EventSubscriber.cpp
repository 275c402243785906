#include "upnp/eventing/FRW_EventSubscriber.h"

#include <memory>

#include "runtime/http/TMV_HttpEntity.h"
#include "runtime/http/TMV_HttpMessage.h"
#include "runtime/net/TMV_Url.h"
#include "runtime/system/TMV_System.h"
#include "runtime/xml/TMV_XmlElementNode.h"
#include "upnp/core/FRW_StateVariable.h"
#include "upnp/core/FRW_TaskManager.h"
#include "upnp/core/FRW_XmlUtil.h"
#include "upnp/eventing/FRW_EventDelivery.h"
#include "upnp/eventing/FRW_GenaConstants.h"
#include "upnp/http/FRW_HttpTools.h"

namespace {

// What a lease of -1 (none asked for) stands for.
constexpr int64_t kUnspecifiedLeaseSeconds = 300;

TMV_TimeStamp LeaseEnd(int32_t leaseSeconds) {
  TMV_TimeStamp now;
  // Without a clock the lease is measured from the clock's origin: it ends
  // at once, which is the safe way to be wrong.
  (void)TMV_System::GetMonotonicTimeStamp(now);
  const int64_t seconds = leaseSeconds == -1 ? kUnspecifiedLeaseSeconds : leaseSeconds;
  return now + TMV_TimeStamp::FromSeconds(seconds);
}

}  // namespace

FRW_EventSubscriber::FRW_EventSubscriber(const TMV_Reference<FRW_TaskManager>& taskManager,
                                         FRW_Service* service, const char* sid,
                                         int32_t leaseSeconds)
    : m_taskManager(taskManager),
      m_service(service),
      m_eventKey(0),
      m_task(nullptr),
      m_taskStarted(false),
      m_held(false),
      m_dead(false),
      m_sid(sid),
      m_hasTarget(false),
      m_expirationTime(LeaseEnd(leaseSeconds)) {}

FRW_EventSubscriber::~FRW_EventSubscriber() {
  if (m_task == nullptr) return;
  if (m_taskStarted) {
    // Aborts, waits for the thread, and deletes the task with the NOTIFYs
    // still queued; always 0.
    (void)m_task->Kill();
  } else {
    delete m_task;
  }
}

TMV_Result FRW_EventSubscriber::SetTimeout(int32_t leaseSeconds) {
  m_expirationTime = LeaseEnd(leaseSeconds);
  return TMV_SUCCESS;
}

TMV_Result FRW_EventSubscriber::SetLocalIf(const TMV_SocketAddress& address) {
  m_localIf = address;
  return TMV_SUCCESS;
}

TMV_Result FRW_EventSubscriber::AddCallbackURL(const char* url) {
  if (url == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  return m_callbackUrls.Add(TMV_String(url));
}

TMV_Result FRW_EventSubscriber::FindCallbackURL(const char* url) const {
  if (url == nullptr) return TMV_ERROR_NO_SUCH_ITEM;
  for (const TMV_String& callback : m_callbackUrls) {
    if (callback == url) return TMV_SUCCESS;
  }
  return TMV_ERROR_NO_SUCH_ITEM;
}

void FRW_EventSubscriber::SetDeliveryTarget(const TMV_SocketAddress& target) {
  m_target = target;
  m_hasTarget = true;
}

TMV_Result FRW_EventSubscriber::Notify(const TMV_List<FRW_StateVariable*>& variables) {
  TMV_String propertySet;
  if (TMV_Failed(BuildPropertySet(variables, propertySet))) return TMV_FAILURE;
  return NotifyPropertySet(propertySet);
}

TMV_Result FRW_EventSubscriber::NotifyPropertySet(const TMV_String& propertySet) {
  if (IsDead() || !m_hasTarget) return TMV_FAILURE;
  TMV_HttpRequest* made = nullptr;
  if (TMV_Failed(MakeRequest(propertySet, made))) return TMV_FAILURE;
  std::unique_ptr<TMV_HttpRequest> request(made);

  // 0 belongs to the first event alone, so a receiver that sees it knows
  // the subscription is new.
  m_eventKey = m_eventKey == UINT32_MAX ? 1 : m_eventKey + 1;

  if (m_task == nullptr) {
    m_task = new FRW_EventDeliveryTask(request.release(), m_target, m_config);
    if (m_held) return TMV_SUCCESS;
    return StartDelivery();
  }
  const TMV_Result queued = m_task->AddRequest(request.get());
  if (TMV_Failed(queued)) {
    // A receiver that takes events slower than they come would have them
    // pile up without end: it loses its subscription instead.
    m_dead = true;
    return queued;
  }
  (void)request.release();  // the task owns it now
  return TMV_SUCCESS;
}

TMV_Result FRW_EventSubscriber::BuildPropertySet(const TMV_List<FRW_StateVariable*>& variables,
                                                 TMV_String& text) {
  text.Clear();
  TMV_XmlElementNode root("e", "propertyset");
  TMV_Result result = root.SetNamespaceUri("e", FRW_GENA_EVENT_NAMESPACE);
  bool any = false;
  for (const FRW_StateVariable* variable : variables) {
    if (TMV_Failed(result)) return result;
    if (variable == nullptr || !variable->IsSendingEvents(false)) continue;
    any = true;
    std::unique_ptr<TMV_XmlElementNode> property(new TMV_XmlElementNode("e", "property"));
    result = FRW_XmlUtil::AppendTextChild(property.get(), variable->GetName().GetChars(),
                                          variable->GetValue().GetChars());
    if (TMV_Succeeded(result)) result = root.AddChild(property.get());
    // The document owns the property once it is appended.
    if (TMV_Succeeded(result)) (void)property.release();
  }
  if (TMV_Failed(result)) return result;
  if (!any) return TMV_FAILURE;
  return FRW_XmlUtil::WriteToText(&root, text, true, 0);
}

TMV_Result FRW_EventSubscriber::StartDelivery() {
  m_held = false;
  if (m_task == nullptr || m_taskStarted) return TMV_SUCCESS;
  const TMV_Result started = m_taskManager.IsNull()
                                 ? m_task->Start(nullptr, nullptr, false)
                                 : m_taskManager->StartTask(m_task, nullptr, false);
  if (TMV_Failed(started)) {
    // Never started, the task is still this subscriber's to delete, with
    // the events queued in it.
    delete m_task;
    m_task = nullptr;
    m_dead = true;
    return started;
  }
  m_taskStarted = true;
  return TMV_SUCCESS;
}

bool FRW_EventSubscriber::IsDead() const {
  return m_dead || (m_task != nullptr && m_task->IsDead());
}

void FRW_EventSubscriber::Abort() {
  m_dead = true;
  // Without waiting: the thread may be inside a connect that only its own
  // time-out ends. Stop without a wait always succeeds.
  if (m_task != nullptr && m_taskStarted) (void)m_task->Stop(false);
}

TMV_Result FRW_EventSubscriber::MakeRequest(const TMV_String& propertySet,
                                            TMV_HttpRequest*& request) const {
  request = nullptr;
  if (m_callbackUrls.GetItemCount() == 0) return TMV_FAILURE;
  const TMV_HttpUrl url(m_callbackUrls[0].GetChars());
  if (!url.IsValid()) return TMV_FAILURE;

  std::unique_ptr<TMV_HttpRequest> made(
      new TMV_HttpRequest(url, FRW_GENA_METHOD_NOTIFY, TMV_HTTP_PROTOCOL_1_1));
  TMV_HttpHeaderList& headers = made->GetHeaders();
  TMV_Result result = headers.AddHeader(FRW_GENA_HEADER_NT, FRW_GENA_NT_EVENT);
  if (TMV_Succeeded(result))
    result = headers.AddHeader(FRW_GENA_HEADER_NTS, FRW_GENA_NTS_PROPCHANGE);
  if (TMV_Succeeded(result)) result = headers.AddHeader(FRW_GENA_HEADER_SID, m_sid.GetChars());
  if (TMV_Succeeded(result)) {
    result = headers.AddHeader(FRW_GENA_HEADER_SEQ,
                               TMV_String::FromUnsignedInteger(m_eventKey).GetChars());
  }
  TMV_HttpEntity* entity = nullptr;
  if (TMV_Succeeded(result)) result = FRW_HttpTools::SetBodyText(*made, propertySet, &entity);
  if (TMV_Succeeded(result) && entity != nullptr) {
    result = entity->SetContentType(FRW_GENA_CONTENT_TYPE);
  }
  if (TMV_Failed(result)) return result;
  request = made.release();
  return TMV_SUCCESS;
}

bool FRW_EventSubscriberFinderByService::operator()(
    const TMV_Reference<FRW_EventSubscriber>& subscriber) const {
  return !subscriber.IsNull() && subscriber->GetService() == m_service;
}
