#include "upnp/eventing/FRW_EventDelivery.h"

#include "runtime/http/TMV_HttpConnectionManager.h"
#include "runtime/http/TMV_HttpMessage.h"
#include "runtime/net/TMV_Socket.h"
#include "runtime/net/TMV_Url.h"
#include "runtime/streams/TMV_InputStream.h"
#include "runtime/streams/TMV_OutputStream.h"
#include "runtime/system/TMV_Deadline.h"
#include "runtime/text/TMV_Reference.h"

namespace {

constexpr int32_t kPreconditionFailed = 412;

// The smaller of a time-out (-1: none) and the time left before the
// deadline (-1: never); at least 1 ms, since 0 would mean not to wait.
int32_t Bounded(int32_t timeoutMs, const TMV_Deadline& deadline) {
  const int32_t left = deadline.GetRemainingMilliseconds();
  int32_t bounded = timeoutMs;
  if (left >= 0 && (bounded < 0 || left < bounded)) bounded = left;
  return bounded == 0 ? 1 : bounded;
}

// While nothing waits behind an answer, the wait for it wakes this often to
// look at the queue again.
constexpr int32_t kBacklogLookMs = 100;

// The deadline of one exchange and the socket it bounds. Shared by the
// connection and its two streams; the socket is forgotten when the
// connection goes back to the pool or is deleted, so a stream that outlives
// its connection never touches a socket that now serves another exchange.
// Used by the thread of the exchange only.
struct ExchangeClock {
  ExchangeClock(TMV_Socket* clockSocket, const TMV_Deadline& clockDeadline, int32_t ioMs,
                int32_t answerMs, FRW_EventTargetConnector::Backlog* clockBacklog)
      : socket(clockSocket),
        deadline(clockDeadline),
        ioTimeoutMs(ioMs),
        answerWaitMs(answerMs),
        backlog(clockBacklog) {}
  TMV_Socket* socket;  // not owned: its connection holds it while it is set
  const TMV_Deadline deadline;
  const int32_t ioTimeoutMs;
  const int32_t answerWaitMs;
  FRW_EventTargetConnector::Backlog* const backlog;  // null: every answer awaited
  // From the first read on, the request has been written whole.
  bool answerAwaited = false;
  bool answerBegun = false;   // a byte of the answer came
  TMV_Deadline answerGiveUp;  // once the answer is awaited
  bool answerGivenUp = false;

  void GiveUpAnswer() {
    if (answerGivenUp) return;
    answerGivenUp = true;
    if (backlog != nullptr) backlog->AnswerGivenUp();
  }
};

class DeadlineInputStream : public TMV_InputStream {
 public:
  DeadlineInputStream(const TMV_InputStreamReference& inner,
                      const TMV_Reference<ExchangeClock>& clock)
      : m_inner(inner), m_clock(clock) {}

  TMV_Result Read(void* data, uint32_t count, uint32_t* bytesRead) override {
    if (bytesRead != nullptr) *bytesRead = 0;
    ExchangeClock& clock = *m_clock;
    if (!clock.answerAwaited) {
      // The client reads only once the whole request is out.
      clock.answerAwaited = true;
      clock.answerGiveUp = TMV_Deadline::AfterMilliseconds(clock.answerWaitMs);
    }
    const TMV_Result result = ReadInTime(clock, data, count, bytesRead);
    if (result == TMV_SUCCESS) {
      clock.answerBegun = true;
    } else if (result == TMV_ERROR_TIMEOUT && !clock.answerBegun) {
      // Some control points read every NOTIFY and never answer: the request
      // reached the receiver's host whole, and the silence says no more.
      clock.GiveUpAnswer();
    }
    return result;
  }
  TMV_Result Seek(uint64_t offset) override { return m_inner->Seek(offset); }
  TMV_Result Tell(uint64_t& offset) override { return m_inner->Tell(offset); }
  TMV_Result GetSize(uint64_t& size) override { return m_inner->GetSize(size); }
  TMV_Result GetAvailable(uint64_t& available) override { return m_inner->GetAvailable(available); }

