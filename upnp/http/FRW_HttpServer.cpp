#include "upnp/http/FRW_HttpServer.h"

#include "runtime/net/TMV_Socket.h"
#include "runtime/system/TMV_System.h"
#include "runtime/text/TMV_List.h"
#include "upnp/ssdp/FRW_SsdpSender.h"

namespace {

// The listening socket's own backlog, which a task limit above it raises.
constexpr int32_t kDefaultBacklog = 20;

constexpr const char* kAcceptLanguage = "Accept-Language";
constexpr const char* kContentLanguage = "Content-Language";
constexpr const char* kContentLanguageValue = "en";

}  // namespace

FRW_HttpServer::FRW_HttpServer(const TMV_IpAddress& listenAddress, uint16_t port,
                               bool allowRandomPort, int32_t maxClients, bool reuseAddress)
    : TMV_HttpServer(listenAddress, port, TMV_SOCKET_FLAG_CANCELLABLE),
      m_taskManager(new FRW_TaskManager(maxClients)),
      m_listenAddress(listenAddress),
      m_port(port),
      m_allowRandomPort(allowRandomPort),
      m_reuseAddress(reuseAddress),
      m_maxClients(maxClients) {}

FRW_HttpServer::~FRW_HttpServer() {
  // Fails only when not running.
  if (m_running) (void)Stop();
  m_taskManager.Release();
}

TMV_Result FRW_HttpServer::BindPort(uint16_t port) { return SetListenPort(port, m_reuseAddress); }

TMV_Result FRW_HttpServer::Start() {
  if (m_running || m_stopped) return TMV_ERROR_INVALID_STATE;
  // A start tried again after its accept task failed to start is bound
  // already.
  bool bound = TMV_HttpServer::GetPort() != 0;
  if (!bound && m_port != 0) {
    const TMV_Result result = BindPort(m_port);
    if (TMV_Succeeded(result)) {
      bound = true;
    } else if (!m_allowRandomPort) {
      return result;
    }
  }
  for (int attempt = 0; !bound && attempt < FRW_HTTP_RANDOM_PORT_TRIES; ++attempt) {
    const uint16_t port = static_cast<uint16_t>(
        FRW_HTTP_RANDOM_PORT_BASE + TMV_System::GetRandomInteger() % FRW_HTTP_RANDOM_PORT_SPAN);
    bound = TMV_Succeeded(BindPort(port));
  }
  if (!bound) return TMV_FAILURE;
  m_port = TMV_HttpServer::GetPort();

  if (m_maxClients > kDefaultBacklog) {
    // Listening again only raises the backlog. Should it fail, the socket
    // keeps listening with the smaller one, or the first accept listens
    // with the default.
    (void)GetListeningSocket().Listen(static_cast<uint32_t>(m_maxClients));
  }
  FRW_HttpListenTask* task = new FRW_HttpListenTask(this, &GetListeningSocket(), false);
  task->SetConfig(m_listenConfig);
  // An auto-destroy task that cannot start has been deleted already.
  const TMV_Result result = m_taskManager->StartTask(task, nullptr, true);
  if (TMV_Failed(result)) return result;
  m_running = true;
  return TMV_SUCCESS;
}

TMV_Result FRW_HttpServer::Stop() {
  if (!m_running || m_stopped) return TMV_ERROR_INVALID_STATE;
  // Returns once every task has ended; always 0.
  (void)m_taskManager->StopAllTasks();
  m_running = false;
  m_stopped = true;
  return TMV_SUCCESS;
}

TMV_HttpRequestHandler* FRW_HttpServer::FindHandler(const TMV_HttpRequest& request) {
  const TMV_List<TMV_HttpRequestHandler*> handlers = FindRequestHandlers(request);
  return handlers.GetItemCount() == 0 ? nullptr : handlers.GetFirstNode()->GetItem();
}

TMV_Result FRW_HttpServer::SetupResponse(TMV_HttpRequest& request,
                                         const TMV_HttpRequestContext& context,
                                         TMV_HttpResponse& response) {
  TMV_HttpRequestHandler* handler = FindHandler(request);
  if (handler == nullptr) return TMV_ERROR_NO_SUCH_ITEM;
  const TMV_Result handled = handler->SetupResponse(request, context, response);
  // An answer without its date is still an answer: the date fails only
  // with the clock.
  (void)FRW_MessageHeaders::SetDate(response);
  if (request.GetHeaders().GetHeader(kAcceptLanguage) != nullptr) {
    // Setting a header fails only when memory runs out, which throws.
    (void)response.GetHeaders().SetHeader(kContentLanguage, kContentLanguageValue, true);
  }
  return handled;
}

void FRW_HttpServer::ResponseWritten(const TMV_HttpRequest& request,
                                     const TMV_HttpRequestContext& context,
                                     const TMV_HttpResponse& response, TMV_Result written) {
  // Handlers are only ever added, so the path finds the handler that
  // filled the response again, unless one was registered for exactly that
  // path in between; the device host registers its handler before it is
  // announced.
  auto* handler = dynamic_cast<FRW_HttpExchangeHandler*>(FindHandler(request));
  if (handler != nullptr) handler->ResponseWritten(request, context, response, written);
}
