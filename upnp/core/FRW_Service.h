// One UPnP service of a device: its type and identity, its lock, its state
// variables, and its eventing: the queues of state variables whose changes
// wait to be published, its subscribers and its event task.
//
// The container side (URLs, action descriptions, SCPD documents) is still to
// come; until it does, the few container operations eventing needs stand in
// the eventing block below.
#pragma once

#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/system/TMV_Mutex.h"
#include "runtime/text/TMV_List.h"
#include "runtime/text/TMV_String.h"
// Eventing (see the eventing block below).
#include "runtime/http/TMV_HttpMessage.h"
#include "runtime/http/TMV_HttpRequestContext.h"
#include "runtime/net/TMV_IpAddress.h"
#include "runtime/text/TMV_Reference.h"
#include "upnp/eventing/FRW_EventingConfig.h"

class FRW_DeviceData;
class FRW_EventSubscriber;
class FRW_StateVariable;
class FRW_TaskManager;

// Threads: the identity fields are set by the constructor and only read
// afterwards, by any thread. Everything else is guarded by the service's
// lock (GetLock), which guards the values of the service's state variables
// too.
class FRW_Service {
 public:
  // Null texts give empty ones. The device is not owned: it owns the service.
  FRW_Service(FRW_DeviceData* device, const char* serviceType, const char* serviceId,
              const char* name, const char* lastChangeNamespace);
  virtual ~FRW_Service();
  FRW_Service(const FRW_Service&) = delete;
  FRW_Service& operator=(const FRW_Service&) = delete;

  FRW_DeviceData* GetDevice() const { return m_device; }
  // For example "urn:schemas-upnp-org:service:AVTransport:1".
  const TMV_String& GetServiceType() const { return m_serviceType; }
  // For example "urn:upnp-org:serviceId:AVTransport".
  const TMV_String& GetServiceId() const { return m_serviceId; }
  // The short name, for example "AVTransport".
  const TMV_String& GetServiceName() const { return m_name; }
  // The default namespace of the service's LastChange document; may be empty.
  const TMV_String& GetLastChangeNamespace() const { return m_lastChangeNamespace; }

  // The service's lock: not recursive, never held for network transfer.
  TMV_Mutex& GetLock() { return m_lock; }

  // The queues, in the order of first change. Caller must hold the lock.
  const TMV_List<FRW_StateVariable*>& GetChangedEventedVariables() const {
    return m_changedEventedVariables;
  }
  const TMV_List<FRW_StateVariable*>& GetChangedLastChangeMembers() const {
    return m_changedLastChangeMembers;
  }

 private:
  // Not owned: the device owns the service and outlives it.
  FRW_DeviceData* const m_device;
  const TMV_String m_serviceType;
  const TMV_String m_serviceId;
  const TMV_String m_name;
  const TMV_String m_lastChangeNamespace;

  TMV_Mutex m_lock;
  // Guarded by m_lock. Not owning: the variables belong to this service.
  TMV_List<FRW_StateVariable*> m_changedLastChangeMembers;
  // Guarded by m_lock. Not owning: the variables belong to this service.
  TMV_List<FRW_StateVariable*> m_changedEventedVariables;

  // ======================================================================
  // Eventing: GENA subscriptions, the change queues, the LastChange
  // document and the event task. Implemented in upnp/eventing/
  // (FRW_ServiceEventing.cpp, FRW_ServiceEventTask.*).
  //
  // Lock rules: every operation below takes the service's lock unless it
  // says the caller holds it. Under the lock NOTIFYs are only queued and
  // tasks only started or aborted; a subscriber's last reference is always
  // released after unlocking, since its destructor waits for its
  // notification task's thread.
  // ======================================================================
 public:
  class FRW_ServiceEventTask;

