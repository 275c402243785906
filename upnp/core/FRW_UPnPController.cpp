#include "upnp/core/FRW_UPnPController.h"

#include <memory>

#include "runtime/net/TMV_IpAddress.h"
#include "runtime/net/TMV_NetworkInterface.h"
#include "runtime/net/TMV_Socket.h"
#include "runtime/net/TMV_SocketAddress.h"
#include "upnp/core/FRW_NetworkHelper.h"
#include "upnp/core/FRW_UPnPInterfaceMonitor.h"
#include "upnp/ssdp/FRW_SsdpListenTask.h"

namespace {

constexpr const char* kSsdpGroupIpv4 = "239.255.255.250";
// As written in the status texts.
constexpr const char* kSsdpGroupsIpv6[] = {"FF02::C", "FF05::C"};

}  // namespace

FRW_UPnPController::FRW_UPnPController() = default;

FRW_UPnPController::~FRW_UPnPController() {
  FRW_UPnPInterfaceMonitor* monitor;
  {
    TMV_MutexLocker locker(m_lock);
    // From here on no restart starts anything: one caught between its stop
    // and its start finds the wish gone, so it neither starts the
    // controller again nor makes a monitor that nobody would stop.
    m_wantedRunning.store(false);
    monitor = m_monitor;
    m_monitor = nullptr;
  }
  if (monitor != nullptr) {
    // Joined outside the lock: a restart in progress needs it to finish.
    monitor->Stop();
    delete monitor;
  }
  // Not started is the usual case here and nothing to report.
  (void)Stop();
  TMV_MutexLocker locker(m_lock);
  m_controlPoints.Clear();
  m_devices.Clear();
  m_statusTexts.Clear();
}

// ---- Start, stop, restart ----

TMV_Result FRW_UPnPController::Start() {
  TMV_MutexLocker locker(m_lock);
  const TMV_Result result = StartLocked();
  if (TMV_Succeeded(result)) m_wantedRunning.store(true);
  return result;
}

TMV_Result FRW_UPnPController::Stop() {
  TMV_MutexLocker locker(m_lock);
  m_wantedRunning.store(false);
  return StopLocked();
}

TMV_Result FRW_UPnPController::Restart() {
  TMV_MutexLocker restartLocker(m_restartLock);
  FRW_UPnPRestartSeam* seam;
  {
    TMV_MutexLocker locker(m_lock);
    if (!m_wantedRunning.load()) return TMV_ERROR_INVALID_STATE;
    if (m_started.load()) {
      const TMV_Result stopped = StopLocked();
      if (TMV_Failed(stopped)) return stopped;
    }
    seam = m_restartSeam;
  }
  if (seam != nullptr) seam->BetweenStopAndStart();
  // The lock is let go between the two, as between any stop and start:
  // an owner's Stop in between clears the wish, and then nothing starts.
  TMV_MutexLocker locker(m_lock);
  if (!m_wantedRunning.load()) return TMV_ERROR_INVALID_STATE;
  return StartLocked();
}

