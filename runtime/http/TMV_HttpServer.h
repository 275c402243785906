// The runtime's HTTP server: a listening socket with its port, and the
// table of request handlers by path. The device stack serves connections
// with tasks of its own and only uses the socket, the port and the table;
// the runtime's own serving (Loop) serves one connection at a time on the
// calling thread, each for as many kept-alive requests as its client sends.
//
// Threads: the handler table may be read and extended from any thread at
// once (a lookup sees a registration whole or not at all); Abort, Terminate,
// the time-outs, the server text and GetPort may be called from any thread.
// Binding (Bind, SetListenPort, SetConfig) and serving (WaitForNewClient,
// Loop, RespondToClient) belong to one thread at a time, and binding comes
// before serving.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/http/TMV_HttpServerConstants.h"
#include "runtime/net/TMV_IpAddress.h"
#include "runtime/net/TMV_Socket.h"
#include "runtime/streams/TMV_InputStream.h"
#include "runtime/streams/TMV_OutputStream.h"
#include "runtime/system/TMV_Mutex.h"
#include "runtime/text/TMV_List.h"
#include "runtime/text/TMV_String.h"

class TMV_HttpRequest;
class TMV_HttpRequestContext;
class TMV_HttpRequestHandler;
class TMV_HttpResponder;
class TMV_HttpResponse;

// Time-outs in milliseconds, -1 without limit.
struct TMV_HttpServerConfig {
  // Waiting for a client.
  int32_t connectionTimeoutMs = TMV_HTTP_SERVER_DEFAULT_CONNECTION_TIMEOUT_MS;
  // Each read and write of a connection.
  int32_t ioTimeoutMs = TMV_HTTP_SERVER_DEFAULT_IO_TIMEOUT_MS;
  // Waiting for the next request on a kept-alive connection.
  int32_t keepAliveTimeoutMs = TMV_HTTP_SERVER_DEFAULT_KEEP_ALIVE_TIMEOUT_MS;
  // Reading one whole request, head and body, when Loop serves it.
  int32_t requestTimeoutMs = TMV_HTTP_SERVER_DEFAULT_REQUEST_TIMEOUT_MS;
  TMV_IpAddress listenAddress;  // 0.0.0.0
  uint16_t listenPort = 0;      // 0: any free port
  bool reuseAddress = true;
};

class TMV_HttpServer {
 public:
  // A listening socket made with the socket flags (TMV_SOCKET_FLAG_*), on
  // the IPv4 any-address or of the listen address's family. Nothing is bound
  // yet.
  explicit TMV_HttpServer(uint16_t listenPort = 0, int32_t socketFlags = 0);
  TMV_HttpServer(const TMV_IpAddress& listenAddress, uint16_t listenPort, int32_t socketFlags = 0);
  // Deletes the handlers it owns. Nothing may be serving any more.
  virtual ~TMV_HttpServer();

  TMV_HttpServer(const TMV_HttpServer&) = delete;
  TMV_HttpServer& operator=(const TMV_HttpServer&) = delete;

  // Appends an entry: the handler answers the path (exactly, letter case
  // significant) and, with includeChildren, every path that begins with it.
  // With transferOwnership the server deletes the handler; otherwise the
  // caller keeps it alive as long as the server. Always 0 (null handler or
  // path: TMV_ERROR_INVALID_PARAMETERS).
  virtual TMV_Result AddRequestHandler(TMV_HttpRequestHandler* handler, const char* path,
                                       bool includeChildren = false,
                                       bool transferOwnership = false);
  // The handler of the first entry, in registration order, that answers the
  // request's percent-decoded path; null when none does.
  virtual TMV_HttpRequestHandler* FindRequestHandler(const TMV_HttpRequest& request);
  // Every handler that answers the path: exact entries first (a later one
  // before an earlier one), then those answering it as a child, in
  // registration order.
  virtual TMV_List<TMV_HttpRequestHandler*> FindRequestHandlers(const TMV_HttpRequest& request);

  // One exchange on a connection, with a responder made for it over the
  // two streams, the output through a buffer so that the response leaves in
  // one write: see the responder form. The connection is not kept.
  virtual TMV_Result RespondToClient(const TMV_InputStreamReference& input,
                                     const TMV_OutputStreamReference& output,
                                     const TMV_HttpRequestContext& context);
  // One exchange with the responder of a connection: reads a request and
  // answers it. Without a handler for its path: 404. Otherwise a 200
  // response of protocol "HTTP/1.0" with an empty entity goes to the
  // handler's SetupResponse; its failures become 404
  // (TMV_ERROR_NO_SUCH_ITEM), 403 (TMV_ERROR_PERMISSION_DENIED) or 500
  // (others; TMV_ERROR_TERMINATED is sent as a success), each an error page
  // sent without the handler, whose Completed hears the failure at once. A
  // body over the limit is answered with 413, a head refused as
  // TMV_ERROR_HTTP_INVALID_HEAD with 400. "Server" is added unless
  // present; the head goes out, then, unless the method is "HEAD", the body
  // (through the handler's SendResponseBody), and the output is flushed;
  // the handler's Completed hears the sending failure or its own result.
  // keepAlive (may be null) tells whether the connection may carry another
  // request: the request, the response and the exchange all allowed it.
  // A deadline armed on the responder's connection bounds the reading of the
  // request and is then cleared: the answer takes as long as its body needs.
  // Returns 0 when a response went out whole; the read failure when no
  // response was sent; the sending failure otherwise.
  TMV_Result RespondToClient(TMV_HttpResponder& responder, const TMV_HttpRequestContext& context,
                             bool* keepAlive);

