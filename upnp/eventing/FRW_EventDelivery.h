// How the NOTIFYs of one subscription travel: a connector that always
// connects to the address accepted at SUBSCRIBE and bounds each exchange as
// a whole, and the subscriber's notification task, which keeps the tally
// that ends a subscription nobody receives.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/http/TMV_HttpClient.h"
#include "runtime/net/TMV_SocketAddress.h"
#include "upnp/eventing/FRW_EventingConfig.h"
#include "upnp/http/FRW_HttpClientSocketTask.h"

// Connects to one stored address whatever the URL's host says, never
// through a proxy (the URL's host goes only into the "Host" header), and
// ends every exchange made on its connections once the whole exchange has
// taken the deadline: a peer that trickles its answer a byte at a time
// cannot hold the delivery longer than a silent one.
//
// Given a backlog, it also stops waiting for an answer of which no byte has
// come once later requests wait and the answer wait has passed since the
// request was written whole (the first read of the exchange): that read fails with
// TMV_ERROR_TIMEOUT, the backlog hears of it, and the connection is closed, never pooled. A read
// that times out before a byte of the answer came is given up so too. Threads: that of its client;
// it keeps no state that changes.
class FRW_EventTargetConnector : public TMV_HttpClient::Connector {
 public:
  // What the connector asks of the sender it serves while it waits for an
  // answer. Called on the client's thread, with no lock held.
  class Backlog {
   public:
    virtual ~Backlog() = default;
    // Whether requests wait behind the one under way.
    virtual bool HasLaterRequests() = 0;
    // The answer to the request under way was given up.
    virtual void AnswerGivenUp() = 0;
  };

  // deadlineMs: the whole exchange, from the connect to the last byte read;
  // -1 for no limit. answerWaitMs and backlog (not owned; null for none,
  // which waits for every answer to the deadline) as above.
  FRW_EventTargetConnector(const TMV_SocketAddress& target, int32_t deadlineMs,
                           int32_t answerWaitMs = -1, Backlog* backlog = nullptr)
      : m_target(target),
        m_deadlineMs(deadlineMs),
        m_answerWaitMs(answerWaitMs),
        m_backlog(backlog) {}
  ~FRW_EventTargetConnector() override = default;

  // A pooled connection to the target when reuse allows and one is idle,
  // else a new cancellable TCP connection within the client's connection
  // time-out; either way tracked for the client, so that its abort reaches
  // it. The URL must be http (TMV_ERROR_NOT_SUPPORTED otherwise); the proxy
  // is ignored. TMV_ERROR_CANCELLED when the client is aborted.
  TMV_Result Connect(const TMV_HttpUrl& url, TMV_HttpClient& client,
                     const TMV_HttpProxyAddress* proxy, bool reuse,
                     TMV_HttpClient::Connection*& connection) override;

  const TMV_SocketAddress& GetTarget() const { return m_target; }

 private:
  const TMV_SocketAddress m_target;
  const int32_t m_deadlineMs;
  const int32_t m_answerWaitMs;
  Backlog* const m_backlog;
};

// The notification task of one subscriber: an HTTP client task that sends
// its NOTIFYs in order to the stored target, with the bounds of its
// configuration on what may wait. A subscription is dead once a receiver
// has answered 412 (it no longer knows the SID) or
// FRW_GENA_MAX_INCOMPLETE_DELIVERIES deliveries in a row did not complete.
// An answer given up (see the connector: while later NOTIFYs waited, or
// when it had not begun by the deadline) neither completes a delivery nor
// leaves it incomplete: the request reached the receiver's host whole.
//
// Threads: as its base; IsDead and GetIncompleteCount from any thread.
class FRW_EventDeliveryTask : public FRW_HttpClientSocketTask {
 public:
  // Takes the first request (may be null). The client gets the GENA
  // configuration (connect within the configured time, 30 s I/O, the
  // GENA User-Agent), no proxy selector, and the target connector, or the
  // configuration's connector when one is set.
  FRW_EventDeliveryTask(TMV_HttpRequest* request, const TMV_SocketAddress& target,
                        const FRW_EventingConfig& config);
  ~FRW_EventDeliveryTask() override = default;

  // The base's handling (the body drained), then the tally: a send or drain
  // that failed counts as incomplete unless its answer was given up, any
  // answer resets the count, and 412 marks the subscription dead.
  TMV_Result ProcessResponse(TMV_Result result, const TMV_HttpRequest& request,
                             const TMV_HttpRequestContext& context,
                             TMV_HttpResponse* response) override;

  bool IsDead() const { return m_dead.load(); }
  uint32_t GetIncompleteCount() const { return m_incomplete.load(); }

 private:
  // The task's queue and tally as the connector sees them.
  class QueueBacklog : public FRW_EventTargetConnector::Backlog {
   public:
    explicit QueueBacklog(FRW_EventDeliveryTask& task) : m_task(task) {}
    bool HasLaterRequests() override { return m_task.GetPendingCount() > 1; }
    void AnswerGivenUp() override { m_task.m_answerGivenUp.store(true); }

   private:
    FRW_EventDeliveryTask& m_task;
  };

  QueueBacklog m_backlog{*this};
  FRW_EventTargetConnector m_connector;   // used by the client on the task's thread
  std::atomic<bool> m_dead{false};        // set on the task's thread, read anywhere
  std::atomic<uint32_t> m_incomplete{0};  // written on the task's thread only
  // Set by the connector during a send, taken by ProcessResponse after it;
  // the task's thread only.
  std::atomic<bool> m_answerGivenUp{false};
};
