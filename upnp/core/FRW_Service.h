// One UPnP service of a device: its type, identity and the three URLs under
// which the device host serves its SCPD, takes its control requests and its
// event subscriptions; its action descriptions and state variables as read
// from an SCPD text, and the documents written from them; and the eventing
// state: its lock, the queues of changed variables, its subscribers and its
// event task. The eventing operations are implemented in upnp/eventing/.
#pragma once

#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/http/TMV_HttpMessage.h"
#include "runtime/http/TMV_HttpRequestContext.h"
#include "runtime/net/TMV_IpAddress.h"
#include "runtime/system/TMV_Mutex.h"
#include "runtime/system/TMV_ThreadAnnotations.h"
#include "runtime/system/TMV_TimeStamp.h"
#include "runtime/text/TMV_Array.h"
#include "runtime/text/TMV_List.h"
#include "runtime/text/TMV_Reference.h"
#include "runtime/text/TMV_String.h"
#include "runtime/xml/TMV_XmlElementNode.h"
#include "upnp/eventing/FRW_EventingConfig.h"

class FRW_ActionDesc;
class FRW_DeviceData;
class FRW_EventSubscriber;
class FRW_StateVariable;
class FRW_TaskManager;

// Threads: the description part (texts, URLs, action descriptions, state
// variables with their descriptions, rates and extra attributes) is built on
// the thread that builds the device, before its HTTP handler exists, and
// only read afterwards, by any thread. The values of the state variables,
// the change queues and the eventing state are guarded by the service's lock
// (GetLock). The variables' values and moderation fields live in the
// variables (FRW_StateVariable), where the analysis cannot name this lock:
// the notes there are comments.
class FRW_Service {
 public:
  // ---- Construction and contents ----

  // Null texts give empty ones. With a name, the three URLs are built from
  // it (InitUrls). The device is not owned: it owns the service. It may be
  // null only for a service used alone (tests); its URLs then stay relative.
  FRW_Service(FRW_DeviceData* device, const char* serviceType, const char* serviceId,
              const char* name, const char* lastChangeNamespace);
  // Stops the event task and waits for its thread to end, whether it runs
  // in a task manager or on a thread of its own; then ReleaseContents.
  virtual ~FRW_Service();
  FRW_Service(const FRW_Service&) = delete;
  FRW_Service& operator=(const FRW_Service&) = delete;

  // Releases the subscribers (their deliveries end), empties the change
  // queues and deletes every action description and state variable.
  // Takes the lock: the caller must not hold it.
  void ReleaseContents() TMV_EXCLUDES(m_lock);

  // Reads an SCPD text into state variables and action descriptions, after
  // ReleaseContents. TMV_ERROR_INVALID_PARAMETERS for null, with nothing
  // changed. TMV_FAILURE for malformed XML, a root other than "scpd", a
  // missing or empty "serviceStateTable", an empty variable name or type,
  // an empty action name or argument field, a related variable that does
  // not exist, two return values in one action, or a missing range bound of
  // a type without a known range; what was read before the failure stays.
  // Range bounds are read as 64-bit numbers, so "ui4" bounds round-trip.
  // While the service is being built only.
  TMV_Result ParseScpd(const char* text);
  // Replaces the text by the SCPD document generated from the model, with
  // an XML declaration and 2-space indentation. TMV_FAILURE, text
  // untouched, for a service without state variables; else the first
  // failure of building or writing.
  TMV_Result GetScpdXml(TMV_String& text) const;
  // Appends the "service" element of the device description (type, id and
  // the request strings of the three URLs) to the parent, and hands it out
  // when element is not null. The first failure of the tree.
  TMV_Result AddServiceElement(TMV_XmlElementNode* parent,
                               TMV_XmlElementNode** element = nullptr) const;

  // ---- Identity ----

  FRW_DeviceData* GetDevice() const { return m_device; }
  // For example "urn:schemas-upnp-org:service:AVTransport:1".
  const TMV_String& GetServiceType() const { return m_serviceType; }
  // For example "urn:upnp-org:serviceId:AVTransport".
  const TMV_String& GetServiceId() const { return m_serviceId; }
  // The short name, for example "AVTransport".
  const TMV_String& GetServiceName() const { return m_name; }
  // The default namespace of the service's LastChange document; may be empty.
  const TMV_String& GetLastChangeNamespace() const { return m_lastChangeNamespace; }
  // Replaces the last character of the type by the version in decimal.
  // TMV_FAILURE for version 0 or an empty type.
  TMV_Result ForceVersion(uint32_t version);

