/*
 * Formats a socket address as its host text, a colon and the port.
 */
#include "runtime/net/TMV_SocketAddress.h"

TMV_String TMV_SocketAddress::ToString() const {
  return m_address.ToUrlHost() + ":" + TMV_String::FromUnsignedInteger(m_port);
}
