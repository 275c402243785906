// One accepted GENA subscription of a service: its SID, callback URLs and
// the address its NOTIFYs go to, its lease, its event sequence number, and
// the notification task that delivers its events.
#pragma once

#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/net/TMV_IpAddress.h"
#include "runtime/net/TMV_SocketAddress.h"
#include "runtime/system/TMV_TimeStamp.h"
#include "runtime/text/TMV_Array.h"
#include "runtime/text/TMV_List.h"
#include "runtime/text/TMV_Reference.h"
#include "runtime/text/TMV_String.h"
#include "upnp/eventing/FRW_EventingConfig.h"

class FRW_EventDeliveryTask;
class FRW_Service;
class FRW_StateVariable;
class FRW_TaskManager;
class TMV_HttpRequest;

// Held through thread-safe TMV_References: the service's subscriber list
// holds the lasting one.
//
// Threads: the service calls everything under its lock, which guards SEQ,
// the notification task pointer, the lease, the hold and the dead flag (in
// comments only: the service reaches its subscribers through references,
// which the analysis cannot tie to the service's lock); the NOTIFYs travel
// on the notification task's thread, which never takes the service's
// lock. The destructor waits for that thread, so the last reference must
// never be released under the service's lock: the service unlinks and
// aborts under it (Abort) and releases afterwards. A subscriber used
// without a service (a control point's own) is used by one thread at a
// time.
class FRW_EventSubscriber {
 public:
  // The lease is in seconds; -1 counts as 300 s. The task manager runs the
  // notification task; the service is not owned (it owns the subscriber and
  // outlives it).
  FRW_EventSubscriber(const TMV_Reference<FRW_TaskManager>& taskManager, FRW_Service* service,
                      const char* sid, int32_t leaseSeconds);
  // Ends the notification task (abort, wait for its thread, delete it with
  // the NOTIFYs still queued): none is sent after the subscriber is gone.
  ~FRW_EventSubscriber();
  FRW_EventSubscriber(const FRW_EventSubscriber&) = delete;
  FRW_EventSubscriber& operator=(const FRW_EventSubscriber&) = delete;

  // ---- Lease ----

  // The lease ends now + leaseSeconds (-1: 300 s) on the monotonic clock.
  // Always 0.
  TMV_Result SetTimeout(int32_t leaseSeconds);
  // When the lease ends, on the monotonic clock (TMV_System::
  // GetMonotonicTimeStamp).
  TMV_TimeStamp GetExpirationTime() const { return m_expirationTime; }

  // ---- Identity and addresses ----

  const TMV_String& GetSID() const { return m_sid; }
  FRW_Service* GetService() const { return m_service; }
  // The local address of the connection of the last SUBSCRIBE or renewal;
  // kept, not used for sending. Always 0.
  TMV_Result SetLocalIf(const TMV_SocketAddress& address);
  const TMV_SocketAddress& GetLocalIf() const { return m_localIf; }
  // The peer that subscribed: subscriptions are counted per peer address.
  void SetRemoteAddress(const TMV_IpAddress& address) { m_remoteAddress = address; }
  const TMV_IpAddress& GetRemoteAddress() const { return m_remoteAddress; }

  // Appends an accepted callback URL as written. TMV_ERROR_INVALID_PARAMETERS
  // for null.
  TMV_Result AddCallbackURL(const char* url);
  const TMV_Array<TMV_String>& GetCallbackURLs() const { return m_callbackUrls; }
  // 0 when a callback URL is exactly the text, else TMV_ERROR_NO_SUCH_ITEM.
  TMV_Result FindCallbackURL(const char* url) const;
  // Where NOTIFYs go: the address and port accepted for the first callback
  // URL at SUBSCRIBE. Nothing is sent before one is set.
  void SetDeliveryTarget(const TMV_SocketAddress& target);
  bool HasDeliveryTarget() const { return m_hasTarget; }
  const TMV_SocketAddress& GetDeliveryTarget() const { return m_target; }

  // The times and the connector seam of its deliveries; before its first
  // event.
  void SetEventingConfig(const FRW_EventingConfig& config) { m_config = config; }

  // ---- Events ----

