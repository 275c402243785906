// The search task: it sends an M-SEARCH and hands every answer that comes
// back to a listener, once or repeatedly. A control point's tool; the
// device side of this system starts none.
#pragma once

#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/http/TMV_HttpMessage.h"
#include "runtime/http/TMV_HttpRequestContext.h"
#include "runtime/net/TMV_Socket.h"
#include "runtime/system/TMV_TimeStamp.h"
#include "upnp/core/FRW_ThreadTask.h"

// What a search task hands each answer to.
class FRW_SsdpSearchResponseListener {
 public:
  virtual ~FRW_SsdpSearchResponseListener() = default;
  // One answer (a response whose body, if any, is not read) to the search
  // request, with the addresses it came by. Called on the search task's
  // thread. The result is not looked at.
  virtual TMV_Result ProcessSsdpSearchResponse(const TMV_HttpRequest& request,
                                               const TMV_HttpResponse& response,
                                               const TMV_HttpRequestContext& context) = 0;
};

// Threads: built on the starting thread; DoRun on its own; DoAbort from
// the stopping thread, which only cancels the socket.
class FRW_SsdpSearchTask : public FRW_ThreadTask {
 public:
  // Takes ownership of the socket and the request. The listener is not
  // owned and outlives the task. A frequency of 0 becomes 30 s; the search
  // repeats when the frequency given is at least 1 s. The socket's read
  // time-out becomes the frequency, its write time-out 10 s.
  FRW_SsdpSearchTask(TMV_UdpSocket* socket, TMV_HttpRequest* request,
                     FRW_SsdpSearchResponseListener* listener, TMV_TimeStamp frequency);
  ~FRW_SsdpSearchTask() override;

  // Cancels the socket: a blocked receive ends at once.
  void DoAbort() override;
  // Each cycle: resolves the request URL's host, sends the request twice
  // (one datagram each), then reads answers until the frequency has passed
  // since the sending, handing each to the listener; pauses 0.15 s after a
  // failed read other than a time-out. Repeats while asked to and not
  // aborted.
  void DoRun() override;

  // Hands one answer to the listener.
  virtual TMV_Result ProcessResponse(const TMV_HttpRequest& request,
                                     const TMV_HttpResponse& response,
                                     const TMV_HttpRequestContext& context);

 private:
  // Sends the request twice; the first failure.
  TMV_Result SendSearch();
  // Reads answers until the frequency has passed since the sending.
  void ReadResponses(TMV_TimeStamp sentAt);

  FRW_SsdpSearchResponseListener* const m_listener;  // not owned; see the constructor
  TMV_HttpRequest* const m_request;                  // owned
  TMV_TimeStamp m_frequency;                         // set by the constructor
  bool m_repeat;                                     // set by the constructor
  TMV_UdpSocket* const m_socket;  // owned; Cancel from any thread, else the task's thread
};
