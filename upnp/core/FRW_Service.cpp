#include "upnp/core/FRW_Service.h"

#include "upnp/core/FRW_StateVariable.h"
#include "upnp/eventing/FRW_EventSubscriber.h"

FRW_Service::FRW_Service(FRW_DeviceData* device, const char* serviceType, const char* serviceId,
                         const char* name, const char* lastChangeNamespace)
    : m_device(device),
      m_serviceType(serviceType),
      m_serviceId(serviceId),
      m_name(name),
      m_lastChangeNamespace(lastChangeNamespace),
      m_lock(false) {}

// The subscribers go first: their deliveries end before the variables their
// events were built from.
FRW_Service::~FRW_Service() {
  ReleaseSubscribers();
  for (FRW_StateVariable* variable : m_stateVariables) delete variable;
}

// ---- Container operations eventing needs (see the header) ----

TMV_Result FRW_Service::AddStateVariable(FRW_StateVariable* variable) {
  if (variable == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  return m_stateVariables.Add(variable);
}

FRW_StateVariable* FRW_Service::FindStateVariable(const char* name) const {
  if (name == nullptr) return nullptr;
  for (FRW_StateVariable* variable : m_stateVariables) {
    if (variable->GetName().Compare(name, true) == 0) return variable;
  }
  return nullptr;
}

TMV_Result FRW_Service::SetStateVariable(const char* name, const char* value) {
  FRW_StateVariable* variable = FindStateVariable(name);
  if (variable == nullptr) return TMV_FAILURE;
  return variable->SetValue(value);
}