  // SEQ: the sequence number the next event carries.
  uint32_t GetEventKey() const { return m_eventKey; }
  void SetEventKey(uint32_t key) { m_eventKey = key; }

  // One event of the variables of the list that are evented directly, with
  // their present values: BuildPropertySet, then NotifyPropertySet.
  // TMV_FAILURE, SEQ unchanged, when none is evented directly.
  TMV_Result Notify(const TMV_List<FRW_StateVariable*>& variables);
  // Queues one NOTIFY carrying the property set to the first callback URL,
  // with the next SEQ (after 4294967295 comes 1: 0 is only the first
  // event's). The first one makes the notification task and starts it,
  // unless delivery is held. TMV_FAILURE, SEQ unchanged, for a dead
  // subscriber, one without a delivery target or whose first callback URL
  // is not an http URL. Failures after SEQ moved: the task's start (the
  // task and the request are deleted), or TMV_ERROR_NOT_ENOUGH_SPACE when
  // FRW_GENA_MAX_PENDING_NOTIFIES NOTIFYs or FRW_GENA_MAX_PENDING_BODY_BYTES
  // of bodies are waiting already (an idle queue takes any one), which
  // makes the subscriber dead.
  TMV_Result NotifyPropertySet(const TMV_String& propertySet);
  // The property set of the variables of the list evented directly, each
  // with its value as text, written with an XML declaration on one line.
  // TMV_FAILURE, text empty, when none is evented directly; the writer's
  // failure otherwise. Caller must hold the variables' service's lock.
  static TMV_Result BuildPropertySet(const TMV_List<FRW_StateVariable*>& variables,
                                     TMV_String& text);

  // Until StartDelivery, NOTIFYs are queued but none is sent: the initial
  // event must not reach the subscriber before the SUBSCRIBE response that
  // tells it the SID.
  void HoldDelivery() { m_held = true; }
  bool IsDeliveryHeld() const { return m_held; }
  // Ends the hold: starts the notification task when events wait in it.
  // 0, or the start's failure (the subscriber is then dead).
  TMV_Result StartDelivery();

  // Whether the subscription can take no more events: its queue overflowed,
  // its receiver answered 412, or deliveries in a row did not complete.
  bool IsDead() const;
  // Stops delivery without waiting (the task's thread ends on its own; the
  // destructor joins it). The subscriber is dead from here.
  void Abort();

  // The notification task, for tests; null before the first event.
  FRW_EventDeliveryTask* GetNotificationTask() const { return m_task; }

 private:
  // Makes the request of one event: NOTIFY to the first callback URL with
  // NT, NTS, SID and SEQ in that order and the property set as its body.
  TMV_Result MakeRequest(const TMV_String& propertySet, TMV_HttpRequest*& request) const;

  const TMV_Reference<FRW_TaskManager> m_taskManager;
  FRW_Service* const m_service;  // not owned: the service owns this subscriber
  uint32_t m_eventKey;           // guarded by the service's lock
  // Owned; null until the first event. Guarded by the service's lock.
  FRW_EventDeliveryTask* m_task;
  bool m_taskStarted;  // guarded by the service's lock
  bool m_held;         // guarded by the service's lock
  bool m_dead;         // guarded by the service's lock
  const TMV_String m_sid;
  TMV_SocketAddress m_localIf;           // guarded by the service's lock
  TMV_IpAddress m_remoteAddress;         // written before the subscriber is listed
  TMV_Array<TMV_String> m_callbackUrls;  // written before the subscriber is listed
  TMV_SocketAddress m_target;            // written before the subscriber is listed
  bool m_hasTarget;                      // written before the subscriber is listed
  FRW_EventingConfig m_config;           // written before the first event
  TMV_TimeStamp m_expirationTime;        // guarded by the service's lock; monotonic
};

// Matches the subscribers of one service (a control point's lookup).
class FRW_EventSubscriberFinderByService {
 public:
  // The service is not owned.
  explicit FRW_EventSubscriberFinderByService(FRW_Service* service) : m_service(service) {}
  virtual ~FRW_EventSubscriberFinderByService() = default;
  bool operator()(const TMV_Reference<FRW_EventSubscriber>& subscriber) const;

 private:
  FRW_Service* const m_service;
};
