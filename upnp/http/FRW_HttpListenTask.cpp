#include "upnp/http/FRW_HttpListenTask.h"

#include "runtime/system/TMV_Deadline.h"
#include "upnp/core/FRW_TaskManager.h"

// ---- FRW_HttpListenTask ----

FRW_HttpListenTask::FRW_HttpListenTask(TMV_HttpRequestHandler* handler, TMV_TcpServerSocket* socket,
                                       bool ownsSocket)
    : m_handler(handler),
      m_socket(socket),
      m_ownsSocket(ownsSocket),
      m_peerLimit(new FRW_HttpPeerLimit(m_config.maxConnectionsPerPeer)),
      m_served(new FRW_HttpServedConnections()),
      m_bodyBudget(new FRW_HttpRequestBodyBudget(m_config.requestBodyBudget)) {}

FRW_HttpListenTask::~FRW_HttpListenTask() {
  if (m_ownsSocket) delete m_socket;
}

void FRW_HttpListenTask::SetConfig(const FRW_HttpListenConfig& config) {
  m_config = config;
  m_peerLimit = new FRW_HttpPeerLimit(m_config.maxConnectionsPerPeer);
  m_bodyBudget = new FRW_HttpRequestBodyBudget(m_config.requestBodyBudget);
}

void FRW_HttpListenTask::DoAbort() {
  // Cancelling fails only for a socket already closed, which blocks nobody.
  if (m_socket != nullptr) (void)m_socket->Cancel(true);
}

void FRW_HttpListenTask::DoRun() {
  if (m_socket == nullptr) return;
  // The window scale of a connection is chosen at its handshake, from the
  // listener's receive buffer: set there, the window offered from the
  // first segment on fits the buffer each connection keeps. Connections
  // that completed their handshake before this still get their buffer
  // bounded when accepted, as they all are should this fail.
  (void)m_socket->SetReceiveBufferSize(FRW_HTTP_CONNECTION_RECEIVE_BUFFER);
  int32_t retryMs = m_config.retryFirstMs;
  while (!IsAborting(0)) {
    TMV_Socket* client = nullptr;
    TMV_Result result =
        m_socket->WaitForNewClient(client, m_config.acceptWaitMs, TMV_SOCKET_FLAG_CANCELLABLE);
    if (TMV_Succeeded(result) && client != nullptr) {
      retryMs = m_config.retryFirstMs;
      Serve(client);
      continue;
    }
    delete client;
    if (result == TMV_ERROR_TIMEOUT) continue;
    // Out of descriptors, a connection gone before it was taken, or a
    // cancelled socket: a pause, so as not to spin, and then the next wait.
    // Only an abort ends the loop.
    if (IsAborting(retryMs)) break;
    retryMs = retryMs > m_config.retryMaxMs / 2 ? m_config.retryMaxMs : retryMs * 2;
  }
}

void FRW_HttpListenTask::Serve(TMV_Socket* client) {
  TMV_SocketInfo info;
  // An accepted socket knows its peer; without it, the connection is
  // counted under the zero address.
  if (TMV_Failed(client->GetInfo(info))) info = TMV_SocketInfo();
  const TMV_IpAddress& peer = info.remoteAddress.GetIpAddress();
  if (!m_peerLimit->TryAdd(peer)) {
    // Closed at once, before it costs a thread or a place in the manager.
    delete client;
    return;
  }
  // Set on each accepted socket, not only on the listener: the bounds then
  // hold whatever the listener passed on. Nothing has been written yet, so
  // nothing is queued beyond the send bound. Neither can fail on an
  // accepted TCP socket; should one, the connection is served with the
  // system's buffer.
  (void)client->SetSendBufferSize(FRW_HTTP_CONNECTION_SEND_BUFFER);
  (void)client->SetReceiveBufferSize(FRW_HTTP_CONNECTION_RECEIVE_BUFFER);
  auto* task = new FRW_HttpServerTask(m_handler, client, false);
  task->SetTimeouts(m_config.connection);
  task->SetBodyBudget(m_bodyBudget);
  task->HoldPeerPlace(m_peerLimit, peer);
  FRW_TaskManager* manager = GetTaskManager();
  if (manager != nullptr) MakeRoom(*manager);
  task->ListState(m_served);
  // A stopping manager deletes the task, which closes the connection and
  // gives its place back; a full one holds this loop until a task ends.
  if (manager != nullptr) {
    (void)manager->StartTask(task, nullptr, true);
  } else {
    (void)task->Start(nullptr, nullptr, true);
  }
}

void FRW_HttpListenTask::MakeRoom(FRW_TaskManager& manager) {
  const int32_t afterMs = m_config.closeWaitingAfterMs;
  if (afterMs < 0) return;
  const TMV_TimeStamp minimum = TMV_TimeStamp::FromMilliseconds(afterMs);
  // Only this loop starts tasks in the manager, so a slot seen free stays
  // free for the start that follows.
  int32_t waitMs = 0;
  while (manager.WaitForFreeSlot(waitMs) == TMV_ERROR_TIMEOUT && !IsAborting(0)) {
    TMV_Deadline qualifies;
    // The closed connection's task ends at once and gives its slot to the
    // start that follows.
    if (m_served->CloseLongestWaiting(TMV_Deadline::Now(), minimum, qualifies)) {
      return;
    }
    // Until the first wait qualifies, or, with every connection busy, a
    // whole minimum: a wait beginning meanwhile qualifies no sooner. A
    // writer whose peer took more meanwhile has begun its wait again, and
    // the next look finds when. At least a millisecond, so the loop never
    // spins.
    waitMs = qualifies.IsNever() ? afterMs : qualifies.GetRemainingMilliseconds();
    if (waitMs < 1) waitMs = 1;
  }
}
