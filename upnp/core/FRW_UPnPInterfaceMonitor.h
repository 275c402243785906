// The controller's watch on the network: a thread that compares the
// interface signature about every 2 s and, about a second after it changed,
// restarts the controller, so that sockets, memberships, announcements and
// description URLs follow the network.
#pragma once

#include <atomic>

#include "runtime/system/TMV_Thread.h"
#include "runtime/text/TMV_String.h"
#include "upnp/core/FRW_UPnPController.h"

// Threads: made, started, stopped and deleted by the controller; Run on its
// own thread. Stop may be called from any thread.
class FRW_UPnPInterfaceMonitor : public TMV_Thread {
 public:
  // A joinable thread; the controller is not owned and outlives it. The
  // reference is the interface signature the controller's sockets were
  // bound for, taken before they were: a change after it restarts the
  // controller even when it came before this thread ran.
  FRW_UPnPInterfaceMonitor(FRW_UPnPController& controller,
                           const FRW_InterfaceMonitorTimings& timings, const TMV_String& reference);
  // Sets the stop flag and joins the thread.
  ~FRW_UPnPInterfaceMonitor() override;

  // Asks the thread to end: within one poll step when it waits or settles,
  // after the restart when one is running.
  void Stop() { m_stop.store(true); }

  // Waits, compares, settles, restarts. After a seen change it restarts
  // the controller when the owner wants it running (also when the change
  // reverted while settling); while the owner wants it running and it is
  // not started (a restart that failed), it retries at every comparison.
  void Run() override;

 private:
  // Sleeps the interval in poll steps; false once the stop flag is set.
  bool Pause(TMV_TimeStamp interval);

  FRW_UPnPController& m_controller;  // not owned
  const FRW_InterfaceMonitorTimings m_timings;
  const TMV_String m_firstReference;
  std::atomic<bool> m_stop{false};  // written by the controller, read by Run
};
