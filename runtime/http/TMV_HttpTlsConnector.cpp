#include "runtime/http/TMV_HttpTlsConnector.h"

#include "runtime/http/TMV_HttpConnectionManager.h"
#include "runtime/http/TMV_HttpProxySelector.h"
#include "runtime/net/TMV_IpAddress.h"
#include "runtime/net/TMV_Socket.h"
#include "runtime/net/TMV_SocketAddress.h"
#include "runtime/net/TMV_Url.h"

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
  TMV_Result result = address.ResolveName(host.GetChars(), config.nameResolutionTimeoutMs);
  if (TMV_Failed(result)) return result;
  TMV_SocketAddress target(address, port);

  TMV_HttpConnectionManager* manager = TMV_HttpConnectionManager::GetInstance();
  if (reuse && proxy == nullptr) {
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
      result = client.TrackConnection(pooled);
      if (TMV_Failed(result)) {
        delete pooled;
        return result;
      }
      connection = pooled;
      return TMV_SUCCESS;
    }
  }

  TMV_Reference<TMV_Socket> socket(
      new TMV_TcpClientSocket(TMV_SOCKET_FLAG_CANCELLABLE, address.IsIpv6()));
  (void)socket->SetReadTimeout(config.ioTimeoutMs);  // always 0
  (void)socket->SetWriteTimeout(config.ioTimeoutMs);
  auto* fresh = new TMV_HttpConnectionManager::Connection(manager, socket, proxy == nullptr);
  // Tracked before connecting, so that an abort can cut the connect short.
  result = client.TrackConnection(fresh);
  if (TMV_Succeeded(result)) result = socket->Connect(target, config.connectionTimeoutMs);
  if (TMV_Succeeded(result)) result = fresh->OpenStreams();
  if (TMV_Failed(result)) {
    delete fresh;
    return result;
  }
  connection = fresh;
  return TMV_SUCCESS;
}
