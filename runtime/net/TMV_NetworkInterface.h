// Network interfaces as the operating system lists them: name, hardware
// address, flags and addresses. Records are values owned by one thread at a
// time; GetNetworkInterfaces may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/net/TMV_IpAddress.h"
#include "runtime/text/TMV_List.h"
#include "runtime/text/TMV_String.h"

// A hardware address: a type, up to 8 bytes and their count. The interface
// listing leaves every interface's empty (type 0, length 0).
class TMV_MacAddress {
 public:
  static constexpr uint32_t MAX_LENGTH = 8;

  TMV_MacAddress() = default;

  // Stores the type, min(length, 8) as the length and that many bytes (none
  // for null bytes).
  void SetAddress(uint32_t type, const uint8_t* bytes, uint32_t length);

  uint32_t GetType() const { return m_type; }
  const uint8_t* GetAddress() const { return m_address; }
  uint32_t GetLength() const { return m_length; }

  // Two lower-case hex digits per byte joined by ":" ("00:1a:2b:3c:4d:5e");
  // empty for length 0.
  TMV_String ToString() const;

 private:
  uint32_t m_type = 0;
  uint8_t m_address[MAX_LENGTH] = {};
  uint32_t m_length = 0;
};

// Interface flags, from the operating system's IFF_ flags of the same names.
enum : uint32_t {
  TMV_NETWORK_INTERFACE_FLAG_LOOPBACK = 1,
  TMV_NETWORK_INTERFACE_FLAG_PROMISCUOUS = 2,
  TMV_NETWORK_INTERFACE_FLAG_BROADCAST = 4,
  TMV_NETWORK_INTERFACE_FLAG_MULTICAST = 8,
  TMV_NETWORK_INTERFACE_FLAG_POINT_TO_POINT = 16,
};

// One address of an interface. Unused parts are the family's unspecified
// address: an IPv4 entry has a broadcast address only on a broadcast
// interface and a destination only on a point-to-point one; an IPv6 entry has
// no broadcast address.
class TMV_NetworkInterfaceAddress {
 public:
  TMV_NetworkInterfaceAddress() = default;
  TMV_NetworkInterfaceAddress(const TMV_IpAddress& primary, const TMV_IpAddress& broadcast,
                              const TMV_IpAddress& destination, const TMV_IpAddress& netmask)
      : m_primary(primary),
        m_broadcast(broadcast),
        m_destination(destination),
        m_netmask(netmask) {}

  const TMV_IpAddress& GetPrimaryAddress() const { return m_primary; }
  const TMV_IpAddress& GetBroadcastAddress() const { return m_broadcast; }
  const TMV_IpAddress& GetDestinationAddress() const { return m_destination; }
  const TMV_IpAddress& GetNetmask() const { return m_netmask; }

  // The count of leading one bits of the netmask: 24 for 255.255.255.0, 64
  // for ffff:ffff:ffff:ffff::. Bits after the first zero bit are ignored.
  uint32_t GetPrefixLength() const;

 private:
  TMV_IpAddress m_primary;
  TMV_IpAddress m_broadcast;
  TMV_IpAddress m_destination;
  TMV_IpAddress m_netmask;
};

class TMV_NetworkInterface {
 public:
  TMV_NetworkInterface(const TMV_String& name, uint32_t flags) : m_name(name), m_flags(flags) {}
  TMV_NetworkInterface(const TMV_String& name, const TMV_MacAddress& hardwareAddress,
                       uint32_t flags)
      : m_name(name), m_hardwareAddress(hardwareAddress), m_flags(flags) {}

  const TMV_String& GetName() const { return m_name; }
  const TMV_MacAddress& GetHardwareAddress() const { return m_hardwareAddress; }
  uint32_t GetFlags() const { return m_flags; }
  const TMV_List<TMV_NetworkInterfaceAddress>& GetAddresses() const { return m_addresses; }

  // Appends a copy of the entry at the tail; always 0.
  TMV_Result AddAddress(const TMV_NetworkInterfaceAddress& entry) { return m_addresses.Add(entry); }

  // Lists every interface that is up, in the operating system's order, one
  // record per name with its IPv4 and IPv6 addresses in that order; an
  // interface may have no address. Empties the list's nodes first: records
  // already in it must have been deleted by the caller. The caller owns the
  // new records and deletes them. A failure of the system's listing with
  // errno e gives TMV_InterfaceErrnoResult(e) and an empty list.
  static TMV_Result GetNetworkInterfaces(TMV_List<TMV_NetworkInterface*>& interfaces);

  // The name of the interface with the index (a link-local address's scope
  // id), or the empty text when no interface has it.
  static TMV_String GetNameOfIndex(uint32_t index);

 private:
  TMV_String m_name;
  TMV_MacAddress m_hardwareAddress;
  uint32_t m_flags;
  TMV_List<TMV_NetworkInterfaceAddress> m_addresses;
};
