// The eventing side of FRW_Service: GENA subscribe, renew and cancel, the
// change queues, the LastChange document and the eventing pass.
#include <memory>

#include "runtime/net/TMV_NetworkInterface.h"
#include "runtime/system/TMV_Deadline.h"
#include "runtime/system/TMV_System.h"
#include "runtime/xml/TMV_XmlElementNode.h"
#include "upnp/core/FRW_DeviceData.h"
#include "upnp/core/FRW_Service.h"
#include "upnp/core/FRW_StateVariable.h"
#include "upnp/core/FRW_TaskManager.h"
#include "upnp/core/FRW_XmlUtil.h"
#include "upnp/eventing/FRW_EventCallback.h"
#include "upnp/eventing/FRW_EventSubscriber.h"
#include "upnp/eventing/FRW_GenaConstants.h"
#include "upnp/eventing/FRW_LastChangeXMLIterator.h"
#include "upnp/eventing/FRW_ServiceEventTask.h"

namespace {

using SubscriberList = TMV_List<TMV_Reference<FRW_EventSubscriber>>;

TMV_IpAddress Unmapped(const TMV_IpAddress& address) {
  if (!address.IsV4Mapped()) return address;
  const uint8_t* bytes = address.AsBytes();
  return TMV_IpAddress(bytes[12], bytes[13], bytes[14], bytes[15]);
}

TMV_TimeStamp MonotonicNow() {
  TMV_TimeStamp now;
  // Without a clock every lease counts as ended: the safe way to be wrong.
  if (TMV_Failed(TMV_System::GetMonotonicTimeStamp(now))) {
    return TMV_TimeStamp::FromNanoseconds(INT64_MAX);
  }
  return now;
}

// Storing a status and its reason cannot fail.
void SetPreconditionFailed(TMV_HttpResponse& response) {
  (void)response.SetStatus(FRW_GENA_STATUS_PRECONDITION_FAILED,
                           FRW_GENA_REASON_PRECONDITION_FAILED);
}
void SetInternalServerError(TMV_HttpResponse& response) {
  (void)response.SetStatus(FRW_GENA_STATUS_INTERNAL_SERVER_ERROR,
                           FRW_GENA_REASON_INTERNAL_SERVER_ERROR);
}

SubscriberList::Node* FindNode(const SubscriberList& subscribers, const char* sid) {
  if (sid == nullptr) return nullptr;
  for (SubscriberList::Node* node = subscribers.GetFirstNode(); node != nullptr;
       node = node->GetNext()) {
    if (node->GetItem()->GetSID().Compare(sid, true) == 0) return node;
  }
  return nullptr;
}

// ---- Phases of a new subscription that need none of the service's own
// state ----

// A subscriber with a new SID, its delivery held until the response that
// names it has gone; the UUID generator's failure otherwise.
TMV_Result NewSubscriber(const TMV_Reference<FRW_TaskManager>& taskManager, FRW_Service* service,
                         const FRW_EventingConfig& config, const TMV_IpAddress& remote,
                         int32_t leaseSeconds, TMV_Reference<FRW_EventSubscriber>& subscriber) {
  TMV_String uuid;
  const TMV_Result generated = FRW_DeviceData::GenerateUuid(uuid);
  if (TMV_Failed(generated)) return generated;
  const TMV_String sid = FRW_GENA_SID_PREFIX + uuid;
  subscriber = new FRW_EventSubscriber(taskManager, service, sid.GetChars(), leaseSeconds);
  subscriber->SetEventingConfig(config);
  subscriber->SetRemoteAddress(remote);
  subscriber->HoldDelivery();
  return TMV_SUCCESS;
}

// "SID" and "TIMEOUT" of an accepted subscription.
TMV_Result SetSubscriptionHeaders(TMV_HttpResponse& response, const TMV_String& sid,
                                  int32_t leaseSeconds) {
  const TMV_Result result = response.GetHeaders().SetHeader(FRW_GENA_HEADER_SID, sid.GetChars());
  if (TMV_Failed(result)) return result;
  return FRW_Service::SetTimeoutHeader(response, leaseSeconds);
}

void RemoveSubscriptionHeaders(TMV_HttpResponse& response) {
  // Either may be missing already: gone is gone.
  (void)response.GetHeaders().RemoveHeader(FRW_GENA_HEADER_SID);
  (void)response.GetHeaders().RemoveHeader(FRW_GENA_HEADER_TIMEOUT);
}

// The oldest subscription of the peer address; null without one.
SubscriberList::Node* FindOldestFrom(const SubscriberList& subscribers,
                                     const TMV_IpAddress& remote) {
  for (SubscriberList::Node* node = subscribers.GetFirstNode(); node != nullptr;
       node = node->GetNext()) {
    if (Unmapped(node->GetItem()->GetRemoteAddress()) == remote) return node;
  }
  return nullptr;
}

// Starts the service's event task in the task manager (on a thread of its
// own without one). The task is the service's, never auto-destroyed, so
// the service can end and join it whatever started it; it is set only when
// it started, and deleted here otherwise.
TMV_Result StartEventTask(const TMV_Reference<FRW_TaskManager>& taskManager, FRW_Service* service,
                          FRW_Service::FRW_ServiceEventTask*& eventTask) {
  FRW_Service::FRW_ServiceEventTask* task = new FRW_Service::FRW_ServiceEventTask(service);
  const TMV_Result started = taskManager.IsNull() ? task->Start(nullptr, nullptr, false)
                                                  : taskManager->StartTask(task, nullptr, false);
  if (TMV_Failed(started)) {
    delete task;
    return started;
  }
  eventTask = task;
  return TMV_SUCCESS;
}

// Whether the subscription is past its lease and the grace after it.
bool IsPastGrace(const FRW_EventSubscriber& subscriber, const TMV_TimeStamp& now, int32_t graceMs) {
  const TMV_TimeStamp expiration = subscriber.GetExpirationTime();
  if (expiration.ToNanoseconds() == 0) return false;
  return now >= expiration + TMV_TimeStamp::FromMilliseconds(graceMs);
}

// Appends the variable unless the list holds it already.
void AddOnce(TMV_List<FRW_StateVariable*>& list, FRW_StateVariable* variable) {
  for (FRW_StateVariable* queued : list) {
    if (queued == variable) return;
  }
  // TMV_List::Add always succeeds; it throws when memory runs out.
  (void)list.Add(variable);
}

// Deletes the interface records of a listing when it goes.
class InterfaceListing {
 public:
  InterfaceListing() : m_result(TMV_NetworkInterface::GetNetworkInterfaces(m_interfaces)) {}
  ~InterfaceListing() {
    for (TMV_NetworkInterface* record : m_interfaces) delete record;
  }
  InterfaceListing(const InterfaceListing&) = delete;
  InterfaceListing& operator=(const InterfaceListing&) = delete;

