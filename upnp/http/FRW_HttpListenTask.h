// The accept task of the device's HTTP server: it accepts TCP connections
// on the listening socket and starts one connection task per connection,
// holding each remote host to a share of the server's places and, when
// every place is taken, closing the connection that has waited longest.
#pragma once

#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/http/TMV_HttpRequestHandler.h"
#include "runtime/net/TMV_IpAddress.h"
#include "runtime/net/TMV_Socket.h"
#include "runtime/system/TMV_Deadline.h"
#include "runtime/system/TMV_Mutex.h"
#include "runtime/system/TMV_ThreadAnnotations.h"
#include "runtime/system/TMV_TimeStamp.h"
#include "runtime/text/TMV_List.h"
#include "runtime/text/TMV_Reference.h"
#include "upnp/core/FRW_ThreadTask.h"
#include "upnp/http/FRW_HttpRequestBody.h"
#include "upnp/http/FRW_HttpServerSocketTask.h"

// Connections one remote address may have served at once: the server's
// task manager holds 99 connection tasks, so one host holds at most a third
// of them and cannot lock every other control point out.
constexpr int32_t FRW_HTTP_MAX_CONNECTIONS_PER_PEER = 32;

// How many connections each remote address has being served. An
// IPv4-mapped IPv6 address counts as its IPv4 address: a dual-stack
// listener sees IPv4 peers in that form.
//
// Threads: any; each operation takes the lock. Held through a thread-safe
// TMV_Reference by the listen task and by every connection task it counted,
// so it outlives whichever goes last.
class FRW_HttpPeerLimit {
 public:
  explicit FRW_HttpPeerLimit(int32_t maxPerPeer = FRW_HTTP_MAX_CONNECTIONS_PER_PEER);
  FRW_HttpPeerLimit(const FRW_HttpPeerLimit&) = delete;
  FRW_HttpPeerLimit& operator=(const FRW_HttpPeerLimit&) = delete;

  // Counts one more connection of the address, unless it has the maximum
  // already: whether it was counted.
  bool TryAdd(const TMV_IpAddress& address) TMV_EXCLUDES(m_lock);
  // Counts one connection of the address less (none when it has none).
  void Remove(const TMV_IpAddress& address) TMV_EXCLUDES(m_lock);
  // The connections counted for the address.
  int32_t GetCount(const TMV_IpAddress& address) const TMV_EXCLUDES(m_lock);

  // The address as it is counted: an IPv4-mapped address as IPv4.
  static TMV_IpAddress CountedAs(const TMV_IpAddress& address);

 private:
  struct Entry {
    TMV_IpAddress address;  // as counted
    int32_t count;          // above 0: an address without connections has no entry
  };

  const int32_t m_maxPerPeer;
  mutable TMV_Mutex m_lock;  // taken alone
  // Guarded by m_lock. One entry per address with connections, so no more
  // entries than connections being served (which the task manager bounds).
  TMV_List<Entry> m_entries TMV_GUARDED_BY(m_lock);
};

// The waits of the connections being served, listed by their tasks, so
// that when every slot is taken a new connection can take the place of the
// one that has waited longest: a few hosts holding idle, silent or
// trickling connections would otherwise keep everyone else out.
//
// Threads: any; each operation takes the list's lock, under which a wait's
// own lock may be taken, never the reverse. A task leaves the list before
// its socket goes, so every listed wait's socket is alive while the lock is
// held. Held through a thread-safe TMV_Reference by the listen task and by
// every connection task listed.
class FRW_HttpConnectionWaits {
 public:
  FRW_HttpConnectionWaits() = default;
  FRW_HttpConnectionWaits(const FRW_HttpConnectionWaits&) = delete;
  FRW_HttpConnectionWaits& operator=(const FRW_HttpConnectionWaits&) = delete;

  // Lists the wait, which must stay alive, and its socket too, until
  // Unlist.
  void List(FRW_HttpConnectionWait* wait) TMV_EXCLUDES(m_lock);
  // Takes the wait off the list (nothing when it is not listed).
  void Unlist(FRW_HttpConnectionWait* wait) TMV_EXCLUDES(m_lock);

  // Closes the listed connection whose current wait began first, when that
  // was more than minimum before now (FRW_HttpConnectionWait's
  // CloseIfWaitingSince); busy connections and those closed already are
  // passed over. Whether one was closed. When none was, qualifies is when
  // the first current wait will have lasted minimum: never when no
  // connection waits.
  bool CloseLongestWaiting(TMV_TimeStamp now, TMV_TimeStamp minimum, TMV_Deadline& qualifies)
      TMV_EXCLUDES(m_lock);

  // The listed connections whose current wait is of the kind (closed ones
  // not counted), and how many CloseLongestWaiting closed so far: for the
  // owner's reports and tests.
  int32_t GetCount(FRW_HttpWaitKind kind) const TMV_EXCLUDES(m_lock);
  int64_t GetClosedCount() const TMV_EXCLUDES(m_lock);

