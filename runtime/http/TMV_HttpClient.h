// The HTTP/1.1 client: sends one request and returns the parsed response,
// whose body streams straight from the connection. Connections come from a
// connector (by default the plain TCP connector with its process-wide pool of
// kept-alive connections); requests may go through a proxy chosen per URL;
// GET and HEAD follow redirects; a request in progress can be aborted from
// another thread.
//
// Threads: a client is used by one thread at a time, except Abort, which any
// thread may call while the client lives.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/http/TMV_HttpConstants.h"
#include "runtime/net/TMV_DeadlineStream.h"
#include "runtime/streams/TMV_InputStream.h"
#include "runtime/streams/TMV_OutputStream.h"
#include "runtime/system/TMV_Deadline.h"
#include "runtime/system/TMV_Mutex.h"
#include "runtime/text/TMV_String.h"

class TMV_HttpProxyAddress;
class TMV_HttpProxySelector;
class TMV_HttpRequest;
class TMV_HttpRequestContext;
class TMV_HttpResponse;
class TMV_HttpUrl;
class TMV_Socket;
struct TMV_SocketInfo;

// What a client needs to know besides the request. Time-outs are
// milliseconds, -1 without limit.
struct TMV_HttpClientConfig {
  int32_t connectionTimeoutMs = TMV_HTTP_CLIENT_DEFAULT_CONNECTION_TIMEOUT_MS;
  // Read and write time-out of the connection's socket.
  int32_t ioTimeoutMs = TMV_HTTP_CLIENT_DEFAULT_IO_TIMEOUT_MS;
  int32_t nameResolutionTimeoutMs = TMV_HTTP_CLIENT_DEFAULT_NAME_RESOLUTION_TIMEOUT_MS;
  // Redirects followed for one GET or HEAD; 0 follows none.
  int32_t redirectLimit = TMV_HTTP_CLIENT_DEFAULT_REDIRECT_LIMIT;
  // Sent as "User-Agent" unless the request has one; empty sends none.
  TMV_String userAgent = TMV_HTTP_CLIENT_DEFAULT_USER_AGENT;
  // The whole of one SendRequest, from the name lookup to the last byte of
  // the response body, redirects included, ends within this long: a peer
  // that trickles its answer or sends a body without end fails it with
  // TMV_ERROR_TIMEOUT, however steadily its bytes come. The other time-outs
  // still bound each wait. 60 s by default, so that no caller is held for
  // ever unless it asks for that (-1).
  int32_t exchangeTimeoutMs = TMV_HTTP_CLIENT_DEFAULT_EXCHANGE_TIMEOUT_MS;
};

class TMV_HttpClient {
 public:
  // One connection an exchange runs on. It belongs to one owner at a time:
  // the connector hands it to the client, the client to the response's body
  // stream, and whoever holds it last either recycles it (after a clean
  // exchange with keep-alive) or deletes it (which closes it).
  // Threads: its owner's, except Abort, which any thread may call while the
  // connection lives.
  class Connection {
   public:
    virtual ~Connection() = default;
    virtual TMV_InputStreamReference GetInputStream() = 0;
    virtual TMV_OutputStreamReference GetOutputStream() = 0;
    // The local and remote addresses of the connection.
    virtual TMV_Result GetInfo(TMV_SocketInfo& info) = 0;
    // Whether the connection may be kept for another exchange.
    virtual bool SupportsPersistence() = 0;
    // Whether it was taken from the pool rather than newly opened.
    virtual bool IsRecycled() = 0;
    // Hands the connection back for reuse. The caller gives the object up:
    // it may be pooled or deleted at once.
    virtual TMV_Result Recycle() = 0;
    // Makes every blocked and later read, write or connect on it fail at
    // once.
    virtual TMV_Result Abort() = 0;
    // The socket under the connection, which stays the connection's; null
    // when it has none to show. Through it the exchange's deadline bounds
    // each wait; without it the deadline is checked between calls only.
    virtual TMV_Socket* GetSocket() const { return nullptr; }
  };