  // ---- URLs ----

  // name "/" device UUID "/scpd.xml", "/control.xml" and "/event.xml": no
  // leading "/", so the device puts them below its URL base. Always 0.
  TMV_Result InitUrls(const char* name);
  // The URLs as written in a description: relative or absolute. Null gives
  // the empty text.
  TMV_Result SetScpdUrl(const char* url) { return m_scpdUrl.Assign(url); }
  TMV_Result SetControlUrl(const char* url) { return m_controlUrl.Assign(url); }
  TMV_Result SetEventSubUrl(const char* url) { return m_eventSubUrl.Assign(url); }
  // The URLs as stored.
  const TMV_String& GetStoredScpdUrl() const { return m_scpdUrl; }
  const TMV_String& GetStoredControlUrl() const { return m_controlUrl; }
  const TMV_String& GetStoredEventSubUrl() const { return m_eventSubUrl; }
  // The stored URL made absolute by the device: with absolute, the whole URL
  // (the scheme's default port left out, fragment kept); otherwise its
  // request string (path and query), which the description carries and the
  // device host's lookups compare. Without a device, the stored text.
  TMV_String GetScpdUrl(bool absolute) const { return MakeUrl(m_scpdUrl, absolute); }
  TMV_String GetControlUrl(bool absolute) const { return MakeUrl(m_controlUrl, absolute); }
  TMV_String GetEventSubUrl(bool absolute) const { return MakeUrl(m_eventSubUrl, absolute); }

  // ---- Lookups (names compared ignoring ASCII letter case) ----

  // Appends a state variable built by hand, which the service then owns;
  // TMV_ERROR_INVALID_PARAMETERS for null. While the service is built only.
  TMV_Result AddStateVariable(FRW_StateVariable* variable);
  // In SCPD order. Owned by the service.
  const TMV_Array<FRW_ActionDesc*>& GetActionDescs() const { return m_actionDescs; }
  const TMV_List<FRW_StateVariable*>& GetStateVariables() const { return m_stateVariables; }
  // The first of that name, or null.
  FRW_StateVariable* FindStateVariable(const char* name) const;
  FRW_ActionDesc* FindActionDesc(const char* name) const;
  // Whether some state variable is evented directly.
  bool IsSubscribable() const;

  // ---- State-variable setters ----
  // Each gives TMV_FAILURE when no variable has the name. The value setters
  // take the lock: the caller must not hold it.

  // FRW_StateVariable::SetValue: an equal value changes nothing, a refused
  // one gives TMV_ERROR_INVALID_PARAMETERS, else it is stored and queued.
  TMV_Result SetStateVariable(const char* name, const char* value) TMV_EXCLUDES(m_lock);
  // FRW_StateVariable::SetRate (TMV_FAILURE unless evented directly).
  TMV_Result SetStateVariableRate(const char* name, TMV_TimeStamp rate) TMV_EXCLUDES(m_lock);
  // FRW_StateVariable::SetExtraAttribute.
  TMV_Result SetStateVariableAttribute(const char* name, const char* attribute, const char* value)
      TMV_EXCLUDES(m_lock);
  // A copy of the value; TMV_ERROR_INVALID_PARAMETERS when no variable has
  // the name.
  TMV_Result GetStateVariableValue(const char* name, TMV_String& value) const TMV_EXCLUDES(m_lock);
  // Adds 1 to the value read as a signed 32-bit number (leading blanks
  // skipped, up to the first non-digit) and sets the result, in one critical
  // section. TMV_FAILURE for an empty value, one that does not parse, or
  // one at the largest 32-bit number.
  TMV_Result IncStateVariable(const char* name) TMV_EXCLUDES(m_lock);

  // ---- Lock and change queues ----

  // The service's lock: not recursive, never held for network transfer.
  TMV_Mutex& GetLock() TMV_RETURN_CAPABILITY(m_lock) { return m_lock; }

