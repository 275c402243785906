// The object that starts and stops the UPnP side: it owns the SSDP sockets
// and their listen tasks, joins the SSDP groups on the chosen interfaces,
// keeps the devices it serves, gives each a new boot id and starts it with
// the listen tasks, stops everything again, and restarts it all when its
// interface monitor sees the network change.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/system/TMV_Mutex.h"
#include "runtime/system/TMV_ThreadAnnotations.h"
#include "runtime/system/TMV_TimeStamp.h"
#include "runtime/text/TMV_List.h"
#include "runtime/text/TMV_Reference.h"
#include "runtime/text/TMV_String.h"
#include "upnp/core/FRW_DeviceHost.h"
#include "upnp/core/FRW_SsdpListenTaskGroup.h"
#include "upnp/core/FRW_TaskManager.h"
#include "upnp/ssdp/FRW_SsdpConstants.h"

class FRW_UPnPInterfaceMonitor;

// What the controller needs of a control point. Nothing in this system is
// one; the controller still keeps and drives them.
class FRW_UPnPControlPoint {
 public:
  virtual ~FRW_UPnPControlPoint() = default;
  // Searches and announcements of a device with this UUID (no "uuid:") are
  // to be ignored: it is one of the controller's own.
  virtual TMV_Result IgnoreUuid(const char* uuid) = 0;
  // With the listen tasks of the controller's present start.
  virtual TMV_Result Start(FRW_SsdpListenTaskGroup& group) = 0;
  virtual TMV_Result Stop(FRW_SsdpListenTaskGroup& group) = 0;
};

// How often the interface monitor looks at the network. The defaults are
// the system's; tests shorten them.
struct FRW_InterfaceMonitorTimings {
  // Between two comparisons of the interface signature.
  TMV_TimeStamp checkInterval = TMV_TimeStamp::FromMilliseconds(2000);
  // From a seen change to the restart.
  TMV_TimeStamp settleTime = TMV_TimeStamp::FromMilliseconds(1000);
  // The step in which those waits test the stop flag: the longest a
  // destruction waits for an idle monitor.
  TMV_TimeStamp pollStep = TMV_TimeStamp::FromMilliseconds(100);
};

// A seam for tests: Restart calls it between its stop and its start, with
// the restart lock held and the controller lock let go, where an owner's
// Stop or the controller's destruction may come in. The interface monitor
// tells it of each comparison, so a test can know one has passed rather
// than guess from the time.
class FRW_UPnPRestartSeam {
 public:
  virtual ~FRW_UPnPRestartSeam() = default;
  virtual void BetweenStopAndStart() = 0;
  // On the monitor's thread, with no lock held, after each comparison of
  // the interface signature and before the settling or restart it leads
  // to; changed: the signature differed from the one last seen.
  virtual void AfterComparison(bool changed) { (void)changed; }
};

// Threads: Start, Stop, AddDevice, RemoveDevice and the other operations
// may be called from any thread; each runs under the controller lock,
// including the device starts and stops it makes (a device stop waits for
// the device's tasks, none of which takes this lock). Restart takes the
// restart lock first (lock order: restart lock, then controller lock). The
// interface monitor's thread calls Restart only. The destructor must not
// run beside any other call.
class FRW_UPnPController {
 public:
  FRW_UPnPController();
  // Clears the owner's wish first, so that a restart in progress starts
  // nothing (neither the controller nor another monitor); then stops the
  // interface monitor (waiting for that restart), stops the controller when
  // started and releases its control points and devices; a device goes
  // with its last reference.
  ~FRW_UPnPController();
  FRW_UPnPController(const FRW_UPnPController&) = delete;
  FRW_UPnPController& operator=(const FRW_UPnPController&) = delete;

  // Binds the SSDP sockets (0.0.0.0:1900, and [::]:1900 IPv6-only, both
  // with address reuse) each with a listen task, joins 239.255.255.250 on
  // every IPv4 address and FF02::C and FF05::C on every link-local IPv6
  // address of the chosen interfaces, then gives every device a new boot id
  // and starts it; the first time, it starts the interface monitor.
  // TMV_ERROR_INVALID_STATE when started; TMV_FAILURE when no SSDP socket
  // bound with a running listen task. A device that cannot start makes the
  // whole start fail with its failure: the devices and control points
  // already started are stopped again and the listen tasks end, so nothing
  // pretends to serve. On success the owner wants the controller running
  // until its next Stop.
  TMV_Result Start() TMV_EXCLUDES(m_lock);
  // Stops the control points and devices (byebye, services deleted), ends
  // the listen tasks and closes the sockets. The owner no longer wants the
  // controller running, also when it answers TMV_ERROR_INVALID_STATE
  // because it was not started (a restart that failed leaves it so).
  TMV_Result Stop() TMV_EXCLUDES(m_lock);
  // Stop and start, for a changed network; the owner's wish is left as it
  // is. Does nothing and answers TMV_ERROR_INVALID_STATE when the owner
  // does not want it running: checked under the lock before the stop and
  // again before the start, so an owner's Stop between the two is never
  // undone. The stop's failure, else the start's result. When wanted but
  // not started (a restart that failed), only starts.
  TMV_Result Restart() TMV_EXCLUDES(m_restartLock, m_lock);

  // Keeps a reference to the device; when started, starts it first (with
  // the boot ids it has) and returns its failure without keeping it.
  TMV_Result AddDevice(const TMV_Reference<FRW_DeviceHost>& device) TMV_EXCLUDES(m_lock);
  // Stops the device when started and lets it go. TMV_ERROR_NO_SUCH_ITEM
  // when it is not one of this controller's (it is then not touched).
  TMV_Result RemoveDevice(const TMV_Reference<FRW_DeviceHost>& device) TMV_EXCLUDES(m_lock);

