// The HTTP server of a device: it owns the listening socket (through its
// runtime base), chooses and binds the port, owns the task manager that
// runs the accept task and every connection task, and is itself the
// request handler those tasks call: it finds the handler registered for
// the request's path and adds the date and language headers to every
// answer.
//
// This is the start of the class, with what a device's start and stop
// use; the serving of files and streams is not part of it.
#pragma once

#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/http/TMV_HttpMessage.h"
#include "runtime/http/TMV_HttpRequestContext.h"
#include "runtime/http/TMV_HttpRequestHandler.h"
#include "runtime/http/TMV_HttpServer.h"
#include "runtime/net/TMV_IpAddress.h"
#include "runtime/text/TMV_Reference.h"
#include "upnp/core/FRW_TaskManager.h"
#include "upnp/http/FRW_HttpListenTask.h"

// Threads: constructed, configured, started and stopped by the device's
// start and stop on the controller's thread; SetupResponse on every
// connection task's thread at once (it keeps no state between calls);
// handler registration from any thread (the runtime base guards its
// table).
class FRW_HttpServer : public TMV_HttpRequestHandler, public TMV_HttpServer {
 public:
  // A cancellable listening socket of the address's family (an IPv6 one
  // serves IPv4 peers too), not bound yet. The task manager holds at most
  // maxClients tasks, the accept task included. reuseAddress is given to
  // every bind: a port whose earlier connections linger in TIME_WAIT can
  // then be bound again at once (the system still never shares a port with
  // a live listener).
  FRW_HttpServer(const TMV_IpAddress& listenAddress, uint16_t port, bool allowRandomPort,
                 int32_t maxClients, bool reuseAddress);
  // Stops a running server, then lets the task manager go; the base
  // deletes the handlers it owns and the socket.
  ~FRW_HttpServer() override;

  // Binds (the port asked for, unless 0; then, when allowed or for port 0,
  // up to 100 random ports in 1024..2047), listens with a backlog of the
  // task limit when above 20, and starts the accept task. The bind's
  // failure without random ports, TMV_FAILURE after 100 random ones,
  // TMV_ERROR_INVALID_STATE when running or stopped, or the task's start
  // failure.
  virtual TMV_Result Start();
  // Stops every task (accept and connections) and waits for them; the
  // server cannot start again. TMV_ERROR_INVALID_STATE unless running.
  virtual TMV_Result Stop();
  // The port asked for; after a successful start the port bound.
  virtual uint16_t GetPort() const { return m_port; }

  // Hands the request to the first handler registered for its path
  // (TMV_ERROR_NO_SUCH_ITEM when none), then sets "Date" and, when the
  // request has "Accept-Language", "Content-Language: en". The handler's
  // result.
  TMV_Result SetupResponse(TMV_HttpRequest& request, const TMV_HttpRequestContext& context,
                           TMV_HttpResponse& response) override;

  // The accept task's limits for the next Start; before it only.
  void SetListenConfig(const FRW_HttpListenConfig& config) { m_listenConfig = config; }

 private:
  // Binds the listening socket to the port; the bind's result.
  TMV_Result BindPort(uint16_t port);

  // Written by the constructor, Start and Stop, all on the thread that
  // owns the server.
  TMV_Reference<FRW_TaskManager> m_taskManager;  // thread-safe handle
  const TMV_IpAddress m_listenAddress;
  uint16_t m_port;
  const bool m_allowRandomPort;
  const bool m_reuseAddress;
  const int32_t m_maxClients;
  bool m_running = false;
  bool m_stopped = false;
  FRW_HttpListenConfig m_listenConfig;
};
