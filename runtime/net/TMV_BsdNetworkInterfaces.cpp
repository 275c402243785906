#include "runtime/net/TMV_BsdNetworkInterfaces.h"

#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>

#include "runtime/net/TMV_NetworkInterface.h"

namespace {

struct FlagMapping {
  unsigned int system;
  uint32_t own;
};

constexpr FlagMapping kFlags[] = {
    {IFF_LOOPBACK, TMV_NETWORK_INTERFACE_FLAG_LOOPBACK},
    {IFF_PROMISC, TMV_NETWORK_INTERFACE_FLAG_PROMISCUOUS},
    {IFF_BROADCAST, TMV_NETWORK_INTERFACE_FLAG_BROADCAST},
    {IFF_MULTICAST, TMV_NETWORK_INTERFACE_FLAG_MULTICAST},
    {IFF_POINTOPOINT, TMV_NETWORK_INTERFACE_FLAG_POINT_TO_POINT},
};

uint32_t ConvertFlags(unsigned int systemFlags) {
  uint32_t flags = 0;
  for (const FlagMapping& mapping : kFlags) {
    if ((systemFlags & mapping.system) != 0) flags |= mapping.own;
  }
  return flags;
}

// The address bytes of a socket address, read as the family says without
// looking at its own family field.
TMV_IpAddress Ipv4BytesOf(const struct sockaddr* address) {
  struct sockaddr_in ipv4;
  std::memcpy(&ipv4, address, sizeof(ipv4));
  uint8_t bytes[4];
  std::memcpy(bytes, &ipv4.sin_addr, sizeof(bytes));
  TMV_IpAddress result;
  result.Set(bytes);
  return result;
}

TMV_IpAddress Ipv6BytesOf(const struct sockaddr* address, bool withScope) {
  struct sockaddr_in6 ipv6;
  std::memcpy(&ipv6, address, sizeof(ipv6));
  return TMV_IpAddress(TMV_IpAddress::FAMILY_IPV6, ipv6.sin6_addr.s6_addr, 16,
                       withScope ? ipv6.sin6_scope_id : 0);
}

// The IPv4 address of a socket address of that family, or the fallback.
// Entries of getifaddrs may carry a socket address of another family (or
// none) in any of their address fields, so each is checked before it is read.
TMV_IpAddress Ipv4Of(const struct sockaddr* address, const TMV_IpAddress& fallback) {
  if (address == nullptr || address->sa_family != AF_INET) return fallback;
  return Ipv4BytesOf(address);
}

// The same for IPv6, keeping the scope id.
TMV_IpAddress Ipv6Of(const struct sockaddr* address, const TMV_IpAddress& fallback) {
  if (address == nullptr || address->sa_family != AF_INET6) return fallback;
  return Ipv6BytesOf(address, true);
}

// A netmask's family may be left unset (AF_UNSPEC) by the C library; its
// bytes sit where the address's family puts them either way.
TMV_IpAddress NetmaskOf(const struct sockaddr* netmask, bool ipv6, const TMV_IpAddress& fallback) {
  if (netmask == nullptr) return fallback;
  const sa_family_t family = ipv6 ? AF_INET6 : AF_INET;
  if (netmask->sa_family != family && netmask->sa_family != AF_UNSPEC) return fallback;
  return ipv6 ? Ipv6BytesOf(netmask, false) : Ipv4BytesOf(netmask);
}

TMV_NetworkInterface* FindByName(TMV_List<TMV_NetworkInterface*>& interfaces, const char* name) {
  for (TMV_NetworkInterface* record : interfaces) {
    if (record->GetName() == name) return record;
  }
  return nullptr;
}

}  // namespace

TMV_Result TMV_BsdNetworkInterfaces::List(TMV_List<TMV_NetworkInterface*>& interfaces) {
  interfaces.Clear();
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return TMV_InterfaceErrnoResult(errno);
  std::unique_ptr<struct ifaddrs, decltype(&freeifaddrs)> entries(list, &freeifaddrs);
  AddEntries(entries.get(), interfaces);
  return TMV_SUCCESS;
}

void TMV_BsdNetworkInterfaces::AddEntries(const struct ifaddrs* entries,
                                          TMV_List<TMV_NetworkInterface*>& interfaces) {
  const TMV_IpAddress noIpv4;
  const TMV_IpAddress noIpv6(TMV_IpAddress::FAMILY_IPV6);
  // List adds cannot fail (they throw when memory runs out).
  for (const struct ifaddrs* entry = entries; entry != nullptr; entry = entry->ifa_next) {
    if ((entry->ifa_flags & IFF_UP) == 0 || entry->ifa_name == nullptr) continue;

    // One record per name, created by its first entry and keeping that
    // entry's flags; the link-layer entry usually comes first, so an
    // interface without addresses is listed too.
    TMV_NetworkInterface* record = FindByName(interfaces, entry->ifa_name);
    if (record == nullptr) {
      std::unique_ptr<TMV_NetworkInterface> created(
          new TMV_NetworkInterface(TMV_String(entry->ifa_name), ConvertFlags(entry->ifa_flags)));
      (void)interfaces.Add(created.get());
      record = created.release();
    }
    if (entry->ifa_addr == nullptr) continue;

    const bool broadcast = (entry->ifa_flags & IFF_BROADCAST) != 0;
    const bool pointToPoint = (entry->ifa_flags & IFF_POINTOPOINT) != 0;
    // ifa_broadaddr and ifa_dstaddr share one field: which one it holds
    // depends on the interface's kind.
    const struct sockaddr* other = entry->ifa_broadaddr;
    if (entry->ifa_addr->sa_family == AF_INET) {
      (void)record->AddAddress(TMV_NetworkInterfaceAddress(
          Ipv4Of(entry->ifa_addr, noIpv4), broadcast ? Ipv4Of(other, noIpv4) : noIpv4,
          pointToPoint ? Ipv4Of(other, noIpv4) : noIpv4,
          NetmaskOf(entry->ifa_netmask, false, TMV_IpAddress(255, 255, 255, 255))));
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      (void)record->AddAddress(TMV_NetworkInterfaceAddress(
          Ipv6Of(entry->ifa_addr, noIpv6), noIpv6, pointToPoint ? Ipv6Of(other, noIpv6) : noIpv6,
          NetmaskOf(entry->ifa_netmask, true, noIpv6)));
    }
  }
}

uint32_t TMV_BsdNetworkInterfaces::GetIndex(const char* name) {
  // if_nametoindex opens a socket for its ioctl; a name that cannot be an
  // interface's is answered without one.
  if (name == nullptr || name[0] == '\0' || std::strlen(name) >= IF_NAMESIZE) return 0;
  return if_nametoindex(name);
}

TMV_String TMV_BsdNetworkInterfaces::GetName(uint32_t index) {
  if (index == 0) return TMV_String();
  char name[IF_NAMESIZE] = {};
  if (if_indextoname(index, name) == nullptr) return TMV_String();
  return TMV_String(name);
}
