#include "upnp/http/FRW_HttpServer.h"

#include "runtime/http/TMV_HttpConstants.h"
#include "runtime/net/TMV_Socket.h"
#include "runtime/system/TMV_System.h"
#include "runtime/text/TMV_List.h"
#include "upnp/ssdp/FRW_SsdpSender.h"

namespace {

// Random ports lie in 1024..2047; a start tries this many before it gives
// up.
constexpr uint16_t kRandomPortBase = 1024;
constexpr int32_t kRandomPortSpan = 1024;
constexpr int kRandomPortTries = 100;
// The listening socket's own backlog when the task limit is not above it.
constexpr int32_t kDefaultBacklog = 20;

constexpr const char* kAcceptLanguage = "Accept-Language";
constexpr const char* kContentLanguage = "Content-Language";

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
  if (m_running) {
    // Fails only when not running.
    (void)Stop();
  }
  m_taskManager.Release();
}

TMV_Result FRW_HttpServer::BindPort(uint16_t port) { return SetListenPort(port, m_reuseAddress); }

TMV_Result FRW_HttpServer::Start() {
  if (m_running || m_stopped) return TMV_ERROR_INVALID_STATE;
  bool bound = false;
  if (m_port != 0) {
    const TMV_Result result = BindPort(m_port);
    if (TMV_Succeeded(result)) {
      bound = true;
    } else if (!m_allowRandomPort) {
      return result;
    }
  }
  for (int attempt = 0; !bound && attempt < kRandomPortTries; ++attempt) {
    const uint16_t port =
        static_cast<uint16_t>(kRandomPortBase + TMV_System::GetRandomInteger() % kRandomPortSpan);
    bound = TMV_Succeeded(BindPort(port));
  }
  if (!bound) return TMV_FAILURE;
  m_port = TMV_HttpServer::GetPort();

  if (m_maxClients > kDefaultBacklog) {
    // The socket listens already with the smaller backlog, which then
    // stays.
    (void)GetListeningSocket().Listen(static_cast<uint32_t>(m_maxClients));
  }
  FRW_HttpListenTask* task = new FRW_HttpListenTask(this, &GetListeningSocket(), false);
  task->SetConfig(m_listenConfig);
  // An auto-destroy task that cannot start has been deleted.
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

TMV_Result FRW_HttpServer::SetupResponse(TMV_HttpRequest& request,
                                         const TMV_HttpRequestContext& context,
                                         TMV_HttpResponse& response) {
  const TMV_List<TMV_HttpRequestHandler*> handlers = FindRequestHandlers(request);
  if (handlers.GetItemCount() == 0) return TMV_ERROR_NO_SUCH_ITEM;
  const TMV_Result handled =
      handlers.GetFirstNode()->GetItem()->SetupResponse(request, context, response);
  // An answer without its date is still an answer: the date only fails
  // with the clock.
  (void)FRW_MessageHeaders::SetDate(response);
  if (request.GetHeaders().GetHeader(kAcceptLanguage) != nullptr) {
    // Only memory exhaustion fails it, which throws.
    (void)response.GetHeaders().SetHeader(kContentLanguage, "en", true);
  }
  return handled;
}
