#include "upnp/core/FRW_Service.h"

#include "upnp/core/FRW_StateVariable.h"

namespace {

// Appends the variable unless the list holds it already.
void AddOnce(TMV_List<FRW_StateVariable*>& list, FRW_StateVariable* variable) {
  for (FRW_StateVariable* queued : list) {
    if (queued == variable) return;
  }
  // TMV_List::Add always succeeds; it throws when memory runs out.
  (void)list.Add(variable);
}

}  // namespace

FRW_Service::FRW_Service(FRW_DeviceData* device, const char* serviceType, const char* serviceId,
                         const char* name, const char* lastChangeNamespace)
    : m_device(device),
      m_serviceType(serviceType),
      m_serviceId(serviceId),
      m_name(name),
      m_lastChangeNamespace(lastChangeNamespace),
      m_lock(false) {}

FRW_Service::~FRW_Service() = default;

TMV_Result FRW_Service::AddChanged(FRW_StateVariable* variable) {
  if (variable == nullptr) return TMV_SUCCESS;
  if (variable->IsSendingEvents(false)) {
    AddOnce(m_changedEventedVariables, variable);
  } else if (variable->IsSendingEvents(true)) {
    AddOnce(m_changedLastChangeMembers, variable);
  }
  return TMV_SUCCESS;
}
