// The HTTP server of a device: it owns the listening socket (through its
// runtime base), chooses and binds the port, owns the task manager that
// runs the accept task and every connection task, and is itself the
// request handler those tasks call: it finds the handler registered for
// the request's path and adds the date and language headers to every
// answer a handler made.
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
#include "upnp/http/FRW_HttpExchangeHandler.h"
#include "upnp/http/FRW_HttpListenTask.h"

class FRW_HttpRequestContext;

// The random ports a server falls back to: 1024 + (r mod 1024), so
// 1024..2047, tried this many times before a start gives up.
constexpr uint16_t FRW_HTTP_RANDOM_PORT_BASE = 1024;
constexpr uint32_t FRW_HTTP_RANDOM_PORT_SPAN = 1024;
constexpr int FRW_HTTP_RANDOM_PORT_TRIES = 100;

// Threads: constructed, configured, started and stopped by one thread (the
// device's start and stop on the controller's thread); SetupResponse and
// ResponseWritten on every connection task's thread at once (they keep no
// state between calls); handler registration from any thread (the runtime
// base guards its table).
class FRW_HttpServer : public FRW_HttpExchangeHandler, public TMV_HttpServer {
 public:
  // A cancellable listening socket of the address's family (an IPv6 one
  // serves IPv4 peers too), not bound yet. The task manager holds at most
  // maxClients tasks, the accept task included. reuseAddress is given to
  // every bind: a port whose earlier connections linger in TIME_WAIT can
  // then be bound again at once, while the system still never lets two
  // live listeners share a port.
  FRW_HttpServer(const TMV_IpAddress& listenAddress, uint16_t port, bool allowRandomPort,
                 int32_t maxClients, bool reuseAddress);
  // Stops a running server, then lets the task manager go; the base
  // deletes the handlers it owns and the socket.
  ~FRW_HttpServer() override;

  // Binds the port asked for, unless it is 0; for port 0, or when that
  // bind fails and random ports are allowed, up to
  // FRW_HTTP_RANDOM_PORT_TRIES random ports in 1024..2047. Then listens
  // with a backlog of the task limit when above 20, and starts the accept
  // task. Failures: TMV_ERROR_INVALID_STATE when running or stopped; the
  // bind's failure without random ports; TMV_FAILURE after the last random
  // port; the accept task's start failure (the port stays bound). A failed
  // start may be tried again.
  virtual TMV_Result Start();
  // Stops every task (accept and connections: their sockets are cancelled)
  // and waits until they have ended; the server cannot start again.
  // TMV_ERROR_INVALID_STATE unless running.
  virtual TMV_Result Stop();
  // The port asked for; after a successful start the port bound.
  virtual uint16_t GetPort() const { return m_port; }

  // Hands the request to the first handler registered for its path
  // (TMV_ERROR_NO_SUCH_ITEM, the 404 page, when none). Whatever that
  // handler returns, "Date" is then set and, when the request has
  // "Accept-Language", "Content-Language: en", both replacing, so they
  // follow the handler's own headers. The handler's result.
  TMV_Result SetupResponse(TMV_HttpRequest& request, const TMV_HttpRequestContext& context,
                           TMV_HttpResponse& response) override;
  // Tells the first handler registered for the request's path, when it
  // hears written responses.
  void ResponseWritten(const TMV_HttpRequest& request, const TMV_HttpRequestContext& context,
                       const TMV_HttpResponse& response, TMV_Result written) override;

  // The media type a file of this path is served with to the client that
  // sent the context's request: the client's type for the text after the
  // path's last "." (FRW_HttpTools::MediaTypeForPath), and
  // "application/octet-stream" without a ".". No context: an unknown
  // client. Never null; a static text. Any thread.
  static const char* GetMimeType(const char* path, const FRW_HttpRequestContext* context);

  // The accept task's limits (and through it each connection's) for the
  // next Start; before it only. The defaults are the system's.
  void SetListenConfig(const FRW_HttpListenConfig& config) { m_listenConfig = config; }
  bool IsRunning() const { return m_running; }

 private:
  // Binds the listening socket to the port with the reuse flag; the
  // bind's result.
  TMV_Result BindPort(uint16_t port);
  // The handler registered first for the request's path, or null.
  TMV_HttpRequestHandler* FindHandler(const TMV_HttpRequest& request);

  // Made by the constructor; the handle is let go by the destructor only.
  TMV_Reference<FRW_TaskManager> m_taskManager;  // thread-safe handle
  const TMV_IpAddress m_listenAddress;
  // The owning thread's (see the class comment): written by Start, read by
  // the owner and, once running, by nobody else.
  uint16_t m_port;
  const bool m_allowRandomPort;
  const bool m_reuseAddress;
  const int32_t m_maxClients;
  bool m_running = false;               // the owning thread's
  bool m_stopped = false;               // the owning thread's
  FRW_HttpListenConfig m_listenConfig;  // the owning thread's; read by Start
};
