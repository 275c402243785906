/*
 * Sends a device's SSDP traffic through one network interface at a time: its NOTIFY announcements
 * and its unicast answer to one M-SEARCH. The announce iterator builds each NOTIFY with MakeNotify
 * and sends it through FRW_DeviceHost::Announce on a new socket set to the chosen address. The
 * IPv4 multicast part runs first, then IPv4 broadcast, then IPv6 link-local multicast. The answer
 * iterator connects a socket to the requester so routing picks the source address, and answers
 * only when that address is one of the interface's own.
 */
#include "upnp/ssdp/FRW_SsdpInterfaceIterators.h"

#include "runtime/http/TMV_HttpConstants.h"
#include "runtime/http/TMV_HttpMessage.h"
#include "runtime/http/TMV_HttpServerConstants.h"
#include "runtime/net/TMV_Socket.h"
#include "upnp/core/FRW_DeviceHost.h"
#include "upnp/core/FRW_StackDefaults.h"
#include "upnp/http/FRW_HttpTools.h"
#include "upnp/ssdp/FRW_SsdpConstants.h"

namespace {

// The first entry that is not IPv6, in the order GetAddresses gives. Both IPv4 parts and the
// answer iterator's early check rely on it.
const TMV_NetworkInterfaceAddress* FirstIpv4Entry(const TMV_NetworkInterface& networkInterface) {
  for (const TMV_NetworkInterfaceAddress& entry : networkInterface.GetAddresses()) {
    if (!entry.GetPrimaryAddress().IsIpv6()) return &entry;
  }
  return nullptr;
}

// Only a link-local IPv6 entry counts. An interface with only global IPv6 addresses sends no IPv6
// NOTIFY.
const TMV_NetworkInterfaceAddress* FirstLinkLocalEntry(
    const TMV_NetworkInterface& networkInterface) {
  for (const TMV_NetworkInterfaceAddress& entry : networkInterface.GetAddresses()) {
    const TMV_IpAddress& address = entry.GetPrimaryAddress();
    if (address.IsIpv6() && address.IsLinkLocal()) return &entry;
  }
  return nullptr;
}

// The NOTIFY of one pass: to the host and port 1900, target "*", with its
// "Host" and, unless it says byebye, its "Location".
TMV_Result MakeNotify(const FRW_DeviceHost& device, FRW_SsdpAnnounceType type,
                      const char* destination, const char* hostHeader,
                      const TMV_IpAddress& locationAddress, TMV_HttpRequest& request) {
  // Each step runs only after the previous one succeeded, so the first failure is the one
  // returned.
  TMV_Result result = request.SetUrl(TMV_HttpUrl(destination, FRW_SSDP_PORT, FRW_SSDP_TARGET));
  if (TMV_Succeeded(result)) result = FRW_HttpTools::SetHost(request, hostHeader);
  if (TMV_Succeeded(result) && type != FRW_SSDP_ANNOUNCE_TYPE_BYEBYE) {
    const TMV_String location = FRW_SsdpSender::GetLocation(device, locationAddress);
    result = request.GetHeaders().SetHeader(FRW_SSDP_HEADER_LOCATION, location.GetChars(), true);
  }
  return result;
}

}  // namespace

// ---- FRW_SsdpAnnounceInterfaceIterator ----

