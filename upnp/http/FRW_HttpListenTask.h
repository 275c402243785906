// The accept task of the device's HTTP server: it accepts TCP connections
// on the listening socket and starts one connection task per connection,
// holding each remote host to a share of the server's places and, when
// every place is taken, closing the connection that has waited longest.
#pragma once

#include <cstdint>

#include "runtime/http/TMV_HttpRequestHandler.h"
#include "runtime/net/TMV_Socket.h"
#include "runtime/text/TMV_Reference.h"
#include "upnp/core/FRW_ThreadTask.h"
#include "upnp/http/FRW_HttpAdmission.h"
#include "upnp/http/FRW_HttpRequestBody.h"
// For FRW_HttpConnectionTimeouts, which the config hands to every
// connection task.
#include "upnp/http/FRW_HttpServerSocketTask.h"

// The send buffer asked for on every accepted connection. Left to itself
// Linux grows it to megabytes, which a peer that pipelines requests and
// never reads keeps full, in kernel memory no bound here counts. Linux
// keeps twice the size asked for, but adds a write to the last block not
// yet sent past it, so a connection whose peer stops reading holds up to
// about 130 KB of answers (128,480 bytes seen), 99 of them about 13 MB.
// A larger answer (GetMediaInfo, which carries a cast's metadata, up to
// about 370 KB) leaves in several writes, each as the peer takes the one
// before.
constexpr uint32_t FRW_HTTP_CONNECTION_SEND_BUFFER = 32768;
// The receive buffer asked for on the listening socket and on every
// accepted connection. Left to itself Linux grows it while the device
// reads quickly, and a peer that then stops reading its answers and sends
// on fills what it grew to. Linux keeps 128 KiB and no longer grows it; the
// window offered stays within it, about 80 KB over Ethernet with a window
// scale of 1, so a cast with 64 KiB of escaped metadata (about 66 KB)
// arrives in one round trip, as with the system's buffer: through a link
// delaying the device's packets 20 ms it takes 32 ms with this size and
// with the system's alike, where 32 KiB asked (a window of about 39 KB)
// took 57 ms. A connection whose peer stops reading holds at most about
// 132 KB of requests not yet read, whatever their segments, 99 of them
// about 13 MB.
constexpr uint32_t FRW_HTTP_CONNECTION_RECEIVE_BUFFER = 65536;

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
  // requests, inside a later request, or for its peer to take more of an
  // answer) began longest ago, once that is more than this long ago; that
  // one is closed without another byte (and reset: what it still had
  // queued is thrown away). A connection whose handler runs is never
  // closed so, and neither is one whose peer takes more of its answer
  // within each such while, however slowly: a client sending requests back
  // to back and reading its answers never waits this long. (While an
  // answer larger than the socket's buffer is still being sent, the peer
  // must take about a third of the buffer in that time; see
  // FRW_HTTP_PHASE_WRITING.) With none qualifying the new connection waits
  // for a slot. -1: never close one.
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
  // The states of the connections this task started; the same use.
  TMV_Reference<FRW_HttpServedConnections> GetServedConnections() const { return m_served; }
  // The budget every connection's request bodies count against.
  TMV_Reference<FRW_HttpRequestBodyBudget> GetBodyBudget() const { return m_bodyBudget; }

  // Cancels the listening socket with shutdown: a blocked accept returns
  // at once.
  void DoAbort() override;
  // Bounds the listening socket's receive buffer
  // (FRW_HTTP_CONNECTION_RECEIVE_BUFFER). Then, until aborted: waits for a
  // connection (acceptWaitMs at a time), bounds its send and receive
  // buffers (FRW_HTTP_CONNECTION_SEND_BUFFER and _RECEIVE_BUFFER) and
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
  TMV_Reference<FRW_HttpServedConnections> m_served;
  // Shared with every connection task started; made like m_peerLimit.
  TMV_Reference<FRW_HttpRequestBodyBudget> m_bodyBudget;
};
