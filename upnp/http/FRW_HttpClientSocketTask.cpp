#include "upnp/http/FRW_HttpClientSocketTask.h"

#include "runtime/http/TMV_HttpConnectionManager.h"
#include "runtime/http/TMV_HttpEntity.h"
#include "runtime/http/TMV_HttpMessage.h"
#include "runtime/http/TMV_HttpRequestContext.h"
#include "runtime/streams/TMV_NullOutputStream.h"
#include "runtime/streams/TMV_StreamToStreamCopy.h"
#include "runtime/system/TMV_Deadline.h"
#include "upnp/core/FRW_StackDefaults.h"

namespace {

// A time-out that is no limit (-1) or longer than the limit becomes the
// limit (-1: none).
int32_t CapTimeout(int32_t timeoutMs, int32_t limitMs) {
  if (limitMs < 0) return timeoutMs;
  if (timeoutMs < 0 || timeoutMs > limitMs) return limitMs;
  return timeoutMs;
}

}  // namespace

FRW_HttpClientSocketTask::FRW_HttpClientSocketTask(TMV_HttpRequest* request, bool waitForRequests)
    : m_exchangeDeadlineMs(FRW_HTTP_CLIENT_TASK_DEFAULT_EXCHANGE_DEADLINE_MS),
      m_waitForRequests(waitForRequests),
      m_maxRequests(0),
      m_maxBodyBytes(0),
      m_pendingCount(0),
      m_pendingBytes(0),
      m_pendingUnsized(0) {
  m_config.connectionTimeoutMs = FRW_HTTP_CLIENT_TASK_TIMEOUT_MS;
  m_config.ioTimeoutMs = FRW_HTTP_CLIENT_TASK_TIMEOUT_MS;
  m_config.nameResolutionTimeoutMs = FRW_HTTP_CLIENT_TASK_TIMEOUT_MS;
  m_config.userAgent = *FRW_StackDefaults::GetInstance().GetDefaultUserAgent();
  // Setting a configuration on a client that is not yet in use cannot fail.
  (void)ApplyClientConfig(m_config);
  // An empty queue without bounds takes any request; nothing to report to
  // a constructor's caller otherwise.
  if (request != nullptr) (void)AddRequest(request);
}

FRW_HttpClientSocketTask::~FRW_HttpClientSocketTask() {
  TMV_HttpRequest* request = nullptr;
  while (TMV_Succeeded(m_requests.Pop(request, 0))) delete request;
}

void FRW_HttpClientSocketTask::DoAbort() {
  // The client's aborted flag is set whatever this returns; a connection
  // that could not be aborted fails the send on its own time-out instead.
  (void)m_client.Abort();
}

void FRW_HttpClientSocketTask::DoRun() {
  const TMV_TimeStamp cleanupInterval =
      TMV_TimeStamp::FromSeconds(FRW_HTTP_CLIENT_TASK_POOL_CLEANUP_SECONDS);
  // Monotonic, so a step of the wall clock neither stops nor hurries it.
  TMV_Deadline nextCleanup = TMV_Deadline::After(cleanupInterval);

  for (;;) {
    TMV_HttpRequest* request = nullptr;
    const TMV_Result popped = m_requests.Pop(request, FRW_HTTP_CLIENT_TASK_IDLE_POLL_MS);
    if (TMV_Failed(popped)) {
      // Only a time-out is idleness; any other failure would repeat at
      // once without waiting.
      if (popped != TMV_ERROR_TIMEOUT) return;
      if (nextCleanup.HasPassed()) {
        // Dropping expired connections has nothing to report: a
        // connection that cannot be dropped now is tried again later.
        (void)TMV_HttpConnectionManager::GetInstance()->Recycle(nullptr);
        nextCleanup = TMV_Deadline::After(cleanupInterval);
      }
      if (!m_waitForRequests || IsAborting(0)) return;
      continue;
    }

    const BodySize size = GetBodySize(*request);
    // The abort also set the client's flag, so a send that starts after
    // this test returns at once without sending: between pop and send
    // nothing leaks out.
    if (IsAborting(0)) {
      delete request;
      ReleasePending(size);
      return;
    }

    TMV_HttpRequestContext context;
    TMV_HttpResponse* response = nullptr;
    const TMV_Result sent = m_client.SendRequest(*request, response, &context);
    // What happened to one request changes nothing for the next: the
    // subclass's hook acts on the result, the loop goes on.
    (void)ProcessResponse(sent, *request, context, TMV_Succeeded(sent) ? response : nullptr);
    delete response;
    delete request;
    ReleasePending(size);
  }
}

