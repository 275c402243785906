// One pass of a device's SSDP traffic over one network interface: an
// announcement (a NOTIFY set per address family) or the answer to one
// M-SEARCH. A pass over the interface list applies one of these to each
// interface in turn. Each pass makes its own unbound socket, so the system
// picks its source port, and closes it at its end.
//
// Threads: built on the stack of the thread that runs the pass (announce
// task, answer task, or the thread stopping the device); they take no lock
// and read device fields that do not change while the device is started.
#pragma once

#include "runtime/TMV_Result.h"
#include "runtime/net/TMV_NetworkInterface.h"
#include "runtime/net/TMV_SocketAddress.h"
#include "runtime/text/TMV_String.h"
#include "upnp/ssdp/FRW_SsdpSender.h"

class FRW_DeviceHost;

struct FRW_SsdpAnnounceInterfaceIterator {
  // Not owned: the device outlives its passes.
  FRW_DeviceHost* device;
  FRW_SsdpAnnounceType type;
  // Announce by IPv4 broadcast instead of multicast.
  bool broadcast;

  // The device's announcement on the interface: by multicast, to
  // 239.255.255.250:1900 from its first IPv4 address (none when that is
  // 0.0.0.0 or the interface has neither the loopback nor the multicast
  // flag) and to [FF02::C]:1900 from its first link-local IPv6 address,
  // each with the announce time-to-live; or, with broadcast, to its first
  // IPv4 entry's broadcast address only (none without the interface's
  // broadcast flag). The IP mode leaves a family out. An IPv4 failure to
  // choose the interface or to send ends the pass with it, IPv6 included.
  // 0 when something went out, else a failure.
  TMV_Result Apply(const TMV_NetworkInterface& networkInterface) const;
};

class FRW_SsdpDeviceSearchResponseInterfaceIterator {
 public:
  // The device is not owned: it outlives the answer task that runs this.
  FRW_SsdpDeviceSearchResponseInterfaceIterator(FRW_DeviceHost* device,
                                                const TMV_SocketAddress& requester,
                                                const char* searchTarget)
      : m_device(device), m_requester(requester), m_searchTarget(searchTarget) {}
  virtual ~FRW_SsdpDeviceSearchResponseInterfaceIterator() = default;

  // Answers the M-SEARCH through the interface when the routing toward the
  // requester picks one of the interface's addresses as source (any of its
  // IPv4 addresses; an IPv6 one equal in all bytes), by unicast from a
  // socket connected to the requester, with the Location of that address
  // (for IPv6 FRW_SsdpSender::ChooseIPv6Address). Otherwise nothing. 0
  // when it answered, else a failure.
  TMV_Result Apply(const TMV_NetworkInterface& networkInterface) const;

 private:
  FRW_DeviceHost* const m_device;
  const TMV_SocketAddress m_requester;
  const TMV_String m_searchTarget;
};
