// The connector every client gets unless given another: plain TCP
// connections, taken from the process's pool when one to the same address is
// idle there. It speaks no TLS: an https URL (or any scheme but http) is
// refused with TMV_ERROR_NOT_SUPPORTED before anything is resolved or
// connected.
// Threads: any; it keeps no state.
#pragma once

#include "runtime/http/TMV_HttpClient.h"
#include "runtime/net/TMV_SocketAddress.h"

class TMV_HttpTlsConnector : public TMV_HttpClient::Connector {
 public:
  TMV_HttpTlsConnector() = default;
  ~TMV_HttpTlsConnector() override = default;

  // Resolves the target (the proxy, else the URL's host) within the
  // client's name-resolution time-out; with reuse and no proxy, hands out a
  // pooled connection to that address; otherwise opens a cancellable TCP
  // connection within the client's connection time-out, its reads and
  // writes bounded by the client's I/O time-out. The lookup and the connect
  // also end by the client's exchange deadline (TMV_ERROR_TIMEOUT). Connections to a proxy are
  // never pooled. TMV_ERROR_CANCELLED when the client is aborted;
  // resolution and connect failures as they came.
  TMV_Result Connect(const TMV_HttpUrl& url, TMV_HttpClient& client,
                     const TMV_HttpProxyAddress* proxy, bool reuse,
                     TMV_HttpClient::Connection*& connection) override;

  // The part of Connect after the resolution, for connectors that know
  // the address already: with reuse, a pooled connection to the target
  // when one is idle; otherwise a new one as above, which may later enter
  // the pool only when poolable. Tracked for the client either way.
  static TMV_Result ConnectTo(const TMV_SocketAddress& target, TMV_HttpClient& client, bool reuse,
                              bool poolable, TMV_HttpClient::Connection*& connection);
};
