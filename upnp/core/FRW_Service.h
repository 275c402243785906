// One UPnP service of a device: its type and identity, its lock, and the
// queues of state variables whose changes wait to be published.
//
// So far the service holds what its state variables and actions need: the
// type (the namespace of its SOAP documents), the lock that guards the
// variables' values, and the change queues that FRW_StateVariable::SetValue
// feeds. Its URLs, action descriptions, state variables, SCPD documents,
// subscribers and event task are still to come; they join the fields below.
#pragma once

#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/system/TMV_Mutex.h"
#include "runtime/text/TMV_List.h"
#include "runtime/text/TMV_String.h"

class FRW_DeviceData;
class FRW_StateVariable;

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
};