  TMV_Result GetResult() const { return m_result; }
  const TMV_List<TMV_NetworkInterface*>& GetInterfaces() const { return m_interfaces; }

 private:
  TMV_List<TMV_NetworkInterface*> m_interfaces;
  const TMV_Result m_result;
};

}  // namespace

// ---- Subscribe, renew, cancel ----

TMV_Result FRW_Service::ProcessNewSubscription(const TMV_Reference<FRW_TaskManager>& taskManager,
                                               const TMV_HttpRequestContext& context,
                                               const char* callback, int32_t leaseSeconds,
                                               TMV_HttpResponse& response) {
  const TMV_IpAddress remote = Unmapped(context.GetRemoteAddress().GetIpAddress());
  // Declared before every lock below, so what it holds is released after
  // unlocking: a subscriber's destructor waits for its delivery's thread.
  SubscriberList removed;
  FRW_EventingConfig config;
  {
    TMV_MutexLocker lock(m_lock);
    PurgeSubscribers(removed);
    config = m_eventingConfig;
    // A peer at its own limit makes room for itself below.
    if (static_cast<uint32_t>(m_subscribers.GetItemCount()) >= FRW_GENA_MAX_SUBSCRIBERS &&
        CountSubscribersFrom(remote) < FRW_GENA_MAX_SUBSCRIBERS_PER_ADDRESS) {
      SetInternalServerError(response);
      return TMV_FAILURE;
    }
  }

  // Also released after unlocking, when it is not taken.
  TMV_Reference<FRW_EventSubscriber> subscriber;
  if (TMV_Failed(NewSubscriber(taskManager, this, config, remote, leaseSeconds, subscriber))) {
    SetInternalServerError(response);
    return TMV_FAILURE;
  }
  // Resolution may take its time: no lock is held here.
  if (TMV_Failed(AcceptCallbacks(callback, context, *subscriber, config))) {
    SetPreconditionFailed(response);
    return TMV_FAILURE;
  }
  // Storing an address cannot fail.
  (void)subscriber->SetLocalIf(context.GetLocalAddress());
  const TMV_Result named = SetSubscriptionHeaders(response, subscriber->GetSID(), leaseSeconds);
  if (TMV_Failed(named)) {
    SetInternalServerError(response);
    return named;
  }

  TMV_MutexLocker lock(m_lock);
  // Others may have subscribed while the callback was checked.
  PurgeSubscribers(removed);
  if (CountSubscribersFrom(remote) >= FRW_GENA_MAX_SUBSCRIBERS_PER_ADDRESS) {
    SubscriberList::Node* oldest = FindOldestFrom(m_subscribers, remote);
    if (oldest != nullptr) RemoveSubscriber(oldest, removed);
  }
  if (static_cast<uint32_t>(m_subscribers.GetItemCount()) >= FRW_GENA_MAX_SUBSCRIBERS) {
    // Headers that name a subscription must not come with a refusal.
    RemoveSubscriptionHeaders(response);
    SetInternalServerError(response);
    return TMV_FAILURE;
  }

  // The initial event holds every variable evented directly, LastChange
  // with every member among them; then LastChange goes back to what waits
  // for the others. A service without LastChange fails both rebuilds and
  // has nothing to rebuild.
  (void)UpdateLastChange(m_stateVariables);
  const TMV_Result notified = subscriber->Notify(m_stateVariables);
  (void)UpdateLastChange(m_changedLastChangeMembers);
  if (TMV_Failed(notified)) {
    SetPreconditionFailed(response);
    return TMV_FAILURE;
  }

  if (m_eventTask == nullptr) {
    const TMV_Result started = StartEventTask(taskManager, this, m_eventTask);
    if (TMV_Failed(started)) {
      SetPreconditionFailed(response);
      return started;
    }
  }
  // TMV_List::Add always succeeds; it throws when memory runs out.
  (void)m_subscribers.Add(subscriber);
  return TMV_SUCCESS;
}

