// Which senders of an M-SEARCH the device answers. An answer is a unicast
// datagram several times the size of the search, so answering any source
// would let a host on another network aim the device at a third party
// with a forged sender; and a sender that cannot be on the link could not
// have joined the SSDP groups anyway. Only sources on a link of the
// device's interfaces are answered.
//
// All operations are static and read only what they are given: any thread.
#pragma once

#include "runtime/net/TMV_IpAddress.h"
#include "runtime/net/TMV_NetworkInterface.h"
#include "runtime/net/TMV_SocketAddress.h"
#include "runtime/text/TMV_List.h"

class FRW_SsdpSourceFilter {
 public:
  // A source no answer may go to, whatever the interfaces: port 0, an
  // unspecified, multicast or limited-broadcast (255.255.255.255) address.
  static bool IsNeverAnswered(const TMV_SocketAddress& source);

  // Whether an M-SEARCH from the source may be answered, given the
  // interfaces the device serves (listed with loopback): not never
  // answered, not the broadcast of one of their IPv4 subnets
  // (IsSubnetBroadcast), and on-link on one of them (IsOnLink).
  static bool IsAnswerable(const TMV_SocketAddress& source,
                           const TMV_List<TMV_NetworkInterface*>& interfaces);

  // Whether the address lies on the interface's link: in the subnet of one
  // of its IPv4 entries, or in the prefix of one of its IPv6 entries that
  // is not link-local; a link-local IPv6 address only with the scope id of
  // one of the interface's link-local entries (the index of the interface
  // it arrived by). An entry with a prefix of length 0 holds nothing: it
  // would take in every address.
  static bool IsOnLink(const TMV_IpAddress& address, const TMV_NetworkInterface& networkInterface);

  // Whether the address is the broadcast of the IPv4 entry's subnet: its
  // broadcast address, or the subnet's all-ones host address (prefixes up
  // to 30 bits).
  static bool IsSubnetBroadcast(const TMV_IpAddress& address,
                                const TMV_NetworkInterfaceAddress& entry);

  // Whether the first prefixLength bits of the two addresses' bytes agree
  // (the families are not compared).
  static bool SharePrefix(const TMV_IpAddress& a, const TMV_IpAddress& b, uint32_t prefixLength);

 private:
  FRW_SsdpSourceFilter() = delete;
};
