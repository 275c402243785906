#include "runtime/http/TMV_HttpConnectionManager.h"

#include "runtime/net/TMV_SocketAddress.h"
#include "runtime/system/TMV_SingletonLock.h"
#include "runtime/system/TMV_System.h"

namespace {

// Constant-initialised, so it is ready before any static constructor runs.
std::atomic<TMV_HttpConnectionManager*> g_instance{nullptr};

TMV_TimeStamp MonotonicNow() {
  TMV_TimeStamp now;
  // On failure now stays 0: every pooled connection then looks fresh, which
  // only delays its clean-up to the next sweep that reads the clock.
  (void)TMV_System::GetMonotonicTimeStamp(now);
  return now;
}

}  // namespace

// ---- Connection ----

TMV_HttpConnectionManager::Connection::Connection(TMV_HttpConnectionManager* manager,
                                                  const TMV_Reference<TMV_Socket>& socket,
                                                  bool poolable)
    : m_manager(manager), m_poolable(poolable), m_socket(socket) {}

TMV_HttpConnectionManager::Connection::~Connection() {
  // Untracked first, so that an abort running on another thread under the
  // manager's lock never meets a connection that is half gone.
  if (m_manager != nullptr) {
    // Not tracked is the normal case for a connection deleted out of the
    // pool.
    (void)m_manager->Untrack(this);
  }
  m_output.Release();
  m_input.Release();
  m_socket.Release();
}

TMV_Result TMV_HttpConnectionManager::Connection::OpenStreams() {
  if (m_socket.IsNull()) return TMV_ERROR_INVALID_STATE;
  TMV_Result result = m_socket->GetInputStream(m_input);
  if (TMV_Succeeded(result)) result = m_socket->GetOutputStream(m_output);
  if (TMV_Failed(result)) {
    m_input.Release();
    m_output.Release();
  }
  return result;
}

TMV_Result TMV_HttpConnectionManager::Connection::GetInfo(TMV_SocketInfo& info) {
  if (m_socket.IsNull()) return TMV_ERROR_INVALID_STATE;
  return m_socket->GetInfo(info);
}

TMV_Result TMV_HttpConnectionManager::Connection::Recycle() {
  if (!m_poolable || m_manager == nullptr) {
    delete this;
    return TMV_SUCCESS;
  }
  return m_manager->Recycle(this);
}

TMV_Result TMV_HttpConnectionManager::Connection::Abort() {
  m_aborted.store(true);
  if (m_socket.IsNull()) return TMV_ERROR_INVALID_STATE;
  return m_socket->Cancel(true);
}

// ---- The manager ----

TMV_HttpConnectionManager* TMV_HttpConnectionManager::GetInstance() {
  return TMV_GetSingleton(g_instance, []() {
    TMV_HttpConnectionManager* manager = new TMV_HttpConnectionManager();
    // Always 0.
    (void)TMV_AutomaticCleaner::GetInstance().RegisterHttpConnectionManager(manager);
    // Without its thread the pool still works: every lookup and every
    // recycle drops expired connections first.
    (void)manager->Start();
    return manager;
  });
}

TMV_HttpConnectionManager* TMV_HttpConnectionManager::PeekInstance() {
  return g_instance.load(std::memory_order_acquire);
}

TMV_HttpConnectionManager::TMV_HttpConnectionManager(uint32_t maxPooled, TMV_TimeStamp maxIdle,
                                                     int32_t sweepIntervalMs)
    : TMV_Thread(false),
      m_maxPooled(maxPooled),
      m_maxIdle(maxIdle),
      m_sweepIntervalMs(sweepIntervalMs) {}

TMV_HttpConnectionManager::~TMV_HttpConnectionManager() {
  // Stop the thread before anything it uses goes: set the flag, wake it,
  // join it.
  m_stop.SetValue(1);
  JoinForDestruction();

  TMV_HttpConnectionManager* self = this;
  g_instance.compare_exchange_strong(self, nullptr);

  TMV_MutexLocker lock(m_lock);
  while (m_pool.GetItemCount() != 0) DropOldest();
  for (const auto* entry : m_tracked.GetEntries()) {
    for (TMV_HttpClient::Connection* connection : entry->GetValue()) {
      // A connection outliving the manager must not reach back into it.
      Connection* own = dynamic_cast<Connection*>(connection);
      if (own != nullptr) own->m_manager = nullptr;
    }
  }
  m_tracked.Clear();
}

void TMV_HttpConnectionManager::Run() {
  while (true) {
    TMV_Result result = m_stop.WaitUntilEquals(1, m_sweepIntervalMs);
    if (result != TMV_ERROR_TIMEOUT) return;
    TMV_MutexLocker lock(m_lock);
    Cleanup();
  }
}

TMV_HttpConnectionManager::Connection* TMV_HttpConnectionManager::FindConnection(
    const TMV_SocketAddress& address) {
  TMV_MutexLocker lock(m_lock);
  Cleanup();
  for (auto* node = m_pool.GetFirstNode(); node != nullptr; node = node->GetNext()) {
    Connection* connection = node->GetItem();
    TMV_SocketInfo info;
    // A connection whose socket cannot say where it leads is no match.
    if (TMV_Failed(connection->GetInfo(info))) continue;
    if (info.remoteAddress == address) {
      (void)m_pool.Erase(node);  // a node of the list: cannot fail
      return connection;
    }
  }
  return nullptr;
}

