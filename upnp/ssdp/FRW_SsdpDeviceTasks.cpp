#include "upnp/ssdp/FRW_SsdpDeviceTasks.h"

#include <cstdint>

#include "runtime/http/TMV_HttpConstants.h"
#include "runtime/http/TMV_HttpMessage.h"
#include "runtime/http/TMV_HttpServerConstants.h"
#include "runtime/net/TMV_NetworkInterface.h"
#include "runtime/net/TMV_Socket.h"
#include "runtime/text/TMV_List.h"
#include "upnp/core/FRW_DeviceHost.h"
#include "upnp/core/FRW_NetworkHelper.h"
#include "upnp/ssdp/FRW_SsdpConstants.h"
#include "upnp/ssdp/FRW_SsdpInterfaceIterators.h"
#include "upnp/ssdp/FRW_SsdpSender.h"

namespace {

// One announce pass over every interface; a failing interface does not
// keep the others from theirs.
void AnnouncePass(FRW_DeviceHost* device, FRW_SsdpAnnounceType type, bool broadcast,
                  const TMV_List<TMV_NetworkInterface*>& interfaces) {
  const FRW_SsdpAnnounceInterfaceIterator iterator{device, type, broadcast};
  for (const TMV_NetworkInterface* networkInterface : interfaces) {
    // An interface that cannot send only misses this pass.
    (void)iterator.Apply(*networkInterface);
  }
}

int32_t ToWaitMilliseconds(TMV_TimeStamp interval) {
  const int64_t milliseconds = interval.ToMilliseconds();
  if (milliseconds < 0) return 0;
  return milliseconds > INT32_MAX ? INT32_MAX : static_cast<int32_t>(milliseconds);
}

}  // namespace

// ---- FRW_SsdpDeviceAnnounceTask ----

FRW_SsdpDeviceAnnounceTask::FRW_SsdpDeviceAnnounceTask(FRW_DeviceHost* device,
                                                       TMV_TimeStamp repeatInterval,
                                                       bool byeByeSent, bool broadcast)
    : m_device(device),
      m_repeatInterval(repeatInterval),
      m_byeByeSent(byeByeSent),
      m_broadcast(broadcast) {}

void FRW_SsdpDeviceAnnounceTask::SendStartByeBye(FRW_DeviceHost* device, bool broadcast) {
  FRW_ChosenInterfaces interfaces;
  // A failed listing sends nothing, as an announce cycle would.
  if (TMV_Failed(interfaces.List(false))) return;
  if (broadcast) AnnouncePass(device, FRW_SSDP_ANNOUNCE_TYPE_BYEBYE, true, interfaces.Get());
  AnnouncePass(device, FRW_SSDP_ANNOUNCE_TYPE_BYEBYE, false, interfaces.Get());
}

void FRW_SsdpDeviceAnnounceTask::DoRun() {
  // The byebye told control points that kept this device from an earlier
  // run to forget it; the pause lets them do so before the alive.
  if (m_byeByeSent && IsAborting(ToWaitMilliseconds(m_device->GetTimings().byeByePause))) return;
  while (true) {
    {
      FRW_ChosenInterfaces interfaces;
      if (TMV_Succeeded(interfaces.List(false))) {
        if (m_broadcast) {
          AnnouncePass(m_device, FRW_SSDP_ANNOUNCE_TYPE_ALIVE, true, interfaces.Get());
        }
        AnnouncePass(m_device, FRW_SSDP_ANNOUNCE_TYPE_ALIVE, false, interfaces.Get());
      }
    }
    if (IsAborting(ToWaitMilliseconds(m_repeatInterval))) return;
  }
}

// ---- FRW_SsdpDeviceSearchResponseTask ----

FRW_SsdpDeviceSearchResponseTask::FRW_SsdpDeviceSearchResponseTask(
    FRW_DeviceHost* device, const TMV_SocketAddress& requester,
    const TMV_SocketAddress& localAddress, const char* searchTarget)
    : m_device(device),
      m_requester(requester),
      m_localAddress(localAddress),
      m_searchTarget(searchTarget) {}

