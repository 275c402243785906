// What a device's action handler learns of the exchange an action came
// in: the connection's local and remote addresses and the control request
// itself (its headers name the client, for instance).
#pragma once

#include "runtime/http/TMV_HttpMessage.h"
#include "runtime/http/TMV_HttpRequestContext.h"
#include "runtime/net/TMV_SocketAddress.h"

// A value on the stack of the one thread that handles the request, for the
// time of one FRW_DeviceHost::OnAction call.
class FRW_HttpRequestContext : public TMV_HttpRequestContext {
 public:
  // A missing address is the zero address with port 0. The request is not
  // owned; it outlives the context.
  FRW_HttpRequestContext(const TMV_SocketAddress* localAddress,
                         const TMV_SocketAddress* remoteAddress, TMV_HttpRequest* request)
      : TMV_HttpRequestContext(localAddress, remoteAddress), m_request(request) {}
  virtual ~FRW_HttpRequestContext() = default;
  FRW_HttpRequestContext(const FRW_HttpRequestContext&) = default;
  FRW_HttpRequestContext& operator=(const FRW_HttpRequestContext&) = default;

  // The control request; null when the context was made without one.
  TMV_HttpRequest* GetRequest() const { return m_request; }

 private:
  TMV_HttpRequest* m_request;  // not owned; see the constructor
};
