// The two socket addresses of one HTTP exchange: the local end and the
// peer. The client fills one for the connection a request went out on; the
// server hands one to its request handlers.
// A value: one thread at a time.
#pragma once

#include "runtime/net/TMV_SocketAddress.h"

class TMV_HttpRequestContext {
 public:
  // A missing address is the zero address with port 0.
  explicit TMV_HttpRequestContext(const TMV_SocketAddress* localAddress = nullptr,
                                  const TMV_SocketAddress* remoteAddress = nullptr) {
    if (localAddress != nullptr) m_localAddress = *localAddress;
    if (remoteAddress != nullptr) m_remoteAddress = *remoteAddress;
  }

  const TMV_SocketAddress& GetLocalAddress() const { return m_localAddress; }
  const TMV_SocketAddress& GetRemoteAddress() const { return m_remoteAddress; }
  void SetLocalAddress(const TMV_SocketAddress& address) { m_localAddress = address; }
  void SetRemoteAddress(const TMV_SocketAddress& address) { m_remoteAddress = address; }

 private:
  TMV_SocketAddress m_localAddress;
  TMV_SocketAddress m_remoteAddress;
};