  // The queues, in the order of first change. Caller must hold the lock.
  const TMV_List<FRW_StateVariable*>& GetChangedEventedVariables() const TMV_REQUIRES(m_lock) {
    return m_changedEventedVariables;
  }
  const TMV_List<FRW_StateVariable*>& GetChangedLastChangeMembers() const TMV_REQUIRES(m_lock) {
    return m_changedLastChangeMembers;
  }

 private:
  // The stored URL made absolute by the device, whole or as request string.
  TMV_String MakeUrl(const TMV_String& url, bool absolute) const;
  // The parts of ParseScpd.
  TMV_Result ParseStateVariable(const TMV_XmlElementNode& element);
  TMV_Result ParseAction(const TMV_XmlElementNode& element);

  // Not owned: the device owns the service and outlives it.
  FRW_DeviceData* const m_device;
  TMV_String m_serviceType;  // description; ForceVersion while built
  const TMV_String m_serviceId;
  const TMV_String m_name;
  const TMV_String m_lastChangeNamespace;
  TMV_String m_scpdUrl;      // description
  TMV_String m_controlUrl;   // description
  TMV_String m_eventSubUrl;  // description
  // Description: written by ParseScpd and ReleaseContents only. Owned.
  TMV_Array<FRW_ActionDesc*> m_actionDescs;
  // Description: written by ParseScpd and ReleaseContents only. Owned; their
  // values are guarded by m_lock.
  TMV_List<FRW_StateVariable*> m_stateVariables;

  TMV_Mutex m_lock;
  // Not owning: the variables belong to this service.
  TMV_List<FRW_StateVariable*> m_changedLastChangeMembers TMV_GUARDED_BY(m_lock);
  // Not owning: the variables belong to this service.
  TMV_List<FRW_StateVariable*> m_changedEventedVariables TMV_GUARDED_BY(m_lock);