  // Opens connections for a client.
  class Connector {
   public:
    virtual ~Connector() = default;
    // A connection to the proxy when one is given, else to the URL's host
    // and port; with reuse, a kept-alive connection may be handed out. The
    // connection is tracked for the client (TrackConnection) so that an
    // abort reaches it, and is owned by the caller.
    virtual TMV_Result Connect(const TMV_HttpUrl& url, TMV_HttpClient& client,
                               const TMV_HttpProxyAddress* proxy, bool reuse,
                               Connection*& connection) = 0;
  };

  // The default configuration and the process's default proxy selector
  // (TMV_HttpProxySelector::GetDefault, not owned). Without a connector, a
  // TMV_HttpTlsConnector that the client owns.
  explicit TMV_HttpClient(Connector* connector = nullptr, bool takeOwnership = false);
  // Deletes the selector and the connector when owned.
  virtual ~TMV_HttpClient();

  TMV_HttpClient(const TMV_HttpClient&) = delete;
  TMV_HttpClient& operator=(const TMV_HttpClient&) = delete;

  TMV_Result SetConfig(const TMV_HttpClientConfig& config);
  const TMV_HttpClientConfig& GetConfig() const { return m_config; }
  TMV_Result SetTimeouts(int32_t connectionTimeoutMs, int32_t ioTimeoutMs,
                         int32_t nameResolutionTimeoutMs);
  TMV_Result SetUserAgent(const char* userAgent);

  // Replace the proxy selector or the connector, deleting an owned one.
  // SetProxy makes an owned fixed selector; the other two take the caller's
  // object, which must outlive the client, without owning it.
  TMV_Result SetProxy(const char* httpHost, uint16_t httpPort, const char* httpsHost,
                      uint16_t httpsPort);
  TMV_Result SetProxySelector(TMV_HttpProxySelector* selector);
  TMV_Result SetConnector(Connector* connector);

  // Has the answer of every exchange watched, from the time its request is
  // out (TMV_DeadlineStream::WatchAnswer): an answer that has not begun is
  // given up answerWaitMs after that once the watch says it is due, or at a
  // time-out; the send then fails with TMV_ERROR_TIMEOUT. The watch is not
  // owned and outlives the client's requests; null (the default) for none.
  // Not while a request is in progress.
  void SetAnswerWatch(TMV_DeadlineStream::AnswerWatch* watch, int32_t answerWaitMs);

  // Sends the request and reads the response head. The request is changed
  // on the way (headers added, its URL by redirects). On success the
  // response is new and the caller's; its entity, when it has one, streams
  // the body from the connection, which goes back to the pool once the body
  // has been read to its end. On failure the response is null. The context,
  // when given, receives the addresses of the connection used.
  // TMV_ERROR_CANCELLED when the client is aborted (before or during the
  // call); TMV_ERROR_TIMEOUT when a wait, or the whole exchange (see
  // exchangeTimeoutMs), ran out; TMV_ERROR_HTTP_BODY_NOT_ALLOWED for a GET
  // with an entity;
  // TMV_ERROR_HTTP_TOO_MANY_REDIRECTS past the redirect limit; failures of
  // the connector, of writing and of reading otherwise.
  TMV_Result SendRequest(TMV_HttpRequest& request, TMV_HttpResponse*& response,
                         TMV_HttpRequestContext* context = nullptr);

  // Reads and drops the response's body, at most maxBytes of it (and one
  // more, to see whether it ends there), for a caller that does not want
  // it: a body that ends within them frees its connection for the next
  // exchange; a longer one (an announced length past maxBytes is not read
  // at all), or one whose reading fails, is not waited for: its connection
  // is closed. The entity loses its stream either way. 0 when the body was
  // read to its end (or there is none); TMV_ERROR_OUT_OF_RANGE when it was
  // cut; a read's failure as it came (TMV_ERROR_TIMEOUT at the exchange's
  // deadline).
  static TMV_Result DiscardBody(TMV_HttpResponse& response, uint32_t maxBytes);