TMV_Result FRW_HttpClientSocketTask::AddRequest(TMV_HttpRequest* request) {
  if (request == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  const BodySize size = GetBodySize(*request);

  TMV_MutexLocker lock(m_pendingLock);
  if (m_pendingCount > 0) {
    if (m_maxRequests > 0 && m_pendingCount >= m_maxRequests) return TMV_ERROR_NOT_ENOUGH_SPACE;
    if (m_maxBodyBytes > 0) {
      if (!size.known || m_pendingUnsized > 0) return TMV_ERROR_NOT_ENOUGH_SPACE;
      if (m_pendingBytes > m_maxBodyBytes || size.bytes > m_maxBodyBytes - m_pendingBytes) {
        return TMV_ERROR_NOT_ENOUGH_SPACE;
      }
    }
  }
  // The queue is unbounded: a push never waits, and fails only while the
  // queue is being destroyed, which the owner does not do while adding.
  const TMV_Result result = m_requests.Push(request, 0);
  if (TMV_Failed(result)) return result;
  ++m_pendingCount;
  if (size.known) {
    m_pendingBytes += size.bytes;
  } else {
    ++m_pendingUnsized;
  }
  return TMV_SUCCESS;
}

TMV_Result FRW_HttpClientSocketTask::SetHttpClientConfig(const TMV_HttpClientConfig& config) {
  m_config = config;
  return ApplyClientConfig(m_config);
}

TMV_Result FRW_HttpClientSocketTask::ProcessResponse(TMV_Result result, const TMV_HttpRequest&,
                                                     const TMV_HttpRequestContext&,
                                                     TMV_HttpResponse* response) {
  if (TMV_Failed(result)) return result;
  if (response == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  TMV_HttpEntity* entity = response->GetEntity();
  if (entity == nullptr || !entity->HasInputStream()) return TMV_SUCCESS;
  return DrainBody(*entity);
}

TMV_Result FRW_HttpClientSocketTask::SetQueueBounds(uint32_t maxRequests, uint64_t maxBodyBytes) {
  TMV_MutexLocker lock(m_pendingLock);
  m_maxRequests = maxRequests;
  m_maxBodyBytes = maxBodyBytes;
  return TMV_SUCCESS;
}

uint32_t FRW_HttpClientSocketTask::GetPendingCount() {
  TMV_MutexLocker lock(m_pendingLock);
  return m_pendingCount;
}

uint64_t FRW_HttpClientSocketTask::GetPendingBytes() {
  TMV_MutexLocker lock(m_pendingLock);
  return m_pendingBytes;
}

TMV_Result FRW_HttpClientSocketTask::SetExchangeDeadline(int32_t deadlineMs) {
  if (deadlineMs < -1) return TMV_ERROR_INVALID_PARAMETERS;
  m_exchangeDeadlineMs = deadlineMs;
  return ApplyClientConfig(m_config);
}

FRW_HttpClientSocketTask::BodySize FRW_HttpClientSocketTask::GetBodySize(
    const TMV_HttpRequest& request) {
  const TMV_HttpEntity* entity = request.GetEntity();
  if (entity == nullptr || !entity->HasInputStream()) return BodySize{0, true};
  if (!entity->IsContentLengthKnown()) return BodySize{0, false};
  return BodySize{entity->GetContentLength(), true};
}

TMV_Result FRW_HttpClientSocketTask::ApplyClientConfig(const TMV_HttpClientConfig& config) {
  // The client holds the whole exchange to the deadline, so a peer that
  // trickles its answer cannot keep the subscriber's queue waiting; no
  // single wait may outlast it either.
  TMV_HttpClientConfig applied = config;
  applied.exchangeTimeoutMs = m_exchangeDeadlineMs;
  applied.connectionTimeoutMs = CapTimeout(applied.connectionTimeoutMs, m_exchangeDeadlineMs);
  applied.ioTimeoutMs = CapTimeout(applied.ioTimeoutMs, m_exchangeDeadlineMs);
  applied.nameResolutionTimeoutMs =
      CapTimeout(applied.nameResolutionTimeoutMs, m_exchangeDeadlineMs);
  return m_client.SetConfig(applied);
}

TMV_Result FRW_HttpClientSocketTask::DrainBody(TMV_HttpEntity& entity) {
  TMV_InputStreamReference body;
  TMV_Result result = entity.GetInputStream(body);
  if (TMV_Failed(result)) return TMV_SUCCESS;  // no body to read

  const uint64_t limit = FRW_HTTP_CLIENT_TASK_MAX_DRAIN_BYTES;
  const bool sized = entity.IsContentLengthKnown();
  TMV_NullOutputStream sink;
  if (sized && entity.GetContentLength() <= limit) {
    // Read whole: its end hands a kept-alive connection back to the pool.
    // A length of 0 copies to the end, which is at once.
    return TMV_StreamToStreamCopy(*body, sink, 0, entity.GetContentLength());
  }

  result = TMV_StreamToStreamCopy(*body, sink, 0, limit);
  // A body of unknown length (chunked or to the close) that ends within
  // the limit is the normal end, not a short body.
  if (result == TMV_ERROR_END_OF_STREAM && !sized) return TMV_SUCCESS;
  if (TMV_Failed(result)) return result;
  // The limit was reached and more may follow: letting go of the body's
  // last handles closes its connection instead of reading on.
  body.Release();
  // Forgetting the stream cannot fail.
  (void)entity.SetInputStream(TMV_InputStreamReference());
  return TMV_SUCCESS;
}

void FRW_HttpClientSocketTask::ReleasePending(const BodySize& size) {
  // The request is the one AddRequest counted, unchanged since: the task
  // owned it all along.
  TMV_MutexLocker lock(m_pendingLock);
  --m_pendingCount;
  if (size.known) {
    m_pendingBytes -= size.bytes;
  } else {
    --m_pendingUnsized;
  }
}
