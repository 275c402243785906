// The HTTP client task: sends queued HTTP requests one after another from a
// thread of its own and hands each outcome to ProcessResponse. Each event
// subscriber keeps one for its NOTIFY requests.
#pragma once

#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/http/TMV_HttpClient.h"
#include "runtime/system/TMV_Mutex.h"
#include "runtime/system/TMV_Queue.h"
#include "runtime/system/TMV_ThreadAnnotations.h"
#include "upnp/core/FRW_ThreadTask.h"

class TMV_HttpEntity;
class TMV_HttpRequest;
class TMV_HttpRequestContext;
class TMV_HttpResponse;

// The task's own client time-outs until SetHttpClientConfig replaces them.
constexpr int32_t FRW_HTTP_CLIENT_TASK_TIMEOUT_MS = 60000;
// How long an idle task waits for a request before it looks at its abort
// flag, and before a task that does not wait for requests ends.
constexpr int32_t FRW_HTTP_CLIENT_TASK_IDLE_POLL_MS = 100;
// How often an idle task has the connection pool drop expired connections.
constexpr int64_t FRW_HTTP_CLIENT_TASK_POOL_CLEANUP_SECONDS = 60;
// At most this much of a response body is read and thrown away. A longer
// body is not worth its bytes to keep one connection: the connection is
// closed instead, so an endless body cannot hold the task.
constexpr uint64_t FRW_HTTP_CLIENT_TASK_MAX_DRAIN_BYTES = 64 * 1024;
// No exchange (connect, request, response head and drained body) should
// outlast this; one slow peer must not hold every later request.
constexpr int32_t FRW_HTTP_CLIENT_TASK_DEFAULT_EXCHANGE_DEADLINE_MS = 30000;

// Ownership: a queued request belongs to the task from the AddRequest that
// took it until it has been sent, or the task goes; requests still queued
// when the task is destroyed are deleted unsent.
//
// Threads: AddRequest, the pending counts, SetQueueBounds and Stop/Kill from
// any thread; the configuration setters and GetHttpClient before Start (or
// from the task's own thread); DoRun and ProcessResponse on the task's
// thread.
class FRW_HttpClientSocketTask : public FRW_ThreadTask {
 public:
  // The client gets the stack's default User-Agent and 60 s connection, I/O
  // and name-resolution time-outs. The first request (may be null) is
  // queued and taken over. With waitForRequests the task keeps running with
  // an empty queue until it is aborted; without, it ends once its queue has
  // stayed empty for FRW_HTTP_CLIENT_TASK_IDLE_POLL_MS.
  explicit FRW_HttpClientSocketTask(TMV_HttpRequest* request = nullptr,
                                    bool waitForRequests = false);
  // Deletes the requests still queued. The task's thread must have ended
  // (Kill, or Stop(true) before deleting).
  ~FRW_HttpClientSocketTask() override;

  // Cancels the client, so a send in progress returns at once; the loop
  // then ends without sending anything more. Any thread; takes no lock a
  // starting task could hold.
  void DoAbort() override;
  // The request loop: pops each request in queue order, sends it, hands
  // the outcome to ProcessResponse and deletes request and response.
  void DoRun() override;

  // Queues the request without ever waiting. 0 when the task took it over.
  // TMV_ERROR_INVALID_PARAMETERS for null; TMV_ERROR_NOT_ENOUGH_SPACE when
  // a bound set with SetQueueBounds would be passed: the request is then
  // not taken and stays the caller's. A task with nothing pending takes any
  // one request, however large.
  virtual TMV_Result AddRequest(TMV_HttpRequest* request) TMV_EXCLUDES(m_pendingLock);
  // Replaces the client's whole configuration (time-outs, redirect limit,
  // User-Agent); the exchange deadline still applies over it. Always 0.
  virtual TMV_Result SetHttpClientConfig(const TMV_HttpClientConfig& config);
  // Called on the task's thread once per request with the send's result,
  // the request, the connection's addresses and the response (null when
  // the send failed); the loop ignores what it returns. This version
  // returns the send's failure, or drains the body into nothing so a
  // kept-alive connection goes back to the pool: at most
  // FRW_HTTP_CLIENT_TASK_MAX_DRAIN_BYTES, and a body that goes on past that
  // has its connection closed, with success. A body cut short, or a read
  // that fails, is that failure; a response without a body is 0. The
  // status code is not looked at. So 0 means the exchange completed.
  virtual TMV_Result ProcessResponse(TMV_Result result, const TMV_HttpRequest& request,
                                     const TMV_HttpRequestContext& context,
                                     TMV_HttpResponse* response);