  // One exchange without redirects. A request that fails on a connection
  // taken from the pool before any byte of a response has arrived (the peer
  // had closed or reset it) is sent again on another connection, its body
  // rewound; never after a time-out, and never when the connection was new.
  // TMV_ERROR_HTTP_CANNOT_RESEND_BODY when the body cannot be rewound,
  // TMV_ERROR_HTTP_EXCHANGE_FAILED when the attempts run out.
  TMV_Result SendRequestOnce(TMV_HttpRequest& request, TMV_HttpResponse*& response,
                             TMV_HttpRequestContext* context);

  // The sending half of an exchange: completes the request's headers
  // ("Connection: close" without keep-alive, "Host", the entity's headers),
  // writes the head in one write (the absolute URL as target through a
  // proxy), then the body (chunked when its transfer encoding says so), and
  // flushes.
  static TMV_Result WriteRequest(TMV_OutputStream& out, TMV_HttpRequest& request, bool keepAlive,
                                 bool throughProxy);

  // The receiving half: parses the response head, skipping interim (1xx)
  // responses, and gives the response a body stream over the input unless
  // the response has no body (HEAD, 204, 304). The connection (may be null)
  // is taken from the caller when it moves on: into the body stream, or back
  // to the pool when there is no body and the connection stays alive; what
  // stays with the caller is the caller's to delete. A body with neither a
  // length nor chunked coding runs to the close of the connection, which is
  // then not kept.
  static TMV_Result ReadResponse(const TMV_InputStreamReference& input, bool keepAlive,
                                 bool expectBody, TMV_HttpResponse*& response,
                                 Connection*& connection);

  // Tracks the connection for this client in the pool, so that Abort
  // reaches it. TMV_ERROR_CANCELLED when the client is aborted.
  TMV_Result TrackConnection(Connection* connection);

  // The deadline of the exchange under way, set by SendRequest and
  // SendRequestOnce (never without an exchange time-out): a connector bounds
  // its name lookup and connect by it.
  const TMV_Deadline& GetExchangeDeadline() const { return m_exchangeDeadline; }

  // Marks the client aborted and aborts every connection tracked for it, so
  // that a request blocked in connect, write or read on another thread
  // returns at once. Does not wait for that request. Any thread.
  TMV_Result Abort();
  bool IsAborted() const { return m_aborted.load(); }
  // Makes an aborted client usable again; only its owner calls it, never
  // while a request is in progress.
  void ClearAbort();

 private:
  // SendRequestOnce within the exchange's deadline.
  TMV_Result SendOnce(TMV_HttpRequest& request, TMV_HttpResponse*& response,
                      TMV_HttpRequestContext* context, const TMV_Deadline& deadline);
  // ReadResponse, also telling whether any byte of a response arrived.
  static TMV_Result ReadResponse(const TMV_InputStreamReference& input, bool keepAlive,
                                 bool expectBody, TMV_HttpResponse*& response,
                                 Connection*& connection, bool& anyByte);
  // The URL a redirect leads to, written into the request.
  static TMV_Result FollowLocation(TMV_HttpRequest& request, const char* location);

  TMV_HttpClientConfig m_config;
  TMV_Deadline m_exchangeDeadline;  // of the exchange under way; the requesting thread's
  TMV_HttpProxySelector* m_proxySelector = nullptr;  // may be null
  bool m_proxySelectorOwned = false;
  Connector* m_connector = nullptr;
  bool m_connectorOwned = false;
  TMV_DeadlineStream::AnswerWatch* m_answerWatch = nullptr;  // not owned; may be null
  int32_t m_answerWaitMs = -1;
  // Lock order: this mutex before the connection manager's lock.
  TMV_Mutex m_mutex;
  std::atomic<bool> m_aborted{false};  // written under m_mutex; read anywhere
};
