// An IP address and a port: the two ends of a socket.
// Values: one is used by one thread at a time.
#pragma once

#include <cstdint>

#include "runtime/net/TMV_IpAddress.h"
#include "runtime/text/TMV_String.h"

class TMV_SocketAddress {
 public:
  // 0.0.0.0 port 0.
  TMV_SocketAddress() = default;
  TMV_SocketAddress(const TMV_IpAddress& address, uint16_t port)
      : m_address(address), m_port(port) {}

  const TMV_IpAddress& GetIpAddress() const { return m_address; }
  void SetIpAddress(const TMV_IpAddress& address) { m_address = address; }
  // Host order.
  uint16_t GetPort() const { return m_port; }
  void SetPort(uint16_t port) { m_port = port; }

  // "192.168.1.2:1900" or "[::1]:80": the address text without zone, an IPv6
  // one in brackets so that TMV_Url::SetHost reads it back, then the port.
  TMV_String ToString() const;

  // Equal addresses (family and bytes; scope id not compared) and ports.
  bool operator==(const TMV_SocketAddress& other) const {
    return m_address == other.m_address && m_port == other.m_port;
  }
  bool operator!=(const TMV_SocketAddress& other) const { return !(*this == other); }

 private:
  TMV_IpAddress m_address;
  uint16_t m_port = 0;
};