  // Bounds on what is pending (queued, or being sent): at most maxRequests
  // requests and maxBodyBytes bytes of request bodies, 0 for no bound. A
  // body of unknown length counts as filling the byte bound. AddRequest
  // refuses what would pass them; requests already taken stay. Always 0.
  TMV_Result SetQueueBounds(uint32_t maxRequests, uint64_t maxBodyBytes)
      TMV_EXCLUDES(m_pendingLock);
  // Requests taken over and not yet done with, the one being sent included.
  uint32_t GetPendingCount() TMV_EXCLUDES(m_pendingLock);
  // The sum of their known body lengths.
  uint64_t GetPendingBytes() TMV_EXCLUDES(m_pendingLock);

  // The longest a whole exchange may take, in milliseconds; -1 for no
  // limit. Default FRW_HTTP_CLIENT_TASK_DEFAULT_EXCHANGE_DEADLINE_MS. It
  // becomes the client's whole-exchange time-out and caps each of its other
  // time-outs (connect, each read or write, name resolution), so neither a
  // silent nor a trickling peer holds a delivery longer.
  // TMV_ERROR_INVALID_PARAMETERS below -1.
  TMV_Result SetExchangeDeadline(int32_t deadlineMs);
  int32_t GetExchangeDeadline() const { return m_exchangeDeadlineMs; }

  // The task's client, for a different connector or proxy selector (tests,
  // seams). Not while the task runs.
  TMV_HttpClient& GetHttpClient() { return m_client; }

 private:
  // What one request counts toward the bounds.
  struct BodySize {
    uint64_t bytes;  // the known length, else 0
    bool known;
  };
  static BodySize GetBodySize(const TMV_HttpRequest& request);

  // Gives the client the configuration with the exchange deadline applied.
  // The one place the deadline reaches the client.
  TMV_Result ApplyClientConfig(const TMV_HttpClientConfig& config);
  // Reads the body into nothing, up to the drain limit; closes its
  // connection when the body goes on past it.
  static TMV_Result DrainBody(TMV_HttpEntity& entity);
  // A request is done with: it no longer counts toward the bounds.
  void ReleasePending(const BodySize& size) TMV_EXCLUDES(m_pendingLock);

  // Used by the task's thread for sending, and by DoAbort from any thread
  // (the client allows that).
  TMV_HttpClient m_client;
  // The configuration as given, before the deadline is applied to it.
  // Written before Start only.
  TMV_HttpClientConfig m_config;
  int32_t m_exchangeDeadlineMs;  // written before Start only
  const bool m_waitForRequests;
  // Unbounded and thread-safe on its own: the bounds are kept by the counts
  // below, so a push never waits. Owns the requests in it (see the class
  // comment).
  TMV_Queue<TMV_HttpRequest> m_requests;

  // Lock order: m_pendingLock before the queue's own lock (AddRequest
  // pushes while holding it, so a count never lags what the queue holds).
  // An event subscriber's NotifyPropertySet takes it under its service's
  // lock; the answer watch of an event delivery takes it alone.
  TMV_Mutex m_pendingLock;
  uint32_t m_maxRequests TMV_GUARDED_BY(m_pendingLock);   // 0 = no bound
  uint64_t m_maxBodyBytes TMV_GUARDED_BY(m_pendingLock);  // 0 = no bound
  uint32_t m_pendingCount TMV_GUARDED_BY(m_pendingLock);
  uint64_t m_pendingBytes TMV_GUARDED_BY(m_pendingLock);    // known lengths only
  uint32_t m_pendingUnsized TMV_GUARDED_BY(m_pendingLock);  // bodies of unknown length
};