 private:
  // One read of the answer within the exchange's deadline, given up once
  // the answer wait has passed with no byte of it come while later requests
  // wait.
  TMV_Result ReadInTime(ExchangeClock& clock, void* data, uint32_t count, uint32_t* bytesRead) {
    if (clock.deadline.HasPassed() || clock.answerGivenUp) return TMV_ERROR_TIMEOUT;
    if (clock.socket == nullptr) return m_inner->Read(data, count, bytesRead);
    const int32_t whole = Bounded(clock.ioTimeoutMs, clock.deadline);
    if (clock.backlog == nullptr || clock.answerWaitMs < 0) {
      // Storing a time-out on an open socket cannot fail.
      (void)clock.socket->SetReadTimeout(whole);
      return m_inner->Read(data, count, bytesRead);
    }
    // The wait goes in slices, so that an event queued meanwhile is seen.
    const TMV_Deadline waitEnd = TMV_Deadline::AfterMilliseconds(whole);
    for (;;) {
      int32_t slice = kBacklogLookMs;
      // An answer under way is a peer that answers: it gets the deadline.
      if (!clock.answerBegun && clock.backlog->HasLaterRequests()) {
        if (clock.answerGiveUp.HasPassed()) {
          clock.GiveUpAnswer();
          return TMV_ERROR_TIMEOUT;
        }
        slice = clock.answerGiveUp.GetRemainingMilliseconds();
      }
      const int32_t left = waitEnd.GetRemainingMilliseconds();
      const bool last = left >= 0 && left <= slice;
      // Storing a time-out on an open socket cannot fail.
      (void)clock.socket->SetReadTimeout(Bounded(last ? left : slice, clock.deadline));
      const TMV_Result result = m_inner->Read(data, count, bytesRead);
      if (result != TMV_ERROR_TIMEOUT || last || clock.deadline.HasPassed()) return result;
    }
  }

  TMV_InputStreamReference m_inner;
  TMV_Reference<ExchangeClock> m_clock;
};

class DeadlineOutputStream : public TMV_OutputStream {
 public:
  DeadlineOutputStream(const TMV_OutputStreamReference& inner,
                       const TMV_Reference<ExchangeClock>& clock)
      : m_inner(inner), m_clock(clock) {}

  TMV_Result Write(const void* data, uint32_t count, uint32_t* bytesWritten) override {
    if (bytesWritten != nullptr) *bytesWritten = 0;
    if (m_clock->deadline.HasPassed()) return TMV_ERROR_TIMEOUT;
    if (m_clock->socket != nullptr) {
      // Storing a time-out on an open socket cannot fail.
      (void)m_clock->socket->SetWriteTimeout(Bounded(m_clock->ioTimeoutMs, m_clock->deadline));
    }
    return m_inner->Write(data, count, bytesWritten);
  }
  TMV_Result Seek(uint64_t offset) override { return m_inner->Seek(offset); }
  TMV_Result Tell(uint64_t& offset) override { return m_inner->Tell(offset); }
  TMV_Result Flush() override { return m_inner->Flush(); }

 private:
  TMV_OutputStreamReference m_inner;
  TMV_Reference<ExchangeClock> m_clock;
};

// A pool connection seen through the exchange's deadline. Owns the pool
// connection until it goes back to the pool.
class DeadlineConnection : public TMV_HttpClient::Connection {
 public:
  DeadlineConnection(TMV_HttpConnectionManager::Connection* inner, const TMV_Deadline& deadline,
                     int32_t ioTimeoutMs, int32_t answerWaitMs,
                     FRW_EventTargetConnector::Backlog* backlog)
      : m_inner(inner),
        m_clock(
            new ExchangeClock(inner->GetSocket(), deadline, ioTimeoutMs, answerWaitMs, backlog)),
        m_input(new DeadlineInputStream(inner->GetInputStream(), m_clock)),
        m_output(new DeadlineOutputStream(inner->GetOutputStream(), m_clock)) {}

  ~DeadlineConnection() override {
    m_clock->socket = nullptr;
    delete m_inner;
  }

  TMV_InputStreamReference GetInputStream() override { return m_input; }
  TMV_OutputStreamReference GetOutputStream() override { return m_output; }
  TMV_Result GetInfo(TMV_SocketInfo& info) override { return m_inner->GetInfo(info); }
  bool SupportsPersistence() override { return m_inner->SupportsPersistence(); }
  bool IsRecycled() override { return m_inner->IsRecycled(); }

  // The pool gets the connection without this exchange's deadline on it;
  // one whose answer was given up is closed instead, since that answer
  // may still come.
  TMV_Result Recycle() override {
    if (m_clock->answerGivenUp) {
      delete this;
      return TMV_SUCCESS;
    }
    TMV_Socket* socket = m_clock->socket;
    m_clock->socket = nullptr;
    if (socket != nullptr) {
      // Storing a time-out on an open socket cannot fail.
      (void)socket->SetReadTimeout(m_clock->ioTimeoutMs);
      (void)socket->SetWriteTimeout(m_clock->ioTimeoutMs);
    }
    TMV_HttpConnectionManager::Connection* inner = m_inner;
    m_inner = nullptr;
    delete this;
    return inner->Recycle();
  }

  TMV_Result Abort() override { return m_inner->Abort(); }

