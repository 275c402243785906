/*
 * Chooses the network interfaces UPnP uses and derives addresses from them. ListInterfaces takes
 * the system's listing, keeps what IsChosen accepts and deletes the rest.
 * FRW_ChosenInterfaces::List calls it once and, if nothing was kept, calls it again for loopback
 * interfaces alone. GetIPAddresses reads the first address of each interface in that result. The
 * owned interfaces are deleted by Clear, before each listing and on destruction.
 */
#include "upnp/core/FRW_NetworkHelper.h"

TMV_Result FRW_NetworkHelper::ListInterfaces(TMV_List<TMV_NetworkInterface*>& interfaces,
                                             bool withLoopback, bool loopbackOnly) {
  TMV_List<TMV_NetworkInterface*> listed;
  const TMV_Result result = TMV_NetworkInterface::GetNetworkInterfaces(listed);
  if (TMV_Failed(result)) return result;

  for (TMV_NetworkInterface* networkInterface : listed) {
    if (IsChosen(*networkInterface, withLoopback, loopbackOnly)) {
      // Appending a pointer cannot fail.
      (void)interfaces.Add(networkInterface);
    } else {
      // Interfaces that are not kept are deleted here; the kept ones become the caller's to
      // delete.
      delete networkInterface;
    }
  }
  return TMV_SUCCESS;
}

bool FRW_NetworkHelper::IsChosen(const TMV_NetworkInterface& networkInterface, bool withLoopback,
                                 bool loopbackOnly) {
  const uint32_t flags = networkInterface.GetFlags();
  const auto& addresses = networkInterface.GetAddresses();
  if (addresses.GetItemCount() == 0) return false;
  const uint32_t linkFlags =
      flags & (TMV_NETWORK_INTERFACE_FLAG_MULTICAST | TMV_NETWORK_INTERFACE_FLAG_POINT_TO_POINT);
  // Both bits are tested together: multicast with point-to-point gives both bits and is refused,
  // and neither bit gives 0 and is refused.
  if (linkFlags != TMV_NETWORK_INTERFACE_FLAG_MULTICAST) return false;
  if ((flags & TMV_NETWORK_INTERFACE_FLAG_LOOPBACK) != 0) return withLoopback || loopbackOnly;
  if (loopbackOnly) return false;
  // Only an IPv4 first address is looked at: an interface whose first
  // address is IPv6 stays.
  const TMV_IpAddress& first = addresses.GetFirstNode()->GetItem().GetPrimaryAddress();
  return first.IsIpv6() || !first.IsUnspecified();
}

TMV_Result FRW_NetworkHelper::GetIPAddresses(TMV_List<TMV_IpAddress>& addresses,
                                             bool includeLoopback) {
  FRW_ChosenInterfaces interfaces;
  const TMV_Result result = interfaces.List(includeLoopback);
  if (TMV_Failed(result)) return result;
  for (const TMV_NetworkInterface* networkInterface : interfaces.Get()) {
    // Chosen interfaces have an address.
    const TMV_IpAddress& first =
        networkInterface->GetAddresses().GetFirstNode()->GetItem().GetPrimaryAddress();
    if (!first.IsIpv6() && first.IsUnspecified()) continue;
    if (!includeLoopback && !first.IsIpv6() && first == TMV_IpAddress::Loopback) continue;
    // Appending always succeeds.
    (void)addresses.Add(first);
  }
  TMV_IpAddress found;
  if (includeLoopback &&
      addresses.Find(TMV_IpAddressFinder(TMV_IpAddress::Loopback), found) != TMV_SUCCESS) {
    (void)addresses.Add(TMV_IpAddress::Loopback);  // always succeeds
  }
  return TMV_SUCCESS;
}

// ---- FRW_ChosenInterfaces ----

TMV_Result FRW_ChosenInterfaces::List(bool withLoopback) {
  // Clearing first means a repeated call replaces the list rather than appending to it.
  Clear();
  TMV_Result result = FRW_NetworkHelper::ListInterfaces(m_interfaces, withLoopback, false);
  if (TMV_Succeeded(result) && m_interfaces.GetItemCount() == 0) {
    // A host with only a loopback interface keeps nothing on the first pass, so the second pass
    // keeps that interface.
    result = FRW_NetworkHelper::ListInterfaces(m_interfaces, true, true);
  }
  return result;
}

void FRW_ChosenInterfaces::Clear() {
  for (TMV_NetworkInterface* networkInterface : m_interfaces) delete networkInterface;
  m_interfaces.Clear();
}