TMV_Result FRW_UPnPController::StartLocked() {
  if (m_started.load()) return TMV_ERROR_INVALID_STATE;
  // Taken before the sockets are bound: an address that comes after it is
  // a change the monitor restarts for, however late its thread runs.
  const TMV_String signature = GetInterfaceSignature();

  TMV_Reference<FRW_TaskManager> taskManager(new FRW_TaskManager(0));
  std::unique_ptr<FRW_SsdpListenTaskGroup> group(new FRW_SsdpListenTaskGroup());
  m_statusTexts.Clear();

  TMV_UdpMulticastSocket* ipv4Socket = nullptr;
  TMV_UdpMulticastSocket* ipv6Socket = nullptr;
  if (m_ipMode != FRW_IP_MODE_IPV6_ONLY) ipv4Socket = BindSsdpSocket(false, *taskManager, *group);
  if (m_ipMode != FRW_IP_MODE_IPV4_ONLY) ipv6Socket = BindSsdpSocket(true, *taskManager, *group);
  JoinGroups(ipv4Socket, ipv6Socket);

  for (TMV_Reference<FRW_DeviceHost>& device : m_devices) device->SetIpMode(m_ipMode);

  if (group->GetCount() == 0) {
    // Nothing started: the manager holds no task, the group no pointer.
    return TMV_FAILURE;
  }

  for (TMV_Reference<FRW_UPnPControlPoint>& controlPoint : m_controlPoints) {
    // A control point that cannot start only misses the searches.
    (void)controlPoint->Start(*group);
  }

  int32_t startedDevices = 0;
  for (TMV_Reference<FRW_DeviceHost>& device : m_devices) {
    device->SetBootId(device->GenerateNextBootId());
    device->SetNextBootId(0);
    const TMV_Result result = device->Start(*group);
    if (TMV_Failed(result)) {
      // A receiver that serves nothing must not report itself started.
      UndoStart(startedDevices, *taskManager, *group);
      return result;
    }
    ++startedDevices;
  }

  m_taskManager = taskManager;
  m_group = group.release();
  m_started.store(true);

  if (m_monitor == nullptr) {
    std::unique_ptr<FRW_UPnPInterfaceMonitor> monitor(
        new FRW_UPnPInterfaceMonitor(*this, m_monitorTimings, signature));
    // Without its thread the controller runs on, only blind to changes.
    if (TMV_Succeeded(monitor->Start())) m_monitor = monitor.release();
  }
  return TMV_SUCCESS;
}

TMV_Result FRW_UPnPController::StopLocked() {
  if (!m_started.load()) return TMV_ERROR_INVALID_STATE;
  for (TMV_Reference<FRW_UPnPControlPoint>& controlPoint : m_controlPoints) {
    (void)controlPoint->Stop(*m_group);  // it goes on stopping the rest
  }
  for (TMV_Reference<FRW_DeviceHost>& device : m_devices) {
    (void)device->Stop(*m_group);  // only fails for a device not started
  }
  // The listen tasks end and their sockets close with them; always 0.
  (void)m_taskManager->StopAllTasks();
  delete m_group;
  m_group = nullptr;
  m_taskManager.Release();
  m_started.store(false);
  return TMV_SUCCESS;
}

void FRW_UPnPController::UndoStart(int32_t deviceCount, FRW_TaskManager& taskManager,
                                   FRW_SsdpListenTaskGroup& group) {
  int32_t index = 0;
  for (TMV_Reference<FRW_DeviceHost>& device : m_devices) {
    if (index++ == deviceCount) break;
    (void)device->Stop(group);  // started above, so it stops
  }
  for (TMV_Reference<FRW_UPnPControlPoint>& controlPoint : m_controlPoints) {
    (void)controlPoint->Stop(group);  // as in StopLocked
  }
  (void)taskManager.StopAllTasks();  // always 0
}

TMV_UdpMulticastSocket* FRW_UPnPController::BindSsdpSocket(bool ipv6, FRW_TaskManager& taskManager,
                                                           FRW_SsdpListenTaskGroup& group) {
  const char* family = ipv6 ? "IPv6" : "IPv4";
  const char* any = ipv6 ? "::" : "0.0.0.0";
  std::unique_ptr<TMV_UdpMulticastSocket> socket(
      new TMV_UdpMulticastSocket(TMV_SOCKET_FLAG_CANCELLABLE, ipv6));
  // Without IPv6-only the IPv6 socket would take IPv4 datagrams on 1900
  // too; a failure shows as a failed bind beside the IPv4 socket.
  if (ipv6) (void)socket->SetIPv6Only(true);
  TMV_IpAddress anyAddress(ipv6 ? TMV_IpAddress::FAMILY_IPV6 : TMV_IpAddress::FAMILY_IPV4);
  TMV_UdpMulticastSocket* running = nullptr;
  if (TMV_Succeeded(socket->Bind(TMV_SocketAddress(anyAddress, FRW_SSDP_PORT), true))) {
    TMV_UdpMulticastSocket* bound = socket.get();
    FRW_SsdpListenTask* task = new FRW_SsdpListenTask(socket.release());
    // On failure the manager has deleted the task with its socket.
    if (TMV_Succeeded(taskManager.StartTask(task, nullptr, true))) {
      (void)group.AddTask(task);  // always 0
      running = bound;
    }
  }
  // Status texts are kept for reading only: one lost to memory is no fault.
  (void)m_statusTexts.Add(
      TMV_String::Format("%s|*|%s|%s", any, family, running ? "bound" : "bind-failed"));
  return running;
}