TMV_Result FRW_Service::ProcessRenewSubscription(const TMV_HttpRequestContext& context,
                                                 const char* sid, int32_t leaseSeconds,
                                                 TMV_HttpResponse& response) {
  SubscriberList removed;  // released after unlocking
  TMV_MutexLocker lock(m_lock);
  SubscriberList::Node* node = FindNode(m_subscribers, sid);
  if (node == nullptr) {
    SetPreconditionFailed(response);
    return TMV_FAILURE;
  }
  FRW_EventSubscriber& subscriber = *node->GetItem();
  if (subscriber.IsDead() || MonotonicNow() >= subscriber.GetExpirationTime()) {
    RemoveSubscriber(node, removed);
    SetPreconditionFailed(response);
    return TMV_FAILURE;
  }
  // Storing an address and a lease cannot fail.
  (void)subscriber.SetLocalIf(context.GetLocalAddress());
  (void)subscriber.SetTimeout(leaseSeconds);
  TMV_Result result =
      response.GetHeaders().SetHeader(FRW_GENA_HEADER_SID, subscriber.GetSID().GetChars());
  if (TMV_Succeeded(result)) result = SetTimeoutHeader(response, leaseSeconds);
  return result;
}

TMV_Result FRW_Service::ProcessCancelSubscription(const TMV_HttpRequestContext&, const char* sid,
                                                  TMV_HttpResponse& response) {
  SubscriberList removed;  // released after unlocking
  TMV_MutexLocker lock(m_lock);
  SubscriberList::Node* node = FindNode(m_subscribers, sid);
  if (node == nullptr) {
    SetPreconditionFailed(response);
    return TMV_FAILURE;
  }
  RemoveSubscriber(node, removed);
  return TMV_SUCCESS;
}

TMV_Result FRW_Service::ReleaseInitialEvent(const char* sid) {
  SubscriberList removed;  // released after unlocking
  TMV_MutexLocker lock(m_lock);
  SubscriberList::Node* node = FindNode(m_subscribers, sid);
  if (node == nullptr) return TMV_ERROR_NO_SUCH_ITEM;
  const TMV_Result started = node->GetItem()->StartDelivery();
  if (TMV_Failed(started)) RemoveSubscriber(node, removed);
  return started;
}

// ---- Change queues and LastChange ----

TMV_Result FRW_Service::AddChanged(FRW_StateVariable* variable) {
  // Dormant until the first subscription: nobody could receive the change,
  // and that subscription's initial event carries every value anyway.
  if (variable == nullptr || m_eventTask == nullptr) return TMV_SUCCESS;
  if (variable->IsSendingEvents(false)) {
    AddOnce(m_changedEventedVariables, variable);
  } else if (variable->IsSendingEvents(true)) {
    AddOnce(m_changedLastChangeMembers, variable);
    // A service without LastChange has nothing to rebuild; a document that
    // cannot be built leaves the last one, to be rebuilt at the next change.
    (void)UpdateLastChange(m_changedLastChangeMembers);
  }
  return TMV_SUCCESS;
}

