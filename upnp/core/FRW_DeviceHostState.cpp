// State pushes into a running device's services from any thread.
#include "runtime/system/TMV_Mutex.h"
#include "upnp/core/FRW_DeviceHost.h"
#include "upnp/core/FRW_Service.h"

TMV_Result FRW_DeviceHost::SetStateVariable(const char* serviceType, const char* name,
                                            const char* value) {
  // The lock keeps the service alive while it is changed: a stop unlinks
  // the services under it before deleting them.
  TMV_MutexLocker locker(GetServicesLock());
  FRW_Service* service = nullptr;
  const TMV_Result found = FindServiceByType(serviceType, service);
  if (TMV_Failed(found)) return found;
  return service->SetStateVariable(name, value);
}
