/*
 * Stores a hardware address and writes its text, counts a netmask's prefix, and hands interface
 * listing and index-to-name lookup to the BSD interface helper.
 */
#include "runtime/net/TMV_NetworkInterface.h"

#include <cstring>

#include "runtime/net/TMV_BsdNetworkInterfaces.h"
#include "runtime/text/TMV_Hex.h"

void TMV_MacAddress::SetAddress(uint32_t type, const uint8_t* bytes, uint32_t length) {
  m_type = type;
  // The length is clamped: 10 bytes store 8, and null bytes store 0.
  m_length = bytes != nullptr ? (length < MAX_LENGTH ? length : MAX_LENGTH) : 0;
  std::memset(m_address, 0, sizeof(m_address));
  if (m_length > 0) std::memcpy(m_address, bytes, m_length);
}

TMV_String TMV_MacAddress::ToString() const {
  TMV_String text;
  // A few dozen characters at most: the appends cannot pass the length limit.
  for (uint32_t i = 0; i < m_length; ++i) {
    char pair[2];
    TMV_ByteToHexPair(m_address[i], pair, false);
    // The separator goes before every pair except the first, so one byte gives "0a" with no colon.
    if (i > 0) (void)text.Append(':');
    (void)text.Append(pair, 2);
  }
  return text;
}

uint32_t TMV_NetworkInterfaceAddress::GetPrefixLength() const {
  const uint8_t* bytes = m_netmask.AsBytes();
  const uint32_t count = m_netmask.IsIpv6() ? 16 : 4;
  uint32_t bits = 0;
  for (uint32_t i = 0; i < count; ++i) {
    for (int bit = 7; bit >= 0; --bit) {
      if ((bytes[i] >> bit & 1) == 0) return bits;
      ++bits;
    }
  }
  return bits;
}

TMV_Result TMV_NetworkInterface::GetNetworkInterfaces(TMV_List<TMV_NetworkInterface*>& interfaces) {
  return TMV_BsdNetworkInterfaces::List(interfaces);
}

TMV_String TMV_NetworkInterface::GetNameOfIndex(uint32_t index) {
  return TMV_BsdNetworkInterfaces::GetName(index);
}
