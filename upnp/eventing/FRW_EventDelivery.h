// How the NOTIFYs of one subscription travel: a connector that always
// connects to the address accepted at SUBSCRIBE, and the subscriber's
// notification task, which bounds each exchange, watches for answers that
// never come, and keeps the tally that ends a subscription nobody receives.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/http/TMV_HttpClient.h"
#include "runtime/net/TMV_DeadlineStream.h"
#include "runtime/net/TMV_SocketAddress.h"
#include "upnp/eventing/FRW_EventingConfig.h"
#include "upnp/http/FRW_HttpClientSocketTask.h"

// Connects to one stored address whatever the URL's host says, never
// through a proxy (the URL's host goes only into the "Host" header). The
// client bounds the exchanges made on its connections: through their
// socket, each wait ends by the exchange's deadline. Threads: that of its
// client; it keeps no state that changes.
class FRW_EventTargetConnector : public TMV_HttpClient::Connector {
 public:
  explicit FRW_EventTargetConnector(const TMV_SocketAddress& target) : m_target(target) {}
  ~FRW_EventTargetConnector() override = default;

  // A pooled connection to the target when reuse allows and one is idle,
  // else a new cancellable TCP connection within the client's connection
  // time-out and the exchange's deadline; either way tracked for the
  // client, so that its abort reaches it (TMV_HttpTlsConnector::ConnectTo).
  // The URL must be http (TMV_ERROR_NOT_SUPPORTED otherwise); the proxy is
  // ignored. TMV_ERROR_CANCELLED when the client is aborted.
  TMV_Result Connect(const TMV_HttpUrl& url, TMV_HttpClient& client,
                     const TMV_HttpProxyAddress* proxy, bool reuse,
                     TMV_HttpClient::Connection*& connection) override;

  const TMV_SocketAddress& GetTarget() const { return m_target; }

 private:
  const TMV_SocketAddress m_target;
};

// The notification task of one subscriber: an HTTP client task that sends
// its NOTIFYs in order to the stored target, with the bounds of its
// configuration on what may wait. Each exchange ends by the delivery
// deadline. Its answer is watched: while later NOTIFYs wait, one that has
// not begun is given up the configured answer wait after its request went
// out; with none waiting, one that has not begun by the deadline is given
// up alike. Either way the connection is closed, never pooled, since the
// answer may still come. A subscription is dead once a receiver has
// answered 412 (it no longer knows the SID) or
// FRW_GENA_MAX_INCOMPLETE_DELIVERIES deliveries in a row did not complete.
// An answer given up neither completes a delivery nor leaves it
// incomplete: the request reached the receiver's host whole.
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
  // The task's queue and tally as the wait for an answer sees them, on the
  // task's thread: an answer is due once later requests wait behind it.
  class QueueWatch : public TMV_DeadlineStream::AnswerWatch {
   public:
    explicit QueueWatch(FRW_EventDeliveryTask& task) : m_task(task) {}
    bool IsAnswerDue() override { return m_task.GetPendingCount() > 1; }
    void AnswerGivenUp() override { m_task.m_answerGivenUp.store(true); }

   private:
    FRW_EventDeliveryTask& m_task;
  };

  QueueWatch m_watch{*this};
  FRW_EventTargetConnector m_connector;   // used by the client on the task's thread
  std::atomic<bool> m_dead{false};        // set on the task's thread, read anywhere
  std::atomic<uint32_t> m_incomplete{0};  // written on the task's thread only
  // Set by the watch during a send, taken by ProcessResponse after it; the
  // task's thread only.
  std::atomic<bool> m_answerGivenUp{false};
};
