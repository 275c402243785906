/*
 * Decides whether an M-SEARCH source may be answered. IsAnswerable first rejects IsNeverAnswered
 * sources, then walks every interface. An IPv4 subnet broadcast found by IsSubnetBroadcast rejects
 * the source at once, and IsOnLink must hold on at least one interface. Both subnet tests compare
 * bits through SharePrefix.
 */
#include "upnp/ssdp/FRW_SsdpSourceFilter.h"

namespace {

// All ones, so the comparison with AsLong does not depend on byte order.
constexpr uint32_t kLimitedBroadcast = 0xFFFFFFFF;

}  // namespace

bool FRW_SsdpSourceFilter::IsNeverAnswered(const TMV_SocketAddress& source) {
  const TMV_IpAddress& address = source.GetIpAddress();
  if (source.GetPort() == 0) return true;
  if (address.IsUnspecified() || address.IsMulticast()) return true;
  return !address.IsIpv6() && address.AsLong() == kLimitedBroadcast;
}

bool FRW_SsdpSourceFilter::IsAnswerable(const TMV_SocketAddress& source,
                                        const TMV_List<TMV_NetworkInterface*>& interfaces) {
  if (IsNeverAnswered(source)) return false;
  const TMV_IpAddress& address = source.GetIpAddress();
  bool onLink = false;
  // The loop does not stop once onLink is true: a later interface whose subnet broadcast equals
  // the address still rejects it.
  for (const TMV_NetworkInterface* networkInterface : interfaces) {
    if (!address.IsIpv6()) {
      // A subnet's broadcast address is on its link, yet stands for every
      // host there.
      for (const TMV_NetworkInterfaceAddress& entry : networkInterface->GetAddresses()) {
        if (IsSubnetBroadcast(address, entry)) return false;
      }
    }
    if (!onLink) onLink = IsOnLink(address, *networkInterface);
  }
  return onLink;
}

bool FRW_SsdpSourceFilter::IsSubnetBroadcast(const TMV_IpAddress& address,
                                             const TMV_NetworkInterfaceAddress& entry) {
  const TMV_IpAddress& own = entry.GetPrimaryAddress();
  if (address.IsIpv6() || own.IsIpv6()) return false;
  const TMV_IpAddress& broadcast = entry.GetBroadcastAddress();
  if (!broadcast.IsIpv6() && !broadcast.IsUnspecified() && broadcast == address) return true;
  // A subnet's all-ones host address stands for every host on it whether
  // or not the interface names it its broadcast address; /31 and /32 have
  // no such address.
  const uint32_t prefixLength = entry.GetPrefixLength();
  // A /24 gives hostMask 0x000000FF: the address must share the entry's first 24 bits and have
  // every hostMask bit set in AsLong.
  if (prefixLength == 0 || prefixLength > 30) return false;
  const uint32_t hostMask = 0xFFFFFFFFu >> prefixLength;
  return SharePrefix(own, address, prefixLength) && (address.AsLong() & hostMask) == hostMask;
}

bool FRW_SsdpSourceFilter::IsOnLink(const TMV_IpAddress& address,
                                    const TMV_NetworkInterface& networkInterface) {
  for (const TMV_NetworkInterfaceAddress& entry : networkInterface.GetAddresses()) {
    const TMV_IpAddress& own = entry.GetPrimaryAddress();
    if (own.IsIpv6() != address.IsIpv6()) continue;
    // A link-local source matches only a link-local entry with the same nonzero scope id; an entry
    // whose scope id is 0 matches nothing.
    if (address.IsIpv6() && address.IsLinkLocal()) {
      // Every link has fe80::/64: only the interface it arrived by tells.
      if (own.IsLinkLocal() && own.GetScopeId() != 0 && own.GetScopeId() == address.GetScopeId()) {
        return true;
      }
      continue;
    }
    // A non-link-local IPv6 source is never tested against a link-local entry's prefix.
    if (own.IsIpv6() && own.IsLinkLocal()) continue;
    const uint32_t prefixLength = entry.GetPrefixLength();
    if (prefixLength == 0) continue;
    if (SharePrefix(own, address, prefixLength)) return true;
  }
  return false;
}

bool FRW_SsdpSourceFilter::SharePrefix(const TMV_IpAddress& a, const TMV_IpAddress& b,
                                       uint32_t prefixLength) {
  const uint32_t bits = a.IsIpv6() ? 128 : 32;
  if (prefixLength > bits) prefixLength = bits;
  const uint8_t* left = a.AsBytes();
  const uint8_t* right = b.AsBytes();
  uint32_t index = 0;
  // Whole bytes first, then the leftover bits. Prefix 20 compares two bytes, then the third under
  // 0xFF << 4, cast to 0xF0. A prefix over the address width is clamped, so 200 on IPv4 compares
  // all 32 bits.
  for (; prefixLength >= 8; prefixLength -= 8, ++index) {
    if (left[index] != right[index]) return false;
  }
  if (prefixLength == 0) return true;
  const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - prefixLength));
  return (left[index] & mask) == (right[index] & mask);
}