FRW_SsdpDeviceSearchResponseTask::~FRW_SsdpDeviceSearchResponseTask() {
  if (m_holdsPlace && m_device != nullptr) {
    m_device->EndPendingSearch(m_place);
  }
}

void FRW_SsdpDeviceSearchResponseTask::DoRun() {
  Answer();
  if (m_holdsPlace) m_device->FinishPendingSearch(m_place);
}

void FRW_SsdpDeviceSearchResponseTask::Answer() {
  const TMV_IpAddress& local = m_localAddress.GetIpAddress();
  // The SSDP sockets are bound to the any-addresses, so every search of
  // this system goes to the interface pass.
  if (m_localAddress.GetPort() != 0 && !local.IsUnspecified()) {
    const int32_t ipMode = m_device->GetIpMode();
    if ((!local.IsIpv6() && ipMode == FRW_IP_MODE_IPV6_ONLY) ||
        (local.IsIpv6() && ipMode == FRW_IP_MODE_IPV4_ONLY)) {
      return;
    }
    if (AnswerFromLocalAddress()) return;
  }
  AnswerOnInterfaces();
}

bool FRW_SsdpDeviceSearchResponseTask::AnswerFromLocalAddress() {
  TMV_IpAddress address = m_localAddress.GetIpAddress();
  const bool ipv6 = address.IsIpv6();
  if (address.IsMulticast()) {
    // A search that came to a group is answered from the address the
    // routing uses toward the requester.
    TMV_UdpSocket probe(TMV_SOCKET_FLAG_CANCELLABLE, ipv6);
    TMV_SocketInfo info;
    if (TMV_Succeeded(probe.Connect(m_requester, FRW_SSDP_CONNECT_TIMEOUT_MS)) &&
        TMV_Succeeded(probe.GetInfo(info)) && !info.localAddress.GetIpAddress().IsUnspecified()) {
      address = info.localAddress.GetIpAddress();
    }
  }
  TMV_UdpSocket socket(TMV_SOCKET_FLAG_CANCELLABLE, ipv6);
  if (TMV_Failed(socket.Bind(TMV_SocketAddress(address, 0), true))) return false;
  if (TMV_Failed(socket.Connect(m_requester, FRW_SSDP_CONNECT_TIMEOUT_MS))) return false;

  TMV_IpAddress location = address;
  if (ipv6 && address.GetScopeId() != 0) {
    FRW_ChosenInterfaces interfaces;
    // Without a listing the address itself is the Location.
    if (TMV_Succeeded(interfaces.List(false))) {
      for (const TMV_NetworkInterface* networkInterface : interfaces.Get()) {
        bool owns = false;
        for (const TMV_NetworkInterfaceAddress& entry : networkInterface->GetAddresses()) {
          const TMV_IpAddress& own = entry.GetPrimaryAddress();
          if (own.IsIpv6() && own.GetScopeId() == address.GetScopeId()) owns = true;
        }
        if (owns) {
          location = FRW_SsdpSender::ChooseIPv6Address(networkInterface, address);
          break;
        }
      }
    }
  }

  TMV_HttpResponse response(TMV_HTTP_STATUS_OK, TMV_HTTP_REASON_OK, FRW_SSDP_PROTOCOL);
  if (TMV_Succeeded(FRW_SsdpSender::PrepareSearchResponse(*m_device, location, response))) {
    // Always 0: the answers' sending is not reported.
    (void)m_device->RespondToSearch(response, socket, m_searchTarget.GetChars(), nullptr);
  }
  return true;
}

void FRW_SsdpDeviceSearchResponseTask::AnswerOnInterfaces() {
  FRW_ChosenInterfaces interfaces;
  if (TMV_Failed(interfaces.List(true))) return;
  const FRW_SsdpDeviceSearchResponseInterfaceIterator iterator(m_device, m_requester,
                                                               m_searchTarget.GetChars());
  for (const TMV_NetworkInterface* networkInterface : interfaces.Get()) {
    // Only the interface the routing picks answers; the others decline.
    (void)iterator.Apply(*networkInterface);
  }
}