void FRW_UPnPController::JoinGroups(TMV_UdpMulticastSocket* ipv4Socket,
                                    TMV_UdpMulticastSocket* ipv6Socket) {
  // A failed listing joins nothing.
  FRW_ChosenInterfaces interfaces;
  (void)interfaces.List(false);
  TMV_IpAddress ipv4Group;
  (void)ipv4Group.Parse(kSsdpGroupIpv4);  // a constant that parses
  for (const TMV_NetworkInterface* networkInterface : interfaces.Get()) {
    const char* name = networkInterface->GetName().GetChars();
    for (const TMV_NetworkInterfaceAddress& entry : networkInterface->GetAddresses()) {
      const TMV_IpAddress& address = entry.GetPrimaryAddress();
      const TMV_String text = address.ToString();
      if (!address.IsIpv6()) {
        if (ipv4Socket == nullptr || text == "0.0.0.0") continue;
        const bool joined = TMV_Succeeded(ipv4Socket->JoinGroup(ipv4Group, address));
        (void)m_statusTexts.Add(TMV_String::Format("%s|%s|IPv4|%s", name, text.GetChars(),
                                                   joined ? "joined" : "no-multicast"));
        continue;
      }
      if (ipv6Socket == nullptr || !address.IsLinkLocal()) continue;
      for (const char* groupText : kSsdpGroupsIpv6) {
        TMV_IpAddress ipv6Group;
        (void)ipv6Group.Parse(groupText);  // constants that parse
        const bool joined = TMV_Succeeded(ipv6Socket->JoinGroup(ipv6Group, address));
        (void)m_statusTexts.Add(TMV_String::Format("%s|%s|%s@%s|IPv6|%s", name, groupText,
                                                   text.GetChars(), name,
                                                   joined ? "joined" : "no-multicast"));
      }
    }
  }
}

// ---- Devices and control points ----

TMV_Result FRW_UPnPController::AddDevice(const TMV_Reference<FRW_DeviceHost>& device) {
  if (device.IsNull()) return TMV_ERROR_INVALID_PARAMETERS;
  TMV_MutexLocker locker(m_lock);
  device->SetIpMode(m_ipMode);
  if (m_ignoreLocalUuids) {
    for (TMV_Reference<FRW_UPnPControlPoint>& controlPoint : m_controlPoints) {
      (void)controlPoint->IgnoreUuid(device->GetUuid().GetChars());  // a hint only
    }
  }
  if (m_started.load()) {
    const TMV_Result started = device->Start(*m_group);
    if (TMV_Failed(started)) return started;
  }
  return m_devices.Add(device);
}

TMV_Result FRW_UPnPController::RemoveDevice(const TMV_Reference<FRW_DeviceHost>& device) {
  TMV_Reference<FRW_DeviceHost> removed;  // let go after the lock
  TMV_MutexLocker locker(m_lock);
  for (auto node = m_devices.GetFirstNode(); node != nullptr; node = node->GetNext()) {
    if (node->GetItem() != device) continue;
    // A device that is not ours is never stopped: another controller may
    // run it.
    if (m_started.load()) (void)device->Stop(*m_group);  // fails only when stopped
    removed = node->GetItem();
    return m_devices.Erase(node);
  }
  return TMV_ERROR_NO_SUCH_ITEM;
}

