// The event task of a service: one eventing pass every pass interval until
// it is stopped. Started, auto-destroy, by the service's first accepted
// subscription in the device's task manager, which owns it and stops it
// before the service goes.
#pragma once

#include <cstdint>

#include "upnp/core/FRW_Service.h"
#include "upnp/core/FRW_ThreadTask.h"

// Threads: DoRun on the task's own thread; the base's operations as there.
class FRW_Service::FRW_ServiceEventTask : public FRW_ThreadTask {
 public:
  // Not owned: the service outlives the task (the device stops its tasks
  // before it deletes its services).
  explicit FRW_ServiceEventTask(FRW_Service* service) : m_service(service) {}
  ~FRW_ServiceEventTask() override = default;

  // Reads the pass interval from the service's configuration.
  void DoPrepare() override;
  // Waits one pass interval, ending at once on an abort; then one pass
  // (FRW_Service::NotifyChanged); and again.
  void DoRun() override;

 private:
  FRW_Service* const m_service;
  int32_t m_passIntervalMs = 100;  // the task's thread only
};
