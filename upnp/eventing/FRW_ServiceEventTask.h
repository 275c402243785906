// The event task of a service: one eventing pass every pass interval until
// it is stopped. Started by the service's first accepted subscription, in
// the device's task manager while the device runs (whose stop then aborts
// it with the device's other tasks), else on a thread of its own. The
// service owns it: its destructor stops it, waits for its thread and
// deletes it, so no pass outlives the service.
#pragma once

#include <cstdint>

#include "upnp/core/FRW_Service.h"
#include "upnp/core/FRW_ThreadTask.h"

// Threads: DoRun on the task's own thread; the base's operations as there.
class FRW_Service::FRW_ServiceEventTask : public FRW_ThreadTask {
 public:
  // Not owned: the service owns the task and ends it before it goes.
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