  // 0 both families, 1 IPv4 only, 2 IPv6 only (FRW_IP_MODE_*), for the
  // next Start. TMV_ERROR_INVALID_PARAMETERS above 2, TMV_ERROR_INVALID_STATE
  // while started.
  TMV_Result SetIpMode(int32_t mode) TMV_EXCLUDES(m_lock);
  // Replaces the list by the status texts of the last Start: one per
  // socket ("0.0.0.0|*|IPv4|bound" or "...|bind-failed", "::|*|IPv6|...")
  // and one per join ("qv0|10.77.0.1|IPv4|joined",
  // "qv0|FF02::C|fe80::1@qv0|IPv6|joined", or "no-multicast"). Always 0.
  TMV_Result GetMulticastStatus(TMV_List<TMV_String>& texts) TMV_EXCLUDES(m_lock);
  // Tells it to ignore the local devices' UUIDs, starts it when started
  // and keeps it; its start failure is returned and it is not kept.
  TMV_Result AddControlPoint(const TMV_Reference<FRW_UPnPControlPoint>& controlPoint)
      TMV_EXCLUDES(m_lock);
  // Stops it when started and lets it go; TMV_ERROR_NO_SUCH_ITEM when absent.
  TMV_Result RemoveControlPoint(const TMV_Reference<FRW_UPnPControlPoint>& controlPoint)
      TMV_EXCLUDES(m_lock);

  // The monitor's timings; they take effect when the monitor is made, at
  // the first successful Start.
  void SetMonitorTimings(const FRW_InterfaceMonitorTimings& timings) TMV_EXCLUDES(m_lock);
  // Not owned: it must outlive the controller. Null: none (the default).
  void SetRestartSeam(FRW_UPnPRestartSeam* seam) TMV_EXCLUDES(m_lock);
  // For the interface monitor's thread: passes a comparison on to the seam,
  // when one is set.
  void OnInterfacesCompared(bool changed) TMV_EXCLUDES(m_lock);

  bool IsStarted() const { return m_started.load(); }
  // Set by a successful Start, cleared by every Stop.
  bool IsWantedRunning() const { return m_wantedRunning.load(); }

  // The text of the interfaces a start would use now: per chosen interface
  // its name, ":", then each address (without scope; an IPv6 one followed by
  // "@" and its scope id) and ",", then ";". Empty when the listing fails.
  static TMV_String GetInterfaceSignature();

 private:
  // Start and Stop without the owner's wish; the caller holds m_lock.
  TMV_Result StartLocked() TMV_REQUIRES(m_lock);
  TMV_Result StopLocked() TMV_REQUIRES(m_lock);
  // Binds one SSDP socket and starts its listen task in the manager; the
  // socket while its task runs (owned by the task), else null. Appends the
  // socket's status text.
  TMV_UdpMulticastSocket* BindSsdpSocket(bool ipv6, FRW_TaskManager& taskManager,
                                         FRW_SsdpListenTaskGroup& group) TMV_REQUIRES(m_lock);
  // Joins the SSDP groups on the chosen interfaces, with the sockets that
  // are bound (null: that family is skipped), appending a text per join.
  void JoinGroups(TMV_UdpMulticastSocket* ipv4Socket, TMV_UdpMulticastSocket* ipv6Socket)
      TMV_REQUIRES(m_lock);
  // Undoes a start that failed at a device: stops the first deviceCount
  // devices and every control point, then the listen tasks.
  void UndoStart(int32_t deviceCount, FRW_TaskManager& taskManager, FRW_SsdpListenTaskGroup& group)
      TMV_REQUIRES(m_lock);

  // Serialises Restart. Lock order: m_restartLock, then m_lock, then the
  // devices' and tasks' own locks.
  TMV_Mutex m_restartLock TMV_ACQUIRED_BEFORE(m_lock);
  // Not recursive. Held while devices and control points start and stop,
  // and while the listen tasks start and end.
  TMV_Mutex m_lock;
  TMV_List<TMV_Reference<FRW_DeviceHost>> m_devices TMV_GUARDED_BY(m_lock);
  TMV_List<TMV_Reference<FRW_UPnPControlPoint>> m_controlPoints TMV_GUARDED_BY(m_lock);
  TMV_Reference<FRW_TaskManager> m_taskManager TMV_GUARDED_BY(m_lock);
  // Owned; the group's list too is changed and read under m_lock only.
  FRW_SsdpListenTaskGroup* m_group TMV_GUARDED_BY(m_lock) TMV_PT_GUARDED_BY(m_lock) = nullptr;
  bool m_ignoreLocalUuids TMV_GUARDED_BY(m_lock) = true;
  int32_t m_ipMode TMV_GUARDED_BY(m_lock) = FRW_IP_MODE_BOTH;
  TMV_List<TMV_String> m_statusTexts TMV_GUARDED_BY(m_lock);
  FRW_UPnPInterfaceMonitor* m_monitor TMV_GUARDED_BY(m_lock) = nullptr;  // owned
  FRW_InterfaceMonitorTimings m_monitorTimings TMV_GUARDED_BY(m_lock);
  // Not owned.
  FRW_UPnPRestartSeam* m_restartSeam TMV_GUARDED_BY(m_lock) = nullptr;
  // Written under m_lock; read without it by the monitor and IsStarted.
  std::atomic<bool> m_started{false};
  // The owner's wish: written under m_lock; read without it by the monitor.
  std::atomic<bool> m_wantedRunning{false};
};
