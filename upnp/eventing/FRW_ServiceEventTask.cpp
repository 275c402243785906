#include "upnp/eventing/FRW_ServiceEventTask.h"

void FRW_Service::FRW_ServiceEventTask::DoPrepare() {
  m_passIntervalMs = m_service->GetEventingConfig().passIntervalMs;
}

void FRW_Service::FRW_ServiceEventTask::DoRun() {
  while (!IsAborting(m_passIntervalMs)) {
    // A pass always succeeds; what one subscriber cannot take removes that
    // subscriber only.
    (void)m_service->NotifyChanged();
  }
}