  // SUBSCRIBE without SID. The lease is in seconds (the device host grants
  // its default, 1800). Subscribers dead or past their lease's grace go
  // first; a peer address that holds FRW_GENA_MAX_SUBSCRIBERS_PER_ADDRESS
  // subscriptions loses its oldest to the new one. Fills the response:
  //   500 "Internal Server Error", TMV_FAILURE: FRW_GENA_MAX_SUBSCRIBERS
  //     subscriptions present, or no SID could be drawn;
  //   412 "Precondition Failed", TMV_FAILURE: CALLBACK not beginning with
  //     "<", or no item acceptable (FRW_EventCallback: http only, an
  //     address literal or a name resolved within the configured time, an
  //     address on the subscriber's side);
  //   412 with SID and TIMEOUT, TMV_FAILURE: the initial event could not be
  //     queued; the same with the task manager's failure when the event task
  //     could not start;
  //   else "SID" = "uuid:" + a random UUID, "TIMEOUT" = "Second-" + lease,
  //     0. The initial event (SEQ 0, every variable evented directly,
  //     LastChange with every member) is queued but held until
  //     ReleaseInitialEvent.
  // The context gives the local address (kept with the subscription, and
  // the link the callback must be on) and the remote one (the subscriber).
  // Caller must not hold the lock.
  TMV_Result ProcessNewSubscription(const TMV_Reference<FRW_TaskManager>& taskManager,
                                    const TMV_HttpRequestContext& context, const char* callback,
                                    int32_t leaseSeconds, TMV_HttpResponse& response);
  // SUBSCRIBE with SID (letter case ignored). 412 "Precondition Failed",
  // TMV_FAILURE: no such subscription; or one whose lease has ended or
  // that is dead, which is removed. Else the lease starts again, the local
  // address is stored, "SID" (as stored) and "TIMEOUT" are set; 0.
  TMV_Result ProcessRenewSubscription(const TMV_HttpRequestContext& context, const char* sid,
                                      int32_t leaseSeconds, TMV_HttpResponse& response);
  // UNSUBSCRIBE. 412 "Precondition Failed", TMV_FAILURE without such a
  // subscription; else it is removed (an expired one too), 0. Its delivery
  // is aborted under the lock and joined after it, so this may wait for a
  // delivery in progress, never holding the lock.
  TMV_Result ProcessCancelSubscription(const TMV_HttpRequestContext& context, const char* sid,
                                       TMV_HttpResponse& response);
  // Lets the subscription's queued events go, the initial one first. The
  // device host calls it once the SUBSCRIBE response has been written,
  // whatever the outcome. TMV_ERROR_NO_SUCH_ITEM without such a
  // subscription; the failure to start its delivery, which removes it.
  TMV_Result ReleaseInitialEvent(const char* sid);

  // Queues a changed variable for publication, once the first subscription
  // has started the event task (before it, nothing is queued): a variable
  // evented directly joins the changed evented variables; a LastChange
  // member joins the changed LastChange members and LastChange is rebuilt;
  // each at most once, in the order of its first change; any other
  // variable is ignored. Always 0.
  // Caller must hold the lock (FRW_StateVariable::SetValue does).
  TMV_Result AddChanged(FRW_StateVariable* variable);
  // Rebuilds the value of "LastChange" from the members in the list and
  // queues it; an empty list takes it out of the queue, its value kept.
  // TMV_FAILURE for a service without "LastChange"; a failure of the
  // document, with nothing changed. Caller must hold the lock.
  TMV_Result UpdateLastChange(const TMV_List<FRW_StateVariable*>& variables);
  // One eventing pass: drops subscribers dead or past their grace, takes
  // the queued variables whose moderation allows, and sends one event of
  // them to every subscriber, removing those that cannot take it. Always 0.
  // Caller must not hold the lock.
  TMV_Result NotifyChanged();
  // The subscription with that SID, letter case ignored; 0, or
  // TMV_ERROR_NO_SUCH_ITEM. Caller must hold the lock, and must not let
  // the copy it gets be the last reference released under the lock.
  TMV_Result FindSubscriber(const char* sid, TMV_Reference<FRW_EventSubscriber>& subscriber);
  // Sets "TIMEOUT" (replacing): "Second-infinite" for a negative lease,
  // else "Second-" and the seconds.
  static TMV_Result SetTimeoutHeader(TMV_HttpResponse& response, int32_t leaseSeconds);
  // Whether NOTIFYs may go to the address for a SUBSCRIBE over a connection
  // with the context's addresses (FRW_EventCallback::IsAcceptable on this
  // host's interfaces). False when the interfaces cannot be listed.
  static bool IsLocalAddress(const TMV_IpAddress& address, const TMV_HttpRequestContext& context);
  // Holds or lets go publication (passes drop the dead still). Always 0.
  TMV_Result PauseEventing(bool paused);
  // Takes every subscriber out under the lock, aborting its delivery, and
  // releases them after unlocking. Caller must not hold the lock.
  void ReleaseSubscribers();