TMV_Result TMV_HttpConnectionManager::Track(const TMV_HttpClient* client,
                                            TMV_HttpClient::Connection* connection) {
  if (client == nullptr || connection == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  TMV_MutexLocker lock(m_lock);
  TMV_List<TMV_HttpClient::Connection*>& list = m_tracked.Get(client);
  for (TMV_HttpClient::Connection* tracked : list) {
    if (tracked == connection) return TMV_SUCCESS;
  }
  (void)list.Add(connection);  // a list add cannot fail
  return TMV_SUCCESS;
}

TMV_Result TMV_HttpConnectionManager::Untrack(TMV_HttpClient::Connection* connection) {
  if (connection == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  TMV_MutexLocker lock(m_lock);
  for (auto* entry : m_tracked.GetEntries()) {
    TMV_List<TMV_HttpClient::Connection*>& list = entry->GetValue();
    if (TMV_Succeeded(list.Remove(connection))) {
      // The key is there: cannot fail.
      if (list.GetItemCount() == 0) (void)m_tracked.Erase(entry->GetKey());
      return TMV_SUCCESS;
    }
  }
  return TMV_ERROR_NO_SUCH_ITEM;
}

TMV_Result TMV_HttpConnectionManager::Recycle(Connection* connection) {
  if (connection != nullptr) {
    // Not tracked is fine: a connection made without a client.
    (void)Untrack(connection);
  }
  TMV_MutexLocker lock(m_lock);
  Cleanup();
  while (m_pool.GetItemCount() != 0 &&
         static_cast<uint32_t>(m_pool.GetItemCount()) >= m_maxPooled) {
    DropOldest();
  }
  if (connection == nullptr) return TMV_SUCCESS;
  // An abort of its client may have come after the exchange ended and
  // before the untracking above; once untracked, no abort reaches it any
  // more, so this look settles it.
  if (m_maxPooled == 0 || connection->IsAborted()) {
    delete connection;
    return TMV_SUCCESS;
  }
  connection->m_recycled = true;
  connection->m_idleSince = MonotonicNow();
  (void)m_pool.Add(connection);  // a list add cannot fail
  return TMV_SUCCESS;
}

TMV_Result TMV_HttpConnectionManager::AbortConnections(const TMV_HttpClient* client) {
  TMV_MutexLocker lock(m_lock);
  auto* entry = m_tracked.GetEntry(client);
  if (entry == nullptr) return TMV_SUCCESS;
  for (TMV_HttpClient::Connection* connection : entry->GetValue()) {
    // Each abort is tried; one that fails (a socket already closed) does
    // not keep the others from being cut.
    (void)connection->Abort();
  }
  return TMV_SUCCESS;
}

void TMV_HttpConnectionManager::ForgetClient(const TMV_HttpClient* client) {
  TMV_MutexLocker lock(m_lock);
  // No entry is the usual case: a client whose connections all ended.
  (void)m_tracked.Erase(client);
}

TMV_Result TMV_HttpConnectionManager::UntrackConnection(TMV_HttpClient::Connection* connection) {
  TMV_HttpConnectionManager* manager = PeekInstance();
  if (manager == nullptr) return TMV_FAILURE;
  return manager->Untrack(connection);
}

void TMV_HttpConnectionManager::SetMaxPooledConnections(uint32_t count) {
  TMV_MutexLocker lock(m_lock);
  m_maxPooled = count;
}

void TMV_HttpConnectionManager::SetMaxIdleTime(TMV_TimeStamp interval) {
  TMV_MutexLocker lock(m_lock);
  m_maxIdle = interval;
}

uint32_t TMV_HttpConnectionManager::GetPooledConnectionCount() {
  TMV_MutexLocker lock(m_lock);
  return static_cast<uint32_t>(m_pool.GetItemCount());
}

uint32_t TMV_HttpConnectionManager::GetTrackedConnectionCount(const TMV_HttpClient* client) {
  TMV_MutexLocker lock(m_lock);
  auto* entry = m_tracked.GetEntry(client);
  return entry != nullptr ? static_cast<uint32_t>(entry->GetValue().GetItemCount()) : 0;
}

void TMV_HttpConnectionManager::Cleanup() {
  TMV_TimeStamp now = MonotonicNow();
  while (m_pool.GetItemCount() != 0) {
    Connection* oldest = m_pool.GetFirstNode()->GetItem();
    if (oldest->m_idleSince + m_maxIdle > now) return;
    DropOldest();
  }
}

void TMV_HttpConnectionManager::DropOldest() {
  auto* node = m_pool.GetFirstNode();
  if (node == nullptr) return;
  Connection* connection = node->GetItem();
  (void)m_pool.Erase(node);  // a node of the list: cannot fail
  delete connection;
}
