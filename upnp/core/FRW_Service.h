// One UPnP service of a device: its type, identity and the three URLs under
// which the device host serves its SCPD, takes its control requests and its
// event subscriptions; its action descriptions and state variables as read
// from an SCPD text, and the documents written from them; and the eventing
// state: its lock, the queues of changed variables, its subscribers and its
// event task. The eventing operations are implemented in upnp/eventing/.
#pragma once

#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/system/TMV_Mutex.h"
#include "runtime/system/TMV_TimeStamp.h"
#include "runtime/text/TMV_Array.h"
#include "runtime/text/TMV_List.h"
#include "runtime/text/TMV_String.h"
#include "runtime/xml/TMV_XmlElementNode.h"

class FRW_ActionDesc;
class FRW_DeviceData;
class FRW_StateVariable;

// Threads: the description part (texts, URLs, action descriptions, state
// variables with their descriptions, rates and extra attributes) is built on
// the thread that builds the device, before its HTTP handler exists, and
// only read afterwards, by any thread. The values of the state variables,
// the change queues and the eventing state are guarded by the service's lock
// (GetLock).
class FRW_Service {
 public:
  // ---- Construction and contents ----

  // Null texts give empty ones. With a name, the three URLs are built from
  // it (InitUrls). The device is not owned: it owns the service. It may be
  // null only for a service used alone (tests); its URLs then stay relative.
  FRW_Service(FRW_DeviceData* device, const char* serviceType, const char* serviceId,
              const char* name, const char* lastChangeNamespace);
  // ReleaseContents. The event task is not touched: the device's task
  // manager owns it and has stopped it before the service goes.
  virtual ~FRW_Service();
  FRW_Service(const FRW_Service&) = delete;
  FRW_Service& operator=(const FRW_Service&) = delete;

  // Releases the subscribers (their deliveries end), empties the change
  // queues and deletes every action description and state variable.
  // Takes the lock: the caller must not hold it.
  void ReleaseContents();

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
  TMV_Result SetStateVariable(const char* name, const char* value);
  // FRW_StateVariable::SetRate (TMV_FAILURE unless evented directly).
  TMV_Result SetStateVariableRate(const char* name, TMV_TimeStamp rate);
  // FRW_StateVariable::SetExtraAttribute.
  TMV_Result SetStateVariableAttribute(const char* name, const char* attribute, const char* value);
  // A copy of the value; TMV_ERROR_INVALID_PARAMETERS when no variable has
  // the name.
  TMV_Result GetStateVariableValue(const char* name, TMV_String& value) const;
  // Adds 1 to the value read as a signed 32-bit number (leading blanks
  // skipped, up to the first non-digit) and sets the result, in one critical
  // section. TMV_FAILURE for an empty value, one that does not parse, or
  // one at the largest 32-bit number.
  TMV_Result IncStateVariable(const char* name);

  // ---- Lock and change queues ----

  // The service's lock: not recursive, never held for network transfer.
  TMV_Mutex& GetLock() { return m_lock; }

  // Queues a changed variable for publication: a variable evented directly
  // joins the changed evented variables, a LastChange member the changed
  // LastChange members, each at most once and in the order of its first
  // change; any other variable is ignored. Always 0.
  // Caller must hold the lock (FRW_StateVariable::SetValue does).
  TMV_Result AddChanged(FRW_StateVariable* variable);

  // The queues, in the order of first change. Caller must hold the lock.
  const TMV_List<FRW_StateVariable*>& GetChangedEventedVariables() const {
    return m_changedEventedVariables;
  }
  const TMV_List<FRW_StateVariable*>& GetChangedLastChangeMembers() const {
    return m_changedLastChangeMembers;
  }

  // ---- Eventing operations the container side calls ----

  // Takes every subscriber out of the list under the lock, ending their
  // deliveries, and releases them after unlocking, so that no wait for a
  // notification task happens under the lock. Caller must not hold the lock.
  void ReleaseSubscribers();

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
  // Guarded by m_lock. Not owning: the variables belong to this service.
  TMV_List<FRW_StateVariable*> m_changedLastChangeMembers;
  // Guarded by m_lock. Not owning: the variables belong to this service.
  TMV_List<FRW_StateVariable*> m_changedEventedVariables;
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
