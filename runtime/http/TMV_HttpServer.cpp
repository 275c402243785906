#include "runtime/http/TMV_HttpServer.h"

#include <cstring>
#include <memory>

#include "runtime/http/TMV_HttpConstants.h"
#include "runtime/http/TMV_HttpMessage.h"
#include "runtime/http/TMV_HttpRequestContext.h"
#include "runtime/http/TMV_HttpRequestHandler.h"
#include "runtime/http/TMV_HttpResponder.h"
#include "runtime/net/TMV_DeadlineStream.h"
#include "runtime/net/TMV_Url.h"
#include "runtime/streams/TMV_BufferedOutputStream.h"
#include "runtime/system/TMV_System.h"

namespace {

// An answer the server gives without a handler: protocol "HTTP/1.0", the
// page as an HTML body.
TMV_HttpResponse* NewPageResponse(int32_t status, const char* reason, const char* page) {
  std::unique_ptr<TMV_HttpResponse> response(
      new TMV_HttpResponse(status, reason, TMV_HTTP_PROTOCOL_1_0));
  auto* entity = new TMV_HttpEntity();
  response->SetEntity(entity);
  entity->SetInputStream(page);
  entity->SetContentType(TMV_HTTP_MEDIA_TYPE_HTML);
  return response.release();
}

TMV_HttpResponse* NewErrorResponse(TMV_Result result) {
  if (result == TMV_ERROR_NO_SUCH_ITEM) {
    return NewPageResponse(TMV_HTTP_STATUS_NOT_FOUND, TMV_HTTP_REASON_NOT_FOUND, TMV_HTTP_PAGE_404);
  }
  if (result == TMV_ERROR_PERMISSION_DENIED) {
    return NewPageResponse(TMV_HTTP_STATUS_FORBIDDEN, TMV_HTTP_REASON_FORBIDDEN, TMV_HTTP_PAGE_403);
  }
  return NewPageResponse(TMV_HTTP_STATUS_INTERNAL_ERROR, TMV_HTTP_REASON_INTERNAL_ERROR,
                         TMV_HTTP_PAGE_500);
}

// Byte for byte: a decoded path may hold NUL bytes.
bool SameBytes(const TMV_String& a, const TMV_String& b, uint32_t length) {
  return std::memcmp(a.GetChars(), b.GetChars(), length) == 0;
}

}  // namespace

TMV_HttpServer::TMV_HttpServer(uint16_t listenPort, int32_t socketFlags)
    : TMV_HttpServer(TMV_IpAddress::Any, listenPort, socketFlags) {}

TMV_HttpServer::TMV_HttpServer(const TMV_IpAddress& listenAddress, uint16_t listenPort,
                               int32_t socketFlags)
    : m_socket(socketFlags, listenAddress.IsIpv6()),
      m_socketFlags(socketFlags),
      m_serverText(TMV_HTTP_SERVER_DEFAULT_SERVER_TEXT) {
  m_config.listenAddress = listenAddress;
  m_config.listenPort = listenPort;
}

TMV_HttpServer::~TMV_HttpServer() {
  for (HandlerEntry& entry : m_handlers) {
    if (entry.owned) delete entry.handler;
  }
}