  // ======================================================================
  // Eventing: GENA subscriptions, the change queues, the LastChange
  // document and the event task. Implemented in upnp/eventing/
  // (FRW_ServiceEventing.cpp, FRW_ServiceEventTask.*).
  //
  // Lock rules: every operation below takes the service's lock unless it
  // says the caller holds it. Under the lock NOTIFYs are only queued and
  // tasks only started or aborted (the device's task manager has no limit,
  // so a start never waits for a slot); a subscriber's last reference is
  // always released after unlocking, since its destructor waits for its
  // notification task's thread, and the event task is joined after
  // unlocking too, since its pass takes the lock.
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
                                    int32_t leaseSeconds, TMV_HttpResponse& response)
      TMV_EXCLUDES(m_lock);
  // SUBSCRIBE with SID (letter case ignored). 412 "Precondition Failed",
  // TMV_FAILURE: no such subscription; or one whose lease has ended or
  // that is dead, which is removed. Else the lease starts again, the local
  // address is stored, "SID" (as stored) and "TIMEOUT" are set; 0.
  TMV_Result ProcessRenewSubscription(const TMV_HttpRequestContext& context, const char* sid,
                                      int32_t leaseSeconds, TMV_HttpResponse& response)
      TMV_EXCLUDES(m_lock);
  // UNSUBSCRIBE. 412 "Precondition Failed", TMV_FAILURE without such a
  // subscription; else it is removed (an expired one too), 0. Its delivery
  // is aborted under the lock and joined after it, so this may wait for a
  // delivery in progress, never holding the lock.
  TMV_Result ProcessCancelSubscription(const TMV_HttpRequestContext& context, const char* sid,
                                       TMV_HttpResponse& response) TMV_EXCLUDES(m_lock);
  // Lets the subscription's queued events go, the initial one first. The
  // device host calls it once the SUBSCRIBE response has been written,
  // whatever the outcome. TMV_ERROR_NO_SUCH_ITEM without such a
  // subscription; the failure to start its delivery, which removes it.
  TMV_Result ReleaseInitialEvent(const char* sid) TMV_EXCLUDES(m_lock);

  // Queues a changed variable for publication, once the first subscription
  // has started the event task (before it, nothing is queued): a variable
  // evented directly joins the changed evented variables; a LastChange
  // member joins the changed LastChange members and LastChange is rebuilt;
  // each at most once, in the order of its first change; any other
  // variable is ignored. Always 0.
  // Caller must hold the lock (FRW_StateVariable::SetValue does).
  TMV_Result AddChanged(FRW_StateVariable* variable) TMV_REQUIRES(m_lock);
  // Rebuilds the value of "LastChange" from the members in the list and
  // queues it; an empty list takes it out of the queue, its value kept.
  // TMV_FAILURE for a service without "LastChange"; a failure of the
  // document, with nothing changed. Caller must hold the lock.
  TMV_Result UpdateLastChange(const TMV_List<FRW_StateVariable*>& variables) TMV_REQUIRES(m_lock);
  // One eventing pass: drops subscribers dead or past their grace, takes
  // the queued variables whose moderation allows, and sends one event of
  // them to every subscriber, removing those that cannot take it. Always 0.
  // Caller must not hold the lock.
  TMV_Result NotifyChanged() TMV_EXCLUDES(m_lock);
  // The subscription with that SID, letter case ignored; 0, or
  // TMV_ERROR_NO_SUCH_ITEM. Caller must hold the lock, and must not let
  // the copy it gets be the last reference released under the lock.
  TMV_Result FindSubscriber(const char* sid, TMV_Reference<FRW_EventSubscriber>& subscriber)
      TMV_REQUIRES(m_lock);
  // Sets "TIMEOUT" (replacing): "Second-infinite" for a negative lease,
  // else "Second-" and the seconds.
  static TMV_Result SetTimeoutHeader(TMV_HttpResponse& response, int32_t leaseSeconds);
  // Whether NOTIFYs may go to the address for a SUBSCRIBE over a connection
  // with the context's addresses (FRW_EventCallback::IsAcceptable on this
  // host's interfaces). False when the interfaces cannot be listed.
  static bool IsLocalAddress(const TMV_IpAddress& address, const TMV_HttpRequestContext& context);
  // Holds or lets go publication (passes drop the dead still). Always 0.
  TMV_Result PauseEventing(bool paused) TMV_EXCLUDES(m_lock);
  // Takes every subscriber out under the lock, aborting its delivery, and
  // releases them after unlocking. Caller must not hold the lock.
  void ReleaseSubscribers() TMV_EXCLUDES(m_lock);

  // The times eventing runs by; set before the first subscription (later
  // subscribers and the event task's next start take a new value).
  void SetEventingConfig(const FRW_EventingConfig& config) TMV_EXCLUDES(m_lock);
  FRW_EventingConfig GetEventingConfig() TMV_EXCLUDES(m_lock);
  // Present subscriptions. Caller must hold the lock.
  int32_t GetSubscriberCount() const TMV_REQUIRES(m_lock) { return m_subscribers.GetItemCount(); }
  // The event task, null before the first accepted subscription. Caller
  // must hold the lock.
  FRW_ServiceEventTask* GetEventTask() const TMV_REQUIRES(m_lock) { return m_eventTask; }

 private:
  // Stops the event task and waits for it (the destructor). Its pass takes
  // the lock, so the caller must not hold it.
  void EndEventTask() TMV_EXCLUDES(m_lock);
  // Takes the node's subscriber out of the list into removed, aborting its
  // delivery. Caller must hold the lock.
  void RemoveSubscriber(TMV_List<TMV_Reference<FRW_EventSubscriber>>::Node* node,
                        TMV_List<TMV_Reference<FRW_EventSubscriber>>& removed) TMV_REQUIRES(m_lock);
  // Moves subscribers that are dead or past their grace into removed.
  // Caller must hold the lock.
  void PurgeSubscribers(TMV_List<TMV_Reference<FRW_EventSubscriber>>& removed) TMV_REQUIRES(m_lock);
  // Subscriptions held by the peer address. Caller must hold the lock.
  uint32_t CountSubscribersFrom(const TMV_IpAddress& address) const TMV_REQUIRES(m_lock);
  // Checks the CALLBACK items and gives the subscriber those accepted.
  // Takes no lock.
  TMV_Result AcceptCallbacks(const char* callback, const TMV_HttpRequestContext& context,
                             FRW_EventSubscriber& subscriber, const FRW_EventingConfig& config);

  // Owned: started by the first accepted subscription (in the task
  // manager given, else on a thread of its own), stopped and deleted by
  // the destructor. Null until then.
  FRW_ServiceEventTask* m_eventTask TMV_GUARDED_BY(m_lock) = nullptr;
  // In the order of acceptance. Each subscriber's lease, SEQ, hold, dead
  // flag and task pointer are guarded by this lock too (see
  // FRW_EventSubscriber).
  TMV_List<TMV_Reference<FRW_EventSubscriber>> m_subscribers TMV_GUARDED_BY(m_lock);
  bool m_eventingPaused TMV_GUARDED_BY(m_lock) = false;
  FRW_EventingConfig m_eventingConfig TMV_GUARDED_BY(m_lock);
  // ======================== End of eventing ========================
};