TMV_Result FRW_Service::UpdateLastChange(const TMV_List<FRW_StateVariable*>& variables) {
  FRW_StateVariable* lastChange = FindStateVariable(FRW_GENA_LAST_CHANGE);
  if (lastChange == nullptr) return TMV_FAILURE;
  if (variables.GetItemCount() == 0) {
    // Not queued is as good as taken out.
    (void)m_changedEventedVariables.Remove(lastChange);
    return TMV_SUCCESS;
  }

  TMV_XmlElementNode event(nullptr, "Event");
  TMV_Result result = TMV_SUCCESS;
  if (!m_lastChangeNamespace.IsEmpty()) {
    result = event.SetNamespaceUri(nullptr, m_lastChangeNamespace.GetChars());
  }
  std::unique_ptr<TMV_XmlElementNode> instance(new TMV_XmlElementNode(nullptr, "InstanceID"));
  if (TMV_Succeeded(result)) result = instance->SetAttribute("val", "0");
  TMV_XmlElementNode* instanceElement = instance.get();
  if (TMV_Succeeded(result)) result = event.AddChild(instance.get());
  if (TMV_Failed(result)) return result;
  (void)instance.release();  // the document owns it
  result = variables.Apply(FRW_LastChangeXMLIterator(instanceElement));
  if (TMV_Failed(result)) return result;

  TMV_String text;
  result = FRW_XmlUtil::WriteToText(&event, text, false, 0);
  if (TMV_Succeeded(result)) result = lastChange->StoreValue(text.GetChars());
  if (TMV_Failed(result)) return result;
  AddOnce(m_changedEventedVariables, lastChange);
  return TMV_SUCCESS;
}

// ---- The eventing pass ----

TMV_Result FRW_Service::NotifyChanged() {
  SubscriberList removed;  // released after unlocking
  TMV_MutexLocker lock(m_lock);
  // Every pass, even one with nothing to publish: a subscription nobody
  // receives must not hold its place among the few a service has.
  PurgeSubscribers(removed);
  if (m_eventingPaused) return TMV_SUCCESS;

  TMV_List<FRW_StateVariable*> ready;
  for (TMV_List<FRW_StateVariable*>::Node* node = m_changedEventedVariables.GetFirstNode();
       node != nullptr;) {
    TMV_List<FRW_StateVariable*>::Node* next = node->GetNext();
    FRW_StateVariable* variable = node->GetItem();
    if (variable->IsReadyToPublish()) {
      // TMV_List::Add always succeeds; erasing a node of the list too.
      (void)ready.Add(variable);
      (void)m_changedEventedVariables.Erase(node);
      // Its document now goes out with every member it names.
      if (variable->GetName().Compare(FRW_GENA_LAST_CHANGE) == 0)
        m_changedLastChangeMembers.Clear();
    }
    node = next;
  }
  if (ready.GetItemCount() == 0) return TMV_SUCCESS;

  // One document for every subscriber of the pass.
  TMV_String propertySet;
  const TMV_Result built = FRW_EventSubscriber::BuildPropertySet(ready, propertySet);
  for (SubscriberList::Node* node = m_subscribers.GetFirstNode(); node != nullptr;) {
    SubscriberList::Node* next = node->GetNext();
    FRW_EventSubscriber& subscriber = *node->GetItem();
    if (IsPastGrace(subscriber, MonotonicNow(), m_eventingConfig.expiryGraceMs) ||
        TMV_Failed(built) || TMV_Failed(subscriber.NotifyPropertySet(propertySet))) {
      RemoveSubscriber(node, removed);
    }
    node = next;
  }
  return TMV_SUCCESS;
}

TMV_Result FRW_Service::FindSubscriber(const char* sid,
                                       TMV_Reference<FRW_EventSubscriber>& subscriber) {
  SubscriberList::Node* node = FindNode(m_subscribers, sid);
  if (node == nullptr) return TMV_ERROR_NO_SUCH_ITEM;
  subscriber = node->GetItem();
  return TMV_SUCCESS;
}