TMV_Result FRW_UPnPController::AddControlPoint(
    const TMV_Reference<FRW_UPnPControlPoint>& controlPoint) {
  if (controlPoint.IsNull()) return TMV_ERROR_INVALID_PARAMETERS;
  TMV_MutexLocker locker(m_lock);
  if (m_ignoreLocalUuids) {
    for (TMV_Reference<FRW_DeviceHost>& device : m_devices) {
      (void)controlPoint->IgnoreUuid(device->GetUuid().GetChars());  // a hint only
    }
  }
  if (m_started.load()) {
    const TMV_Result started = controlPoint->Start(*m_group);
    if (TMV_Failed(started)) return started;
  }
  return m_controlPoints.Add(controlPoint);
}

TMV_Result FRW_UPnPController::RemoveControlPoint(
    const TMV_Reference<FRW_UPnPControlPoint>& controlPoint) {
  TMV_Reference<FRW_UPnPControlPoint> removed;  // let go after the lock
  TMV_MutexLocker locker(m_lock);
  for (auto node = m_controlPoints.GetFirstNode(); node != nullptr; node = node->GetNext()) {
    if (node->GetItem() != controlPoint) continue;
    if (m_started.load()) (void)controlPoint->Stop(*m_group);  // it goes regardless
    removed = node->GetItem();
    return m_controlPoints.Erase(node);
  }
  return TMV_ERROR_NO_SUCH_ITEM;
}

// ---- Settings and status ----

TMV_Result FRW_UPnPController::SetIpMode(int32_t mode) {
  if (mode < FRW_IP_MODE_BOTH || mode > FRW_IP_MODE_IPV6_ONLY) {
    return TMV_ERROR_INVALID_PARAMETERS;
  }
  TMV_MutexLocker locker(m_lock);
  if (m_started.load()) return TMV_ERROR_INVALID_STATE;
  m_ipMode = mode;
  return TMV_SUCCESS;
}

TMV_Result FRW_UPnPController::GetMulticastStatus(TMV_List<TMV_String>& texts) {
  TMV_MutexLocker locker(m_lock);
  texts = m_statusTexts;
  return TMV_SUCCESS;
}

void FRW_UPnPController::SetMonitorTimings(const FRW_InterfaceMonitorTimings& timings) {
  TMV_MutexLocker locker(m_lock);
  m_monitorTimings = timings;
}

void FRW_UPnPController::SetRestartSeam(FRW_UPnPRestartSeam* seam) {
  TMV_MutexLocker locker(m_lock);
  m_restartSeam = seam;
}

void FRW_UPnPController::OnInterfacesCompared(bool changed) {
  FRW_UPnPRestartSeam* seam;
  {
    TMV_MutexLocker locker(m_lock);
    seam = m_restartSeam;
  }
  // Called without the lock, as the seam's other hook is.
  if (seam != nullptr) seam->AfterComparison(changed);
}

TMV_String FRW_UPnPController::GetInterfaceSignature() {
  // A failed listing gives the empty signature, as nothing listed would.
  FRW_ChosenInterfaces interfaces;
  (void)interfaces.List(false);
  TMV_String signature;
  TMV_Result result = TMV_SUCCESS;
  for (const TMV_NetworkInterface* networkInterface : interfaces.Get()) {
    if (TMV_Succeeded(result)) result = signature.Append(networkInterface->GetName());
    if (TMV_Succeeded(result)) result = signature.Append(":");
    for (const TMV_NetworkInterfaceAddress& entry : networkInterface->GetAddresses()) {
      const TMV_IpAddress& address = entry.GetPrimaryAddress();
      if (TMV_Succeeded(result)) result = signature.Append(address.ToString());
      if (TMV_Succeeded(result) && address.IsIpv6()) {
        result = signature.Append(TMV_String::Format("@%u", address.GetScopeId()));
      }
      if (TMV_Succeeded(result)) result = signature.Append(",");
    }
    if (TMV_Succeeded(result)) result = signature.Append(";");
  }
  // A text cut short would look like a change; empty is the no-listing one.
  if (TMV_Failed(result)) return TMV_String();
  return signature;
}