 private:
  TMV_HttpConnectionManager::Connection* m_inner;  // owned until recycled
  TMV_Reference<ExchangeClock> m_clock;
  TMV_InputStreamReference m_input;
  TMV_OutputStreamReference m_output;
};

}  // namespace

// ---- FRW_EventTargetConnector ----

TMV_Result FRW_EventTargetConnector::Connect(const TMV_HttpUrl& url, TMV_HttpClient& client,
                                             const TMV_HttpProxyAddress*, bool reuse,
                                             TMV_HttpClient::Connection*& connection) {
  connection = nullptr;
  if (url.GetSchemeId() != TMV_Uri::SCHEME_ID_HTTP) return TMV_ERROR_NOT_SUPPORTED;
  // The delivery's deadline runs from here: the connection wrapper holds
  // every read and write of the exchange to it, besides the client's own
  // exchange time-out.
  const TMV_Deadline deadline = TMV_Deadline::AfterMilliseconds(m_deadlineMs);
  const TMV_HttpClientConfig& config = client.GetConfig();

  TMV_HttpConnectionManager* manager = TMV_HttpConnectionManager::GetInstance();
  TMV_HttpConnectionManager::Connection* opened = nullptr;
  if (reuse) opened = manager->FindConnection(m_target);
  if (opened != nullptr) {
    const TMV_Result tracked = client.TrackConnection(opened);
    if (TMV_Failed(tracked)) {
      delete opened;
      return tracked;
    }
  } else {
    TMV_Reference<TMV_Socket> socket(
        new TMV_TcpClientSocket(TMV_SOCKET_FLAG_CANCELLABLE, m_target.GetIpAddress().IsIpv6()));
    opened = new TMV_HttpConnectionManager::Connection(manager, socket, true);
    // Tracked before connecting, so that an abort can cut the connect short.
    TMV_Result result = client.TrackConnection(opened);
    if (TMV_Succeeded(result)) {
      result = socket->Connect(m_target, Bounded(config.connectionTimeoutMs, deadline));
    }
    if (TMV_Succeeded(result)) result = opened->OpenStreams();
    if (TMV_Failed(result)) {
      delete opened;
      return result;
    }
  }
  connection =
      new DeadlineConnection(opened, deadline, config.ioTimeoutMs, m_answerWaitMs, m_backlog);
  return TMV_SUCCESS;
}

// ---- FRW_EventDeliveryTask ----

FRW_EventDeliveryTask::FRW_EventDeliveryTask(TMV_HttpRequest* request,
                                             const TMV_SocketAddress& target,
                                             const FRW_EventingConfig& config)
    : FRW_HttpClientSocketTask(request, true),
      m_connector(target, config.deliveryDeadlineMs, config.answerWaitWhileQueuedMs, &m_backlog) {
  TMV_HttpClientConfig client;
  client.connectionTimeoutMs = config.deliveryConnectMs;
  client.ioTimeoutMs = FRW_GENA_NOTIFY_IO_TIMEOUT_MS;
  client.nameResolutionTimeoutMs = FRW_GENA_NOTIFY_NAME_RESOLUTION_TIMEOUT_MS;
  client.redirectLimit = FRW_GENA_NOTIFY_REDIRECT_LIMIT;
  client.userAgent = FRW_GENA_USER_AGENT;
  // None of these can fail on a task that has not started: they only store.
  (void)SetExchangeDeadline(config.deliveryDeadlineMs);
  (void)SetHttpClientConfig(client);
  (void)SetQueueBounds(FRW_GENA_MAX_PENDING_NOTIFIES, FRW_GENA_MAX_PENDING_BODY_BYTES);
  // Events go where the subscription was accepted, never by way of a proxy
  // the process may have been given for its other traffic.
  (void)GetHttpClient().SetProxySelector(nullptr);
  (void)GetHttpClient().SetConnector(config.connector != nullptr ? config.connector : &m_connector);
}

TMV_Result FRW_EventDeliveryTask::ProcessResponse(TMV_Result result, const TMV_HttpRequest& request,
                                                  const TMV_HttpRequestContext& context,
                                                  TMV_HttpResponse* response) {
  const TMV_Result processed =
      FRW_HttpClientSocketTask::ProcessResponse(result, request, context, response);
  // The request went out whole; whether it was taken is not known.
  if (m_answerGivenUp.exchange(false) && TMV_Failed(processed)) return processed;
  if (TMV_Failed(processed)) {
    if (m_incomplete.fetch_add(1) + 1 >= FRW_GENA_MAX_INCOMPLETE_DELIVERIES) m_dead.store(true);
    return processed;
  }
  m_incomplete.store(0);
  // The receiver no longer knows the SID: nothing more will be taken.
  if (response != nullptr && response->GetStatusCode() == kPreconditionFailed) {
    m_dead.store(true);
  }
  return processed;
}
