// The process-wide pool of kept-alive HTTP client connections, the record of
// which connections each client is using (so that an abort reaches them), and
// the thread that closes connections left idle too long.
//
// Threads: any thread may call any operation; the manager's lock guards the
// pool and the tracked lists. The pool thread only sweeps.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/http/TMV_HttpClient.h"
#include "runtime/http/TMV_HttpConstants.h"
#include "runtime/net/TMV_Socket.h"
#include "runtime/system/TMV_AutomaticCleaner.h"
#include "runtime/system/TMV_Mutex.h"
#include "runtime/system/TMV_SharedVariable.h"
#include "runtime/system/TMV_Thread.h"
#include "runtime/system/TMV_TimeStamp.h"
#include "runtime/text/TMV_List.h"
#include "runtime/text/TMV_Map.h"
#include "runtime/text/TMV_Reference.h"

class TMV_SocketAddress;

class TMV_HttpConnectionManager : public TMV_Thread, public TMV_AutomaticCleaner::Singleton {
 public:
  // A client connection over a TCP socket, poolable unless it leads to a
  // proxy.
  // Threads: its owner's; Abort from any thread.
  class Connection : public TMV_HttpClient::Connection {
   public:
    // The manager (may be null: no pool, no tracking) outlives the
    // connection, or forgets it first (see the manager's destructor).
    // Stream handles stay empty until OpenStreams.
    Connection(TMV_HttpConnectionManager* manager, const TMV_Reference<TMV_Socket>& socket,
               bool poolable);
    // Untracks the connection, then lets go of its socket, which closes
    // with its last stream.
    ~Connection() override;

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Fetches the socket's input and output streams.
    TMV_Result OpenStreams();

    TMV_InputStreamReference GetInputStream() override { return m_input; }
    TMV_OutputStreamReference GetOutputStream() override { return m_output; }
    TMV_Result GetInfo(TMV_SocketInfo& info) override;
    // False for a connection to a proxy: those never enter the pool.
    bool SupportsPersistence() override { return m_poolable; }
    bool IsRecycled() override { return m_recycled; }
    // Pools the connection (the manager may delete it at once); a
    // connection that cannot be pooled, or was aborted, is deleted.
    TMV_Result Recycle() override;
    // Cancels the socket with shutdown: blocked and later calls fail.
    TMV_Result Abort() override;
    bool IsAborted() const { return m_aborted.load(); }

    TMV_Socket* GetSocket() const override { return m_socket.AsPointer(); }

   private:
    friend class TMV_HttpConnectionManager;

    // Set and read under the manager's lock, or by the owner while the
    // manager does not know the connection.
    TMV_HttpConnectionManager* m_manager;
    bool m_recycled = false;    // it went into the pool once
    TMV_TimeStamp m_idleSince;  // monotonic; when it last went into the pool
    bool m_poolable;
    // Set by Abort from any thread: a cancelled socket serves nobody, so the
    // connection must not enter the pool.
    std::atomic<bool> m_aborted{false};
    TMV_Reference<TMV_Socket> m_socket;
    TMV_InputStreamReference m_input;
    TMV_OutputStreamReference m_output;
  };

  // The process's manager: made on first use under the singleton lock,
  // handed to the automatic cleaner (which deletes it at exit) and its
  // thread started. Never null: should the thread not start, every lookup
  // and recycle still drops expired connections.
  static TMV_HttpConnectionManager* GetInstance();
  // The process's manager if it exists; never makes one.
  static TMV_HttpConnectionManager* PeekInstance();

  // A manager of its own (tests make one); its thread is not started.
  explicit TMV_HttpConnectionManager(
      uint32_t maxPooled = TMV_HTTP_POOL_MAX_CONNECTIONS,
      TMV_TimeStamp maxIdle = TMV_TimeStamp::FromSeconds(TMV_HTTP_POOL_MAX_IDLE_SECONDS),
      int32_t sweepIntervalMs = TMV_HTTP_POOL_SWEEP_INTERVAL_MS);
  // Stops and joins the thread, deletes every pooled connection, and forgets
  // the tracked ones (they belong to their clients; they untrack themselves
  // no more). No client may be using the manager meanwhile.
  ~TMV_HttpConnectionManager() override;

  // Takes out of the pool the oldest connection to the address, after
  // dropping expired ones; null when there is none. The caller owns it.
  Connection* FindConnection(const TMV_SocketAddress& address);

  // Records that the client uses the connection; once per connection.
  // TMV_ERROR_INVALID_PARAMETERS for nulls.
  TMV_Result Track(const TMV_HttpClient* client, TMV_HttpClient::Connection* connection);
  // Forgets the connection's tracking: TMV_ERROR_INVALID_PARAMETERS for null,
  // TMV_ERROR_NO_SUCH_ITEM when it is not tracked.
  TMV_Result Untrack(TMV_HttpClient::Connection* connection);
  // Untracks the connection and pools it, after dropping expired
  // connections and the oldest while the pool is full; the manager owns it
  // from here. An aborted connection is deleted instead. Without a connection it only drops expired
  // ones and trims the pool.
  TMV_Result Recycle(Connection* connection);
  // Aborts every connection tracked for the client.
  TMV_Result AbortConnections(const TMV_HttpClient* client);
  // Forgets the client's tracked list (the client is going away); its
  // connections are not aborted and untrack themselves in vain later.
  void ForgetClient(const TMV_HttpClient* client);
  // Untrack through the process's manager; TMV_FAILURE when there is none.
  static TMV_Result UntrackConnection(TMV_HttpClient::Connection* connection);

  // The pool's bounds; the defaults are 5 connections idle for at most 30 s.
  void SetMaxPooledConnections(uint32_t count);
  void SetMaxIdleTime(TMV_TimeStamp interval);
  uint32_t GetPooledConnectionCount();
  uint32_t GetTrackedConnectionCount(const TMV_HttpClient* client);

  // The pool thread: every sweep interval, drops expired connections, until
  // the manager is destroyed.
  void Run() override;

 private:
  // Deletes, oldest first, the pooled connections idle for the maximum idle
  // time or longer. Caller holds m_lock.
  void Cleanup();
  // Deletes the oldest pooled connection. Caller holds m_lock.
  void DropOldest();

  // Recursive: deleting a pooled connection under the lock runs its
  // destructor, which untracks it and takes the lock again.
  TMV_Mutex m_lock{true};
  uint32_t m_maxPooled;     // guarded by m_lock
  TMV_TimeStamp m_maxIdle;  // guarded by m_lock
  const int32_t m_sweepIntervalMs;
  TMV_SharedVariable m_stop{0};  // 1 tells the thread to end
  TMV_List<Connection*> m_pool;  // guarded by m_lock; owned; oldest first
  // Guarded by m_lock; the connections belong to their clients.
  TMV_Map<const TMV_HttpClient*, TMV_List<TMV_HttpClient::Connection*>> m_tracked;
};