TMV_Result FRW_Service::SetTimeoutHeader(TMV_HttpResponse& response, int32_t leaseSeconds) {
  const TMV_String value = leaseSeconds < 0
                               ? TMV_String(FRW_GENA_TIMEOUT_INFINITE)
                               : FRW_GENA_TIMEOUT_PREFIX + TMV_String::FromInteger(leaseSeconds);
  return response.GetHeaders().SetHeader(FRW_GENA_HEADER_TIMEOUT, value.GetChars());
}

bool FRW_Service::IsLocalAddress(const TMV_IpAddress& address,
                                 const TMV_HttpRequestContext& context) {
  const InterfaceListing listing;
  if (TMV_Failed(listing.GetResult())) return false;
  return FRW_EventCallback::IsAcceptable(address, context, listing.GetInterfaces());
}

TMV_Result FRW_Service::PauseEventing(bool paused) {
  TMV_MutexLocker lock(m_lock);
  m_eventingPaused = paused;
  return TMV_SUCCESS;
}

void FRW_Service::ReleaseSubscribers() {
  SubscriberList removed;  // released after unlocking
  TMV_MutexLocker lock(m_lock);
  while (m_subscribers.GetFirstNode() != nullptr) {
    RemoveSubscriber(m_subscribers.GetFirstNode(), removed);
  }
}

void FRW_Service::EndEventTask() {
  FRW_ServiceEventTask* task;
  {
    TMV_MutexLocker lock(m_lock);
    task = m_eventTask;
    m_eventTask = nullptr;
  }
  // Aborts, waits for the thread and deletes the task; always 0. Outside
  // the lock, which a pass in progress needs to finish.
  if (task != nullptr) (void)task->Kill();
}

void FRW_Service::SetEventingConfig(const FRW_EventingConfig& config) {
  TMV_MutexLocker lock(m_lock);
  m_eventingConfig = config;
}

FRW_EventingConfig FRW_Service::GetEventingConfig() {
  TMV_MutexLocker lock(m_lock);
  return m_eventingConfig;
}

// ---- Helpers ----

void FRW_Service::RemoveSubscriber(SubscriberList::Node* node, SubscriberList& removed) {
  // The copy in removed keeps the subscriber alive past the lock; erasing
  // the node drops only the list's share.
  (void)removed.Add(node->GetItem());
  node->GetItem()->Abort();
  (void)m_subscribers.Erase(node);
}

void FRW_Service::PurgeSubscribers(SubscriberList& removed) {
  const TMV_TimeStamp now = MonotonicNow();
  for (SubscriberList::Node* node = m_subscribers.GetFirstNode(); node != nullptr;) {
    SubscriberList::Node* next = node->GetNext();
    const FRW_EventSubscriber& subscriber = *node->GetItem();
    if (subscriber.IsDead() || IsPastGrace(subscriber, now, m_eventingConfig.expiryGraceMs)) {
      RemoveSubscriber(node, removed);
    }
    node = next;
  }
}

uint32_t FRW_Service::CountSubscribersFrom(const TMV_IpAddress& address) const {
  uint32_t count = 0;
  for (const TMV_Reference<FRW_EventSubscriber>& subscriber : m_subscribers) {
    if (Unmapped(subscriber->GetRemoteAddress()) == address) ++count;
  }
  return count;
}

TMV_Result FRW_Service::AcceptCallbacks(const char* callback, const TMV_HttpRequestContext& context,
                                        FRW_EventSubscriber& subscriber,
                                        const FRW_EventingConfig& config) {
  TMV_List<TMV_String> urls;
  if (TMV_Failed(FRW_EventCallback::ReadItems(callback, urls))) return TMV_FAILURE;
  // Without the interfaces nothing can be judged: nothing is accepted.
  const InterfaceListing listing;
  if (TMV_Failed(listing.GetResult())) return listing.GetResult();

  // One budget for every name of the header, so that many names cannot
  // add up to a long wait.
  const TMV_Deadline deadline = TMV_Deadline::AfterMilliseconds(config.callbackResolutionMs);
  bool accepted = false;
  for (const TMV_String& url : urls) {
    TMV_SocketAddress target;
    if (TMV_Failed(FRW_EventCallback::AcceptUrl(url, context, listing.GetInterfaces(), deadline,
                                                target))) {
      continue;
    }
    const TMV_Result added = subscriber.AddCallbackURL(url.GetChars());
    if (TMV_Failed(added)) return added;
    if (!subscriber.HasDeliveryTarget()) subscriber.SetDeliveryTarget(target);
    accepted = true;
  }
  return accepted ? TMV_SUCCESS : TMV_FAILURE;
}
