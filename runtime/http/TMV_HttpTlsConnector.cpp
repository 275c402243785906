#include "runtime/http/TMV_HttpTlsConnector.h"

#include "runtime/http/TMV_HttpConnectionManager.h"
#include "runtime/http/TMV_HttpProxySelector.h"
#include "runtime/net/TMV_IpAddress.h"
#include "runtime/net/TMV_Socket.h"
#include "runtime/net/TMV_SocketAddress.h"
#include "runtime/net/TMV_Url.h"

namespace {

// Shortens a wait to the time left of the client's exchange:
// TMV_ERROR_TIMEOUT once that has run out.
TMV_Result BoundByExchange(const TMV_HttpClient& client, int32_t& timeoutMs) {
  int32_t leftMs = client.GetExchangeDeadline().GetRemainingMilliseconds();
  if (leftMs == 0) return TMV_ERROR_TIMEOUT;
  if (leftMs > 0 && (timeoutMs < 0 || timeoutMs > leftMs)) timeoutMs = leftMs;
  return TMV_SUCCESS;
}

}  // namespace

TMV_Result TMV_HttpTlsConnector::Connect(const TMV_HttpUrl& url, TMV_HttpClient& client,
                                         const TMV_HttpProxyAddress* proxy, bool reuse,
                                         TMV_HttpClient::Connection*& connection) {
  connection = nullptr;
  // Refused before anything leaves the host: without TLS an https request
  // would go out in the clear, and through a proxy it would need a tunnel.
  if (url.GetSchemeId() != TMV_Uri::SCHEME_ID_HTTP) return TMV_ERROR_NOT_SUPPORTED;

  const TMV_HttpClientConfig& config = client.GetConfig();
  const TMV_String& host = proxy != nullptr ? proxy->GetHostName() : url.GetHost();
  uint16_t port = proxy != nullptr ? proxy->GetPort() : url.GetPort();
  TMV_IpAddress address;
  int32_t resolveMs = config.nameResolutionTimeoutMs;
  TMV_Result result = BoundByExchange(client, resolveMs);
  if (TMV_Succeeded(result)) result = address.ResolveName(host.GetChars(), resolveMs);
  if (TMV_Failed(result)) return result;
  return ConnectTo(TMV_SocketAddress(address, port), client, reuse && proxy == nullptr,
                   proxy == nullptr, connection);
}

TMV_Result TMV_HttpTlsConnector::ConnectTo(const TMV_SocketAddress& target, TMV_HttpClient& client,
                                           bool reuse, bool poolable,
                                           TMV_HttpClient::Connection*& connection) {
  connection = nullptr;
  const TMV_HttpClientConfig& config = client.GetConfig();
  TMV_HttpConnectionManager* manager = TMV_HttpConnectionManager::GetInstance();
  if (reuse) {
    TMV_HttpConnectionManager::Connection* pooled = manager->FindConnection(target);
    if (pooled != nullptr) {
      // The pool serves every client of the process: the socket still has
      // the time-outs of the client that opened it.
      // Setting a time-out only stores it: always 0.
      TMV_Socket* pooledSocket = pooled->GetSocket();
      if (pooledSocket != nullptr) {
        (void)pooledSocket->SetReadTimeout(config.ioTimeoutMs);
        (void)pooledSocket->SetWriteTimeout(config.ioTimeoutMs);
      }
      const TMV_Result result = client.TrackConnection(pooled);
      if (TMV_Failed(result)) {
        delete pooled;
        return result;
      }
      connection = pooled;
      return TMV_SUCCESS;
    }
  }

  TMV_Reference<TMV_Socket> socket(
      new TMV_TcpClientSocket(TMV_SOCKET_FLAG_CANCELLABLE, target.GetIpAddress().IsIpv6()));
  (void)socket->SetReadTimeout(config.ioTimeoutMs);  // setting a time-out only stores it
  (void)socket->SetWriteTimeout(config.ioTimeoutMs);
  // Set once for the connection's life: the client writes each request
  // whole and flushes it, so nothing is worth holding back, and a flush
  // then costs no system calls. Without it a flush pushes each request out
  // itself, so a failure changes nothing.
  (void)socket->SetNoDelay(true);
  auto* fresh = new TMV_HttpConnectionManager::Connection(manager, socket, poolable);
  // Tracked before connecting, so that an abort can cut the connect short.
  TMV_Result result = client.TrackConnection(fresh);
  int32_t connectMs = config.connectionTimeoutMs;
  if (TMV_Succeeded(result)) result = BoundByExchange(client, connectMs);
  if (TMV_Succeeded(result)) result = socket->Connect(target, connectMs);
  if (TMV_Succeeded(result)) result = fresh->OpenStreams();
  if (TMV_Failed(result)) {
    delete fresh;
    return result;
  }
  connection = fresh;
  return TMV_SUCCESS;
}
