#include "upnp/core/FRW_UPnPInterfaceMonitor.h"

#include "runtime/system/TMV_System.h"
#include "runtime/text/TMV_String.h"

FRW_UPnPInterfaceMonitor::FRW_UPnPInterfaceMonitor(FRW_UPnPController& controller,
                                                   const FRW_InterfaceMonitorTimings& timings,
                                                   const TMV_String& reference)
    : TMV_Thread(false),
      m_controller(controller),
      m_timings(timings),
      m_firstReference(reference) {}

FRW_UPnPInterfaceMonitor::~FRW_UPnPInterfaceMonitor() {
  Stop();
  JoinForDestruction();
}

bool FRW_UPnPInterfaceMonitor::Pause(TMV_TimeStamp interval) {
  TMV_TimeStamp slept;
  while (slept < interval) {
    if (m_stop.load()) return false;
    TMV_TimeStamp step = interval - slept;
    if (m_timings.pollStep < step) step = m_timings.pollStep;
    (void)TMV_System::Sleep(step);  // a short sleep is only an early look
    slept += step;
  }
  return !m_stop.load();
}

void FRW_UPnPInterfaceMonitor::Run() {
  TMV_String reference = m_firstReference;
  while (Pause(m_timings.checkInterval)) {
    const bool changed = FRW_UPnPController::GetInterfaceSignature() != reference;
    m_controller.OnInterfacesCompared(changed);
    if (changed) {
      // Let a burst of changes (an address and its routes, a link coming
      // up) settle before the sockets are rebound.
      if (!Pause(m_timings.settleTime)) return;
      reference = FRW_UPnPController::GetInterfaceSignature();
    } else if (m_controller.IsStarted() || !m_controller.IsWantedRunning()) {
      continue;
    }
    // A change while wanted, or a restart that failed and is retried until
    // one succeeds (port 1900 held, no HTTP port) so that the receiver does
    // not stay invisible. Restart checks the wish again under the lock;
    // its failure is met again at the next comparison.
    // The reference stays the one taken before the restart bound its
    // sockets, so a change while it ran is seen at the next comparison.
    if (m_controller.IsWantedRunning()) (void)m_controller.Restart();
  }
}