// ---- Matchers for the lookups of a service's parts and a device's services ----
// Each holds the one text it looks for and is called with a candidate.

// An action description of that name, letter case ignored.
class FRW_ActionDescNameFinder {
 public:
  explicit FRW_ActionDescNameFinder(const char* name) : m_name(name) {}
  virtual ~FRW_ActionDescNameFinder() = default;
  bool operator()(const FRW_ActionDesc* actionDesc) const;

 private:
  TMV_String m_name;
};

// A state variable of that name, letter case ignored.
class FRW_StateVariableNameFinder {
 public:
  explicit FRW_StateVariableNameFinder(const char* name) : m_name(name) {}
  virtual ~FRW_StateVariableNameFinder() = default;
  bool operator()(const FRW_StateVariable* variable) const;

 private:
  TMV_String m_name;
};

// A service whose type equals the text, letter case ignored; a text ending
// in "*" matches every type that begins with the text before the "*" (the
// AVTransport type with "*" for its version finds any version).
class FRW_ServiceTypeFinder {
 public:
  explicit FRW_ServiceTypeFinder(const char* type) : m_type(type) {}
  virtual ~FRW_ServiceTypeFinder() = default;
  bool operator()(const FRW_Service* service) const;

 private:
  TMV_String m_type;
};

// A service whose id equals the text, letter case ignored.
class FRW_ServiceIDFinder {
 public:
  explicit FRW_ServiceIDFinder(const char* id) : m_id(id) {}
  virtual ~FRW_ServiceIDFinder() = default;
  bool operator()(const FRW_Service* service) const;

 private:
  TMV_String m_id;
};

// A service whose name equals the text, letter case ignored.
class FRW_ServiceNameFinder {
 public:
  explicit FRW_ServiceNameFinder(const char* name) : m_name(name) {}
  virtual ~FRW_ServiceNameFinder() = default;
  bool operator()(const FRW_Service* service) const;

 private:
  TMV_String m_name;
};

// A service one of whose URLs equals the text, letter case ignored: taken
// whole when the text begins with "http://" (exact case), else as request
// string. The three finders below choose the URL.
class FRW_ServiceUrlFinder {
 public:
  enum Kind { SCPD, CONTROL, EVENT_SUB };
  FRW_ServiceUrlFinder(Kind kind, const char* url) : m_kind(kind), m_url(url) {}
  virtual ~FRW_ServiceUrlFinder() = default;
  bool operator()(const FRW_Service* service) const;

 private:
  Kind m_kind;
  TMV_String m_url;
};

class FRW_ServiceSCPDURLFinder : public FRW_ServiceUrlFinder {
 public:
  explicit FRW_ServiceSCPDURLFinder(const char* url) : FRW_ServiceUrlFinder(SCPD, url) {}
};

class FRW_ServiceControlURLFinder : public FRW_ServiceUrlFinder {
 public:
  explicit FRW_ServiceControlURLFinder(const char* url) : FRW_ServiceUrlFinder(CONTROL, url) {}
};

class FRW_ServiceEventSubURLFinder : public FRW_ServiceUrlFinder {
 public:
  explicit FRW_ServiceEventSubURLFinder(const char* url) : FRW_ServiceUrlFinder(EVENT_SUB, url) {}
};