TMV_Result TMV_HttpServer::AddRequestHandler(TMV_HttpRequestHandler* handler, const char* path,
                                             bool includeChildren, bool transferOwnership) {
  if (handler == nullptr || path == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  HandlerEntry entry{handler, TMV_String(path), includeChildren, transferOwnership};
  TMV_MutexLocker lock(m_lock);
  return m_handlers.Add(entry);
}

TMV_HttpRequestHandler* TMV_HttpServer::FindRequestHandler(const TMV_HttpRequest& request) {
  TMV_String path = TMV_Uri::PercentDecode(request.GetUrl().GetPath().GetChars());
  TMV_MutexLocker lock(m_lock);
  for (const HandlerEntry& entry : m_handlers) {
    uint32_t length = entry.path.GetLength();
    bool matches =
        (path.GetLength() == length || (entry.includeChildren && path.GetLength() > length)) &&
        SameBytes(path, entry.path, length);
    if (matches) return entry.handler;
  }
  return nullptr;
}

TMV_List<TMV_HttpRequestHandler*> TMV_HttpServer::FindRequestHandlers(
    const TMV_HttpRequest& request) {
  TMV_String path = TMV_Uri::PercentDecode(request.GetUrl().GetPath().GetChars());
  TMV_List<TMV_HttpRequestHandler*> handlers;
  TMV_MutexLocker lock(m_lock);
  for (const HandlerEntry& entry : m_handlers) {
    uint32_t length = entry.path.GetLength();
    if (path.GetLength() < length || !SameBytes(path, entry.path, length)) continue;
    if (path.GetLength() == length) {
      handlers.Insert(entry.handler, handlers.GetFirstNode());
    } else if (entry.includeChildren) {
      handlers.Add(entry.handler);
    }
  }
  return handlers;
}

TMV_Result TMV_HttpServer::RespondToClient(const TMV_InputStreamReference& input,
                                           const TMV_OutputStreamReference& output,
                                           const TMV_HttpRequestContext& context) {
  // The head and a body that fits with it leave in one write.
  TMV_OutputStreamReference buffered(
      new TMV_BufferedOutputStream(output, TMV_HTTP_OUTPUT_BUFFER_SIZE));
  TMV_HttpResponder responder(input, buffered);
  TMV_Result result = RespondToClient(responder, context, nullptr);
  // What was written before a failure goes out as it would have unbuffered;
  // the failure reported is the first one.
  if (TMV_Failed(result)) (void)buffered->Flush();
  return result;
}

TMV_Result TMV_HttpServer::RespondToClient(TMV_HttpResponder& responder,
                                           const TMV_HttpRequestContext& context, bool* keepAlive) {
  if (keepAlive != nullptr) *keepAlive = false;
  TMV_HttpRequest* parsed = nullptr;
  TMV_Result result = responder.ParseRequest(parsed, &context.GetLocalAddress());
  std::unique_ptr<TMV_HttpRequest> request(parsed);
  // The deadline bounds the request's arrival. The answer takes as long as
  // its body needs (a file may be large); each write waits no longer than
  // the I/O time-out.
  responder.GetConnection().ExpiresNever();
  std::unique_ptr<TMV_HttpResponse> response;
  TMV_HttpRequestHandler* handler = nullptr;
  TMV_Result handlerResult = TMV_SUCCESS;
  if (result == TMV_ERROR_OUT_OF_RANGE) {
    // The body was refused unread; the answer says so, and the connection
    // closes after it.
    response.reset(NewPageResponse(TMV_HTTP_STATUS_REQUEST_ENTITY_TOO_LARGE,
                                   TMV_HTTP_REASON_REQUEST_ENTITY_TOO_LARGE, TMV_HTTP_PAGE_413));
  } else if (result == TMV_ERROR_HTTP_INVALID_HEAD) {
    // A head that other readers may frame differently is refused whole;
    // the connection closes after the answer.
    response.reset(NewPageResponse(TMV_HTTP_STATUS_BAD_REQUEST, TMV_HTTP_REASON_BAD_REQUEST,
                                   TMV_HTTP_PAGE_400));
  } else if (TMV_Failed(result)) {
    return result;
  } else {
    handler = FindRequestHandler(*request);
    if (handler == nullptr) {
      response.reset(NewErrorResponse(TMV_ERROR_NO_SUCH_ITEM));
    } else {
      response.reset(
          new TMV_HttpResponse(TMV_HTTP_STATUS_OK, TMV_HTTP_REASON_OK, TMV_HTTP_PROTOCOL_1_0));
      response->SetEntity(new TMV_HttpEntity());
      handlerResult = handler->SetupResponse(*request, context, *response);
      if (TMV_Failed(handlerResult) && handlerResult != TMV_ERROR_TERMINATED) {
        handler->Completed(handlerResult);
        handler = nullptr;
        response.reset(NewErrorResponse(handlerResult));
      }
    }
  }

  TMV_String serverText;
  {
    TMV_MutexLocker lock(m_lock);
    serverText = m_serverText;
  }
  TMV_HttpHeaderList& headers = response->GetHeaders();
  if (!serverText.IsEmpty() && headers.GetHeader(TMV_HTTP_HEADER_SERVER) == nullptr) {
    headers.SetHeader(TMV_HTTP_HEADER_SERVER, serverText.GetChars());
  }

  bool alive = request != nullptr && responder.IsFramingIntact() &&
               TMV_HttpResponder::RequestAllowsKeepAlive(*request);
  result = responder.SendResponseHeaders(*response, &alive);
  bool headOnly = request != nullptr && request->GetMethod() == TMV_HTTP_METHOD_HEAD;
  if (TMV_Succeeded(result) && !headOnly) {
    result = handler != nullptr
                 ? handler->SendResponseBody(context, *response, responder.GetOutput())
                 : TMV_HttpRequestHandler::SendEntityBody(*response, responder.GetOutput());
  }
  if (TMV_Succeeded(result)) result = responder.GetOutput().Flush();
  if (handler != nullptr) handler->Completed(TMV_Failed(result) ? result : handlerResult);
  if (keepAlive != nullptr) *keepAlive = alive && TMV_Succeeded(result);
  return result;
}

TMV_Result TMV_HttpServer::AcceptClient(TMV_Socket*& client, TMV_HttpRequestContext& context,
                                        int32_t flags) {
  client = nullptr;
  TMV_Result result = Bind();
  if (TMV_Failed(result)) return result;
  TMV_HttpServerConfig config = GetConfig();
  result = m_socket.WaitForNewClient(client, config.connectionTimeoutMs, flags);
  if (TMV_Failed(result)) {
    delete client;
    client = nullptr;
    return result;
  }
  if (client == nullptr) return TMV_ERROR_INTERNAL;
  TMV_SocketInfo info;
  client->GetInfo(info);
  context.SetLocalAddress(info.localAddress);
  context.SetRemoteAddress(info.remoteAddress);
  client->SetReadTimeout(config.ioTimeoutMs);
  client->SetWriteTimeout(config.ioTimeoutMs);
  // Set once for the connection's life: responses are written whole through
  // a buffer and flushed, so nothing is worth holding back, and a flush then
  // costs no system calls. Without it a flush pushes each response out
  // itself, so a failure changes nothing.
  (void)client->SetNoDelay(true);
  return TMV_SUCCESS;
}

TMV_Result TMV_HttpServer::WaitForNewClient(TMV_InputStreamReference& input,
                                            TMV_OutputStreamReference& output,
                                            TMV_HttpRequestContext& context, int32_t socketFlags) {
  input.Release();
  output.Release();
  TMV_Socket* client = nullptr;
  TMV_Result result = AcceptClient(client, context, socketFlags);
  if (TMV_Failed(result)) return result;
  // The streams hold the connection open after the socket object is gone.
  std::unique_ptr<TMV_Socket> owned(client);
  result = client->GetInputStream(input);
  if (TMV_Succeeded(result)) result = client->GetOutputStream(output);
  if (TMV_Failed(result)) {
    input.Release();
    output.Release();
  }
  return result;
}

TMV_Result TMV_HttpServer::Loop(bool cancellable) {
  TMV_Result result = Bind();
  if (TMV_Failed(result)) return result;
  int32_t flags = cancellable ? TMV_SOCKET_FLAG_CANCELLABLE : 0;
  while (m_running.load()) {
    TMV_Socket* client = nullptr;
    TMV_HttpRequestContext context;
    result = AcceptClient(client, context, flags);
    if (TMV_Succeeded(result)) {
      ServeClient(client, context);
    } else if (result == TMV_ERROR_CANCELLED || m_aborted.load()) {
      // A cancelled socket stays cancelled: waiting again would only fail
      // again.
      return TMV_ERROR_CANCELLED;
    } else if (result != TMV_ERROR_TIMEOUT) {
      TMV_System::Sleep(TMV_TimeStamp::FromMilliseconds(TMV_HTTP_SERVER_ACCEPT_RETRY_DELAY_MS));
    }
  }
  return TMV_SUCCESS;
}

void TMV_HttpServer::ServeClient(TMV_Socket* client, const TMV_HttpRequestContext& context) {
  std::unique_ptr<TMV_Socket> owned(client);
  {
    TMV_MutexLocker lock(m_lock);
    m_client = client;
    // An Abort between the accept and this point found no connection to
    // cancel.
    if (m_aborted.load()) client->Cancel(true);
  }
  TMV_HttpServerConfig config = GetConfig();
  TMV_DeadlineStreamReference connection;
  // Each response's head and a body that fits with it leave in one write.
  if (TMV_Succeeded(TMV_DeadlineStream::Open(*client, config.ioTimeoutMs, connection,
                                             TMV_HTTP_OUTPUT_BUFFER_SIZE))) {
    TMV_HttpResponder responder(connection);
    for (;;) {
      bool keepAlive = false;
      // The first request's time runs from the accept, a later one's from
      // its first byte.
      connection->ExpiresAfter(config.requestTimeoutMs);
      TMV_Result result = RespondToClient(responder, context, &keepAlive);
      // What was written before a failure goes out as it would have
      // unbuffered, before the connection closes.
      if (TMV_Failed(result)) (void)connection->Flush();
      if (TMV_Succeeded(result) && !responder.IsFramingIntact()) {
        // An answer went out while the client may still be sending a body
        // that was refused: read it away for a moment, so that closing does
        // not reset the connection under the answer.
        responder.DrainInput(TMV_HTTP_SERVER_LINGER_MS);
        break;
      }
      if (!keepAlive || !m_running.load()) break;
      if (TMV_Failed(responder.WaitForRequest(config.keepAliveTimeoutMs))) break;
    }
  }
  TMV_MutexLocker lock(m_lock);
  m_client = nullptr;
}

TMV_Result TMV_HttpServer::Bind() {
  if (m_boundPort.load() != 0) return TMV_SUCCESS;
  TMV_HttpServerConfig config = GetConfig();
  TMV_Result result = m_socket.Bind(TMV_SocketAddress(config.listenAddress, config.listenPort),
                                    config.reuseAddress);
  if (TMV_Failed(result)) return result;
  TMV_SocketInfo info;
  result = m_socket.GetInfo(info);
  if (TMV_Failed(result)) return result;
  m_boundPort.store(info.localAddress.GetPort());
  // Listening at once: a client that connects between the bind and the
  // first accept would otherwise be refused.
  return m_socket.Listen(TMV_HTTP_SERVER_LISTEN_BACKLOG);
}

TMV_Result TMV_HttpServer::SetListenPort(uint16_t port, bool reuseAddress) {
  {
    TMV_MutexLocker lock(m_lock);
    m_config.listenPort = port;
    m_config.reuseAddress = reuseAddress;
  }
  return Bind();
}

TMV_Result TMV_HttpServer::SetConfig(const TMV_HttpServerConfig& config) {
  bool familyChanged = false;
  {
    TMV_MutexLocker lock(m_lock);
    familyChanged = config.listenAddress.IsIpv6() != m_config.listenAddress.IsIpv6();
    m_config = config;
  }
  if (familyChanged && m_boundPort.load() == 0)
    m_socket.Recreate(config.listenAddress.IsIpv6(), m_socketFlags);
  return Bind();
}

TMV_HttpServerConfig TMV_HttpServer::GetConfig() const {
  TMV_MutexLocker lock(m_lock);
  return m_config;
}

TMV_Result TMV_HttpServer::SetTimeouts(int32_t connectionTimeoutMs, int32_t ioTimeoutMs) {
  TMV_MutexLocker lock(m_lock);
  m_config.connectionTimeoutMs = connectionTimeoutMs;
  m_config.ioTimeoutMs = ioTimeoutMs;
  return TMV_SUCCESS;
}

TMV_Result TMV_HttpServer::SetKeepAliveTimeout(int32_t keepAliveTimeoutMs) {
  TMV_MutexLocker lock(m_lock);
  m_config.keepAliveTimeoutMs = keepAliveTimeoutMs;
  return TMV_SUCCESS;
}

TMV_Result TMV_HttpServer::SetRequestTimeout(int32_t requestTimeoutMs) {
  TMV_MutexLocker lock(m_lock);
  m_config.requestTimeoutMs = requestTimeoutMs;
  return TMV_SUCCESS;
}

TMV_Result TMV_HttpServer::SetServerHeader(const char* text) {
  TMV_MutexLocker lock(m_lock);
  return m_serverText.Assign(text);
}

TMV_Result TMV_HttpServer::Abort() {
  m_aborted.store(true);
  TMV_Result result = m_socket.Cancel(true);
  TMV_MutexLocker lock(m_lock);
  if (m_client != nullptr) m_client->Cancel(true);
  return result;
}

TMV_Result TMV_HttpServer::Terminate() {
  m_running.store(false);
  return TMV_SUCCESS;
}
