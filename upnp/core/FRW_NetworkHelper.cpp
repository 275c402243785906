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
  TMV_List<TMV_NetworkInterface*> interfaces;
  TMV_Result result = ListInterfaces(interfaces, includeLoopback, false);
  if (TMV_Succeeded(result) && interfaces.GetItemCount() == 0) {
    result = ListInterfaces(interfaces, true, true);
  }
  if (TMV_Succeeded(result)) {
    for (const TMV_NetworkInterface* networkInterface : interfaces) {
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
  }
  for (TMV_NetworkInterface* networkInterface : interfaces) delete networkInterface;
  return result;
}