TMV_Result FRW_SsdpAnnounceInterfaceIterator::Apply(
    const TMV_NetworkInterface& networkInterface) const {
  const uint32_t flags = networkInterface.GetFlags();
  // A broadcast pass on an interface without the broadcast flag fails before any socket is made.
  if (broadcast && (flags & TMV_NETWORK_INTERFACE_FLAG_BROADCAST) == 0) return TMV_FAILURE;
  const uint8_t timeToLive =
      static_cast<uint8_t>(FRW_StackDefaults::GetInstance().GetAnnounceTtl());
  const TMV_TimeStamp pause = device->GetTimings().announcePacketPause;
  const int32_t ipMode = device->GetIpMode();
  const TMV_NetworkInterfaceAddress* ipv4 = FirstIpv4Entry(networkInterface);
  bool announced = false;

  // The IPv4 multicast part, taken only by multicast passes outside IPv6-only mode.
  if (!broadcast && ipMode != FRW_IP_MODE_IPV6_ONLY && ipv4 != nullptr) {
    const TMV_IpAddress& primary = ipv4->GetPrimaryAddress();
    const uint32_t canSend =
        TMV_NETWORK_INTERFACE_FLAG_LOOPBACK | TMV_NETWORK_INTERFACE_FLAG_MULTICAST;
    // An unspecified address, or an interface flagged neither loopback nor multicast, skips IPv4
    // quietly. `announced` then stays false, and the IPv6 part alone decides the result.
    if (!primary.IsUnspecified() && (flags & canSend) != 0) {
      TMV_UdpMulticastSocket socket(TMV_SOCKET_FLAG_CANCELLABLE, false);
      TMV_Result result = socket.SetInterface(primary);
      // Returning here skips the IPv6 part for this interface as well.
      if (TMV_Failed(result)) return result;
      // A socket that keeps the system's time-to-live of 1 still reaches
      // the link, which is where SSDP lives.
      (void)socket.SetTimeToLive(timeToLive);
      TMV_HttpRequest request(TMV_HttpUrl(), FRW_SSDP_METHOD_NOTIFY, FRW_SSDP_PROTOCOL);
      result = MakeNotify(*device, type, FRW_SSDP_IPV4_GROUP, FRW_SSDP_IPV4_HOST, primary, request);
      if (TMV_Succeeded(result)) {
        // IPv4 needs no scope, hence the 0.
        result = FRW_DeviceHost::Announce(*device, request, socket, type, 0, pause);
      }
      if (TMV_Failed(result)) return result;
      announced = true;
    }
  }

  // In IPv6-only mode a broadcast pass skips this block, and the IPv6 block below refuses
  // broadcast, so the pass ends in failure.
  if (broadcast && ipMode != FRW_IP_MODE_IPV6_ONLY) {
    if (ipv4 == nullptr) return TMV_FAILURE;
    TMV_UdpSocket socket(TMV_SOCKET_FLAG_CANCELLABLE, false);
    TMV_HttpRequest request(TMV_HttpUrl(), FRW_SSDP_METHOD_NOTIFY, FRW_SSDP_PROTOCOL);
    const TMV_String destination = ipv4->GetBroadcastAddress().ToString();
    if (TMV_Succeeded(MakeNotify(*device, type, destination.GetChars(), FRW_SSDP_IPV4_HOST,
                                 ipv4->GetPrimaryAddress(), request))) {
      // A broadcast pass reports nothing of its sending: it has no IPv6
      // part to skip.
      (void)FRW_DeviceHost::Announce(*device, request, socket, type, 0, pause);
    }
    // This is success even when the NOTIFY could not be built or sent.
    return TMV_SUCCESS;
  }

  if (!broadcast && ipMode != FRW_IP_MODE_IPV4_ONLY) {
    const TMV_NetworkInterfaceAddress* linkLocal = FirstLinkLocalEntry(networkInterface);
    if (linkLocal != nullptr) {
      const TMV_IpAddress& address = linkLocal->GetPrimaryAddress();
      TMV_UdpMulticastSocket socket(TMV_SOCKET_FLAG_CANCELLABLE, true);
      if (TMV_Succeeded(socket.SetInterface(address))) {
        // As for IPv4: the system's hop limit of 1 still reaches the link.
        (void)socket.SetTimeToLive(timeToLive);
        TMV_HttpRequest request(TMV_HttpUrl(), FRW_SSDP_METHOD_NOTIFY, FRW_SSDP_PROTOCOL);
        const TMV_IpAddress location =
            FRW_SsdpSender::ChooseIPv6Address(&networkInterface, address);
        // Unlike the IPv4 part, an IPv6 failure only leaves `announced` unchanged.
        if (TMV_Succeeded(MakeNotify(*device, type, FRW_SSDP_IPV6_LINK_GROUP, FRW_SSDP_IPV6_HOST,
                                     location, request)) &&
            TMV_Succeeded(FRW_DeviceHost::Announce(*device, request, socket, type,
                                                   address.GetScopeId(), pause))) {
          announced = true;
        }
      }
    }
  }
  // For example, if IPv4 went out and no link-local entry exists, the result is success. If
  // neither family went out, it is failure.
  return announced ? TMV_SUCCESS : TMV_FAILURE;
}

// ---- FRW_SsdpDeviceSearchResponseInterfaceIterator ----

TMV_Result FRW_SsdpDeviceSearchResponseInterfaceIterator::Apply(
    const TMV_NetworkInterface& networkInterface) const {
  const bool ipv6 = m_requester.GetIpAddress().IsIpv6();
  // An IPv4 requester skips an interface with no IPv4 entry without making a socket.
  if (!ipv6 && FirstIpv4Entry(networkInterface) == nullptr) return TMV_FAILURE;

  // Connecting makes the routing choose the source address toward the
  // requester; only the interface that owns it answers.
  TMV_UdpSocket socket(TMV_SOCKET_FLAG_CANCELLABLE, ipv6);
  TMV_Result result = socket.Connect(m_requester, FRW_SSDP_CONNECT_TIMEOUT_MS);
  if (TMV_Failed(result)) return result;
  TMV_SocketInfo info;
  result = socket.GetInfo(info);
  if (TMV_Failed(result)) return result;
  const TMV_IpAddress& local = info.localAddress.GetIpAddress();
  // A source of the other family cannot be matched against the interface's entries.
  if (local.IsIpv6() != ipv6) return TMV_FAILURE;

  const TMV_NetworkInterfaceAddress* owner = nullptr;
  for (const TMV_NetworkInterfaceAddress& entry : networkInterface.GetAddresses()) {
    // Any of the interface's IPv4 addresses: a requester on the subnet of
    // a second address is answered from that address.
    if (entry.GetPrimaryAddress().IsIpv6() == ipv6 && entry.GetPrimaryAddress() == local) {
      owner = &entry;
      break;
    }
  }
  // The routing chose another interface's address, so this interface does not answer.
  if (owner == nullptr) return TMV_ERROR_NO_SUCH_ITEM;

  TMV_IpAddress location = local;
  if (ipv6) {
    // The Location takes the owning entry's scope id before FRW_SsdpSender::ChooseIPv6Address
    // picks the address to advertise on this interface.
    location.SetScopeId(owner->GetPrimaryAddress().GetScopeId());
    location = FRW_SsdpSender::ChooseIPv6Address(&networkInterface, location);
  }

  TMV_HttpResponse response(TMV_HTTP_STATUS_OK, TMV_HTTP_REASON_OK, FRW_SSDP_PROTOCOL);
  result = FRW_SsdpSender::PrepareSearchResponse(*m_device, location, response);
  if (TMV_Failed(result)) return result;
  // The answer goes out through the socket already connected to the requester.
  return m_device->RespondToSearch(response, socket, m_searchTarget.GetChars(), nullptr);
}