 private:
  // Taken before a listed wait's own lock, never after (an order the
  // analysis cannot see: the wait's lock is taken inside its operations).
  mutable TMV_Mutex m_lock;
  // Not owning: each wait belongs to its connection task. No more entries
  // than connections being served, which the task manager bounds.
  TMV_List<FRW_HttpConnectionWait*> m_waits TMV_GUARDED_BY(m_lock);
  int64_t m_closed TMV_GUARDED_BY(m_lock) = 0;
};

// The accept loop's limits, in milliseconds. Settable so that tests take
// milliseconds; the defaults are the system's.
struct FRW_HttpListenConfig {
  // One accept wait; the loop tests for an abort between waits.
  int32_t acceptWaitMs = 5000;
  // After an accept failure other than a time-out the loop waits this long
  // before the next accept, doubling while failures repeat, up to
  // retryMaxMs: while descriptors are short a pending connection stays
  // queued and the socket stays ready, so retrying at once would spin,
  // while giving up would leave the device announced without HTTP.
  int32_t retryFirstMs = 100;
  int32_t retryMaxMs = 1000;
  // Connections of one remote address served at once; one more is closed
  // at once, without a task or an answer.
  int32_t maxConnectionsPerPeer = FRW_HTTP_MAX_CONNECTIONS_PER_PEER;
  // When every slot of the manager is taken, a new connection takes the
  // place of the one whose current wait (for its first request, between
  // requests, or inside a later request) began longest ago, once that is
  // more than this long ago; that one is closed without an answer. A
  // connection whose handler runs or whose answer is being written is never
  // closed so, and a client sending requests back to back never waits this
  // long. With none qualifying the new connection waits for a slot. -1:
  // never close one.
  int32_t closeWaitingAfterMs = 2000;
  // Request-body bytes all connections may hold at once (see
  // FRW_HttpRequestBodyBudget); a body that would pass it is refused like
  // one over the limit: no answer, and the connection closes.
  uint64_t requestBodyBudget = FRW_HTTP_REQUEST_BODY_BUDGET;
  // Given to every connection task.
  FRW_HttpConnectionTimeouts connection;
};

// Threads: constructed and configured (SetConfig) before Start; DoRun on
// the task's thread; DoAbort from the stopping thread, which only cancels
// the listening socket.
class FRW_HttpListenTask : public FRW_ThreadTask {
 public:
  // The handler is not owned (the device's HTTP server, which outlives this
  // task and every connection task: its task manager waits for them all).
  // With ownsSocket the listening socket is deleted with the task; the HTTP
  // server gives its own socket with the flag clear.
  FRW_HttpListenTask(TMV_HttpRequestHandler* handler, TMV_TcpServerSocket* socket, bool ownsSocket);
  ~FRW_HttpListenTask() override;

  // Replaces the limits; before Start only.
  void SetConfig(const FRW_HttpListenConfig& config);
  const FRW_HttpListenConfig& GetConfig() const { return m_config; }
  // The counts of the connections this task started; for the owner's
  // reports and tests.
  TMV_Reference<FRW_HttpPeerLimit> GetPeerLimit() const { return m_peerLimit; }
  // The waits of the connections this task started; the same use.
  TMV_Reference<FRW_HttpConnectionWaits> GetConnectionWaits() const { return m_waits; }
  // The budget every connection's request bodies count against.
  TMV_Reference<FRW_HttpRequestBodyBudget> GetBodyBudget() const { return m_bodyBudget; }

  // Cancels the listening socket with shutdown: a blocked accept returns
  // at once.
  void DoAbort() override;
  // Until aborted: waits for a connection (acceptWaitMs at a time) and
  // starts an auto-destroy FRW_HttpServerTask for it in this task's own
  // manager (or on a thread of its own without one), unless its remote
  // address has maxConnectionsPerPeer served already: then it is closed at
  // once. A manager at its limit holds the loop until a place frees, or
  // until a served connection has waited longer than closeWaitingAfterMs
  // and is closed to make room. Accept failures other than a time-out back
  // off (see FRW_HttpListenConfig); only an abort ends the loop.
  void DoRun() override;

 private:
  // Starts the task for an accepted connection, or closes it.
  void Serve(TMV_Socket* client);
  // Returns once the manager has a free slot, is stopping, or has had a
  // waiting connection closed to free one (its task ends at once); while
  // none qualifies it waits for a slot until the first wait would.
  void MakeRoom(FRW_TaskManager& manager);

  TMV_HttpRequestHandler* const m_handler;  // not owned; see the constructor
  // Owned when m_ownsSocket; otherwise the HTTP server's, which outlives
  // this task. Constant after construction; Cancel from any thread.
  TMV_TcpServerSocket* const m_socket;
  const bool m_ownsSocket;
  FRW_HttpListenConfig m_config;  // set before Start; the task's thread's after
  // Shared with every connection task started; thread-safe handle. Made by
  // the constructor and remade by SetConfig, both before Start.
  TMV_Reference<FRW_HttpPeerLimit> m_peerLimit;
  // Shared with every connection task started; thread-safe handle. Made by
  // the constructor.
  TMV_Reference<FRW_HttpConnectionWaits> m_waits;
  // Shared with every connection task started; made like m_peerLimit.
  TMV_Reference<FRW_HttpRequestBodyBudget> m_bodyBudget;
};