  // The times eventing runs by; set before the first subscription (later
  // subscribers and the event task's next start take a new value).
  void SetEventingConfig(const FRW_EventingConfig& config);
  FRW_EventingConfig GetEventingConfig();
  // Present subscriptions. Caller must hold the lock.
  int32_t GetSubscriberCount() const { return m_subscribers.GetItemCount(); }
  // The event task, null before the first accepted subscription. Caller
  // must hold the lock.
  FRW_ServiceEventTask* GetEventTask() const { return m_eventTask; }

  // ---- Container operations eventing needs; the container side of the
  // service brings its own (lead: keep those, drop these) ----
  // Appends a state variable, which the service then owns. While the
  // service is built only.
  TMV_Result AddStateVariable(FRW_StateVariable* variable);
  // In SCPD order. Owned by the service.
  const TMV_List<FRW_StateVariable*>& GetStateVariables() const { return m_stateVariables; }
  // The first of that name (letter case ignored), or null.
  FRW_StateVariable* FindStateVariable(const char* name) const;
  // FRW_StateVariable::SetValue on the variable of that name; TMV_FAILURE
  // when there is none. Takes the lock: the caller must not hold it.
  TMV_Result SetStateVariable(const char* name, const char* value);

 private:
  // Takes the node's subscriber out of the list into removed, aborting its
  // delivery. Caller must hold the lock.
  void RemoveSubscriber(TMV_List<TMV_Reference<FRW_EventSubscriber>>::Node* node,
                        TMV_List<TMV_Reference<FRW_EventSubscriber>>& removed);
  // Moves subscribers that are dead or past their grace into removed.
  // Caller must hold the lock.
  void PurgeSubscribers(TMV_List<TMV_Reference<FRW_EventSubscriber>>& removed);
  // Subscriptions held by the peer address. Caller must hold the lock.
  uint32_t CountSubscribersFrom(const TMV_IpAddress& address) const;
  // Checks the CALLBACK items and gives the subscriber those accepted.
  // Takes no lock.
  TMV_Result AcceptCallbacks(const char* callback, const TMV_HttpRequestContext& context,
                             FRW_EventSubscriber& subscriber, const FRW_EventingConfig& config);

  // Description (container stand-in): written while the service is built.
  // Owned.
  TMV_List<FRW_StateVariable*> m_stateVariables;
  // Guarded by m_lock. Owned by the task manager it runs in, which outlives
  // the service's use of it; null until the first accepted subscription.
  FRW_ServiceEventTask* m_eventTask = nullptr;
  // Guarded by m_lock. In the order of acceptance.
  TMV_List<TMV_Reference<FRW_EventSubscriber>> m_subscribers;
  bool m_eventingPaused = false;        // guarded by m_lock
  FRW_EventingConfig m_eventingConfig;  // guarded by m_lock
  // ======================== End of eventing ========================
};