  // Binds (when not bound), waits for a client for the connection time-out
  // and accepts it with the socket flags; its streams, with the I/O
  // time-out for reads and writes and no-delay set (every write leaves at
  // once, so write each message whole through a TMV_BufferedOutputStream),
  // and its addresses are handed out.
  // TMV_ERROR_TIMEOUT when no client came, TMV_ERROR_CANCELLED after Abort,
  // TMV_ERROR_INTERNAL when an accept yields no socket; other accept
  // failures as they came.
  TMV_Result WaitForNewClient(TMV_InputStreamReference& input, TMV_OutputStreamReference& output,
                              TMV_HttpRequestContext& context, int32_t socketFlags = 0);

  // Serves clients on the calling thread, one connection at a time, until
  // Terminate or Abort: each connection for as long as its requests keep it
  // alive, the next one starts within the keep-alive time-out and each
  // arrives whole within the request time-out (counted from the accept for
  // the first request, from its first byte for a later one; a late request
  // closes the connection without answer). Accepted sockets are cancellable
  // when asked. A bind failure is returned at once; after an accept failure
  // other than a time-out the loop pauses
  // TMV_HTTP_SERVER_ACCEPT_RETRY_DELAY_MS. 0 after Terminate,
  // TMV_ERROR_CANCELLED after Abort.
  TMV_Result Loop(bool cancellable = true);

  // Binds the listening socket to the listen address and port and listens
  // (backlog TMV_HTTP_SERVER_LISTEN_BACKLOG): 0 at once when bound; else the
  // bind's failure, leaving the server unbound so that another port may be
  // tried; on success the bound port is recorded (also when listening then
  // fails with TMV_ERROR_LISTEN_FAILED; the first accept listens again).
  TMV_Result Bind();
  // Stores port and reuse flag, then Bind.
  TMV_Result SetListenPort(uint16_t port, bool reuseAddress = true);
  // Stores the whole configuration, then Bind. A listen address of the
  // other family makes a new listening socket (with the same flags) while
  // unbound.
  TMV_Result SetConfig(const TMV_HttpServerConfig& config);
  TMV_HttpServerConfig GetConfig() const;
  TMV_Result SetTimeouts(int32_t connectionTimeoutMs, int32_t ioTimeoutMs);
  TMV_Result SetKeepAliveTimeout(int32_t keepAliveTimeoutMs);
  TMV_Result SetRequestTimeout(int32_t requestTimeoutMs);
  // Sent as "Server" by RespondToClient unless a response has one; empty
  // sends none.
  TMV_Result SetServerHeader(const char* text);

  // The bound port; 0 while unbound.
  uint16_t GetPort() const { return m_boundPort.load(); }

  // Cancels the listening socket (with shutdown) and the connection being
  // served: blocked and later accepts fail with TMV_ERROR_CANCELLED, and
  // Loop returns. The server cannot accept again. Any thread.
  TMV_Result Abort();
  // Makes Loop return once the present accept or connection is done. Any
  // thread.
  TMV_Result Terminate();

  // For a server that serves with tasks of its own (it must not use Loop
  // then).
  TMV_TcpServerSocket& GetListeningSocket() { return m_socket; }

 private:
  struct HandlerEntry {
    TMV_HttpRequestHandler* handler;
    TMV_String path;
    bool includeChildren;
    bool owned;
  };

  // Accepts one client, with the I/O time-out and no-delay set on it.
  TMV_Result AcceptClient(TMV_Socket*& client, TMV_HttpRequestContext& context, int32_t flags);
  // Serves the client's requests, then deletes it.
  void ServeClient(TMV_Socket* client, const TMV_HttpRequestContext& context);

  TMV_TcpServerSocket m_socket;
  const int32_t m_socketFlags;
  std::atomic<uint16_t> m_boundPort{0};
  std::atomic<bool> m_running{true};
  std::atomic<bool> m_aborted{false};
  // Guards the configuration, the handler table, the server text and the
  // connection being served; never held while calling a handler or doing
  // I/O.
  mutable TMV_Mutex m_lock;
  TMV_HttpServerConfig m_config;      // guarded by m_lock
  TMV_List<HandlerEntry> m_handlers;  // guarded by m_lock; entries only appended
  TMV_String m_serverText;            // guarded by m_lock
  TMV_Socket* m_client = nullptr;     // guarded by m_lock; owned by Loop's thread
};
