// Who the device's HTTP server admits: each remote host held to a share of
// the server's places, and, when every place is taken, the served
// connection that has waited longest closed to make room. Policy only: the
// accept task (FRW_HttpListenTask) and the connection tasks
// (FRW_HttpServerTask) do the reading and writing, and closing a
// connection here only cancels its socket.
#pragma once

#include <cstdint>

#include "runtime/net/TMV_IpAddress.h"
#include "runtime/system/TMV_Deadline.h"
#include "runtime/system/TMV_Mutex.h"
#include "runtime/system/TMV_ThreadAnnotations.h"
#include "runtime/system/TMV_TimeStamp.h"
#include "runtime/text/TMV_List.h"

class TMV_Socket;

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

// What a served connection is doing, for the accept loop's choice of the
// one to close when every slot is taken. Every phase but the busy one is a
// wait on the peer.
enum FRW_HttpConnectionPhase {
  // Its first request: waiting for the first byte or reading the rest,
  // since the connection got its slot.
  FRW_HTTP_PHASE_FIRST_REQUEST,
  // Idle between requests, since the peer took the last answer.
  FRW_HTTP_PHASE_IDLE,
  // Inside a later request, head or body, since its first byte.
  FRW_HTTP_PHASE_IN_REQUEST,
  // Its answer is being written, since the socket last took some of its
  // bytes, or the peer some of what is queued (or since the writing
  // began): a peer that stops reading keeps the answer waiting, so the
  // slot is held by the peer. An answer counts as written once its peer
  // has taken it: after the last send, a kept-alive answer waits here
  // until the peer has taken what is queued or sends its next request, and
  // a connection ending in order until its peer has taken it all; each
  // renewed every time the peer takes more. A client that reads renews a
  // write's wait with every send. The body is read between sends, which
  // costs nothing for the device's answers, all made in memory; and the
  // system lets a blocked write go on only once about a third of the
  // socket's buffer is free, so a peer taking less than that in the limit
  // (about 20 KB of the buffer the accept task gives,
  // FRW_HTTP_CONNECTION_SEND_BUFFER) while an answer larger than the
  // buffer is still being sent can look stalled too.
  FRW_HTTP_PHASE_WRITING,
  // Its handler runs: the peer is not the one keeping the slot, so a busy
  // connection is never chosen.
  FRW_HTTP_PHASE_BUSY,
};

// The current phase of one served connection and when it began: published
// by its task, read by the accept loop, which may close the connection
// while it waits.
//
// Threads: any; each operation takes the lock for a few instructions and
// never holds it across I/O, so the accept loop is never held up by a
// connection's reads or writes.
class FRW_HttpConnectionState {
 public:
  // In its first request's phase from now. The socket (null for none) is
  // what Close cancels: it must outlive every Close, which its owner makes
  // sure of by leaving the accept loop's list before deleting it.
  explicit FRW_HttpConnectionState(TMV_Socket* socket);
  FRW_HttpConnectionState(const FRW_HttpConnectionState&) = delete;
  FRW_HttpConnectionState& operator=(const FRW_HttpConnectionState&) = delete;

  // Records the phase as begun at since (monotonic). False once the
  // connection was closed: it must end without another exchange.
  bool Begin(FRW_HttpConnectionPhase phase, TMV_TimeStamp since) TMV_EXCLUDES(m_lock);
  // The socket took bytes of the answer at at: in the writing phase, its
  // wait begins again there; other phases are left as they are (a
  // "100 Continue" goes out inside a request). False once closed: the
  // answer must stop.
  bool Progressed(TMV_TimeStamp at) TMV_EXCLUDES(m_lock);
  // The current phase and when it began; false once closed.
  bool Get(FRW_HttpConnectionPhase& phase, TMV_TimeStamp& since) const TMV_EXCLUDES(m_lock);
  // Closes the connection when it still waits (is not busy) in the phase
  // begun at since: marks it closed and cancels its socket with shutdown,
  // so a blocked read or write returns at once and the peer sees the end.
  // Whether it did; false when the phase changed or its wait began again
  // meanwhile, or it was closed already.
  bool CloseIfWaitingSince(TMV_TimeStamp since) TMV_EXCLUDES(m_lock);

 private:
  TMV_Socket* const m_socket;  // not owned; see the constructor
  // Taken alone by the connection, and under the list's lock by the
  // accept loop (FRW_HttpServedConnections); Close cancels the socket under
  // it, which takes no lock and never blocks.
  mutable TMV_Mutex m_lock;
  FRW_HttpConnectionPhase m_phase TMV_GUARDED_BY(m_lock);
  TMV_TimeStamp m_since TMV_GUARDED_BY(m_lock);
  bool m_closed TMV_GUARDED_BY(m_lock);
};

// The states of the connections being served, listed by their tasks, so
// that when every slot is taken a new connection can take the place of the
// one that has waited longest: a few hosts holding idle, silent or
// trickling connections, or pipelining requests and never reading the
// answers, would otherwise keep everyone else out.
//
// Threads: any; each operation takes the list's lock, under which a
// state's own lock may be taken, never the reverse. A task leaves the list
// before its socket goes, so every listed state's socket is alive while the
// lock is held. Held through a thread-safe TMV_Reference by the listen task
// and by every connection task listed.
class FRW_HttpServedConnections {
 public:
  FRW_HttpServedConnections() = default;
  FRW_HttpServedConnections(const FRW_HttpServedConnections&) = delete;
  FRW_HttpServedConnections& operator=(const FRW_HttpServedConnections&) = delete;

  // Lists the state, which must stay alive, and its socket too, until
  // Unlist.
  void List(FRW_HttpConnectionState* state) TMV_EXCLUDES(m_lock);
  // Takes the state off the list (nothing when it is not listed).
  void Unlist(FRW_HttpConnectionState* state) TMV_EXCLUDES(m_lock);

  // Closes the listed connection whose current wait began first, when that
  // was more than minimum before now (FRW_HttpConnectionState's
  // CloseIfWaitingSince); busy connections and those closed already are
  // passed over. Whether one was closed. When none was, qualifies is when
  // the first current wait will have lasted minimum: never when no
  // connection waits.
  bool CloseLongestWaiting(TMV_TimeStamp now, TMV_TimeStamp minimum, TMV_Deadline& qualifies)
      TMV_EXCLUDES(m_lock);

  // The listed connections in the phase (closed ones not counted), and how
  // many CloseLongestWaiting closed so far: for the owner's reports and
  // tests.
  int32_t GetCount(FRW_HttpConnectionPhase phase) const TMV_EXCLUDES(m_lock);
  int64_t GetClosedCount() const TMV_EXCLUDES(m_lock);

 private:
  // Taken before a listed state's own lock, never after (an order the
  // analysis cannot see: the state's lock is taken inside its operations).
  mutable TMV_Mutex m_lock;
  // Not owning: each state belongs to its connection task. No more entries
  // than connections being served, which the task manager bounds.
  TMV_List<FRW_HttpConnectionState*> m_states TMV_GUARDED_BY(m_lock);
  int64_t m_closed TMV_GUARDED_BY(m_lock) = 0;
};
