#include "runtime/http/TMV_HttpClient.h"

#include "runtime/http/TMV_HttpChunkedStreams.h"
#include "runtime/http/TMV_HttpConnectionManager.h"
#include "runtime/http/TMV_HttpEntityBodyInputStream.h"
#include "runtime/http/TMV_HttpFraming.h"
#include "runtime/http/TMV_HttpMessage.h"
#include "runtime/http/TMV_HttpProxySelector.h"
#include "runtime/http/TMV_HttpRequestContext.h"
#include "runtime/http/TMV_HttpTlsConnector.h"
#include "runtime/net/TMV_DeadlineStream.h"
#include "runtime/net/TMV_Socket.h"
#include "runtime/streams/TMV_BufferedInputStream.h"
#include "runtime/streams/TMV_BufferedOutputStream.h"
#include "runtime/streams/TMV_StreamToStreamCopy.h"

namespace {

// A failure that shows a pooled connection had gone stale before the request
// reached the peer: it was closed or reset. A time-out is no such proof: the
// peer may be working on the request, and sending it again could run it
// twice.
bool IsStaleConnectionFailure(TMV_Result result) {
  return result == TMV_ERROR_END_OF_STREAM || result == TMV_ERROR_CONNECTION_RESET ||
         result == TMV_ERROR_CONNECTION_ABORTED || result == TMV_ERROR_NOT_CONNECTED;
}

bool IsRedirectStatus(int32_t status) {
  return status == TMV_HTTP_STATUS_MOVED_PERMANENTLY || status == TMV_HTTP_STATUS_FOUND ||
         status == TMV_HTTP_STATUS_SEE_OTHER || status == TMV_HTTP_STATUS_TEMPORARY_REDIRECT;
}

uint16_t DefaultPort(const TMV_Url& url) {
  switch (url.GetSchemeId()) {
    case TMV_Uri::SCHEME_ID_HTTP:
      return TMV_HTTP_DEFAULT_PORT;
    case TMV_Uri::SCHEME_ID_HTTPS:
      return TMV_HTTPS_DEFAULT_PORT;
    default:
      return 0;
  }
}

// The "Host" value for a URL: an IPv6 literal in brackets without its zone
// (a zone means something only on the sending host), and the port unless it
// is the scheme's default. A value that cannot be built whole is a failure:
// a Host without its port would name another server.
TMV_Result HostHeaderValue(const TMV_Url& url, TMV_String& value) {
  if (url.IsHostIpv6()) {
    TMV_String host = url.GetHost();
    int32_t zone = host.Find('%');
    if (zone >= 0) host.EraseRange(static_cast<size_t>(zone), SIZE_MAX);
    value = "[" + host + "]";
  } else {
    value = url.GetHost();
  }
  if (url.GetPort() == DefaultPort(url)) return TMV_SUCCESS;
  TMV_Result result = value.Append(':');
  if (TMV_Succeeded(result)) result = value.Append(TMV_String::FromUnsignedInteger(url.GetPort()));
  return result;
}

// Rewinds the request's body for another attempt.
TMV_Result RewindBody(TMV_HttpRequest& request) {
  TMV_HttpEntity* entity = request.GetEntity();
  TMV_InputStreamReference body;
  if (entity == nullptr || TMV_Failed(entity->GetInputStream(body))) return TMV_SUCCESS;
  return body->Seek(0);
}

}  // namespace

TMV_HttpClient::TMV_HttpClient(Connector* connector, bool takeOwnership) {
  m_proxySelector = TMV_HttpProxySelector::GetDefault();
  m_proxySelectorOwned = false;
  if (connector != nullptr) {
    m_connector = connector;
    m_connectorOwned = takeOwnership;
  } else {
    m_connector = new TMV_HttpTlsConnector();
    m_connectorOwned = true;
  }
}

TMV_HttpClient::~TMV_HttpClient() {
  // Connections still tracked for this client (a response body nobody has
  // read yet) must not be reached by an abort of a later client that gets
  // this address.
  TMV_HttpConnectionManager* manager = TMV_HttpConnectionManager::PeekInstance();
  if (manager != nullptr) manager->ForgetClient(this);
  if (m_proxySelectorOwned) delete m_proxySelector;
  if (m_connectorOwned) delete m_connector;
}

TMV_Result TMV_HttpClient::SetConfig(const TMV_HttpClientConfig& config) {
  m_config = config;
  return TMV_SUCCESS;
}

TMV_Result TMV_HttpClient::SetTimeouts(int32_t connectionTimeoutMs, int32_t ioTimeoutMs,
                                       int32_t nameResolutionTimeoutMs) {
  m_config.connectionTimeoutMs = connectionTimeoutMs;
  m_config.ioTimeoutMs = ioTimeoutMs;
  m_config.nameResolutionTimeoutMs = nameResolutionTimeoutMs;
  return TMV_SUCCESS;
}

TMV_Result TMV_HttpClient::SetUserAgent(const char* userAgent) {
  return m_config.userAgent.Assign(userAgent);
}

TMV_Result TMV_HttpClient::SetProxy(const char* httpHost, uint16_t httpPort, const char* httpsHost,
                                    uint16_t httpsPort) {
  TMV_HttpProxySelector* selector =
      new TMV_HttpStaticProxySelector(httpHost, httpPort, httpsHost, httpsPort);
  if (m_proxySelectorOwned) delete m_proxySelector;
  m_proxySelector = selector;
  m_proxySelectorOwned = true;
  return TMV_SUCCESS;
}

TMV_Result TMV_HttpClient::SetProxySelector(TMV_HttpProxySelector* selector) {
  if (m_proxySelectorOwned && selector != m_proxySelector) delete m_proxySelector;
  m_proxySelector = selector;
  m_proxySelectorOwned = false;
  return TMV_SUCCESS;
}

TMV_Result TMV_HttpClient::SetConnector(Connector* connector) {
  if (connector == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  if (m_connectorOwned && connector != m_connector) delete m_connector;
  m_connector = connector;
  m_connectorOwned = false;
  return TMV_SUCCESS;
}

void TMV_HttpClient::SetAnswerWatch(TMV_DeadlineStream::AnswerWatch* watch, int32_t answerWaitMs) {
  m_answerWatch = watch;
  m_answerWaitMs = answerWaitMs;
}

TMV_Result TMV_HttpClient::TrackConnection(Connection* connection) {
  TMV_MutexLocker lock(m_mutex);
  if (m_aborted.load()) return TMV_ERROR_CANCELLED;
  return TMV_HttpConnectionManager::GetInstance()->Track(this, connection);
}

TMV_Result TMV_HttpClient::Abort() {
  TMV_MutexLocker lock(m_mutex);
  m_aborted.store(true);
  return TMV_HttpConnectionManager::GetInstance()->AbortConnections(this);
}

void TMV_HttpClient::ClearAbort() {
  TMV_MutexLocker lock(m_mutex);
  m_aborted.store(false);
}

// ---- Sending ----

TMV_Result TMV_HttpClient::SendRequest(TMV_HttpRequest& request, TMV_HttpResponse*& response,
                                       TMV_HttpRequestContext* context) {
  response = nullptr;
  // An abort that came before the request is honoured, not wiped out: the
  // thread that aborted expects this call to end at once.
  if (IsAborted()) return TMV_ERROR_CANCELLED;
  if (request.GetMethod() == TMV_HTTP_METHOD_GET && request.GetEntity() != nullptr) {
    return TMV_ERROR_HTTP_BODY_NOT_ALLOWED;
  }
  // One deadline for every hop of the exchange and for its body.
  m_exchangeDeadline = TMV_Deadline::AfterMilliseconds(m_config.exchangeTimeoutMs);
  int32_t redirects = 0;
  while (true) {
    TMV_HttpResponse* current = nullptr;
    TMV_Result result = SendOnce(request, current, context, m_exchangeDeadline);
    if (TMV_Failed(result)) return result;

    const TMV_String* location = current->GetHeaders().GetHeaderValue(TMV_HTTP_HEADER_LOCATION);
    bool follow = m_config.redirectLimit != 0 &&
                  (request.GetMethod() == TMV_HTTP_METHOD_GET ||
                   request.GetMethod() == TMV_HTTP_METHOD_HEAD) &&
                  IsRedirectStatus(current->GetStatusCode()) && location != nullptr;
    if (!follow) {
      response = current;
      return TMV_SUCCESS;
    }
    result = FollowLocation(request, location->GetChars());
    // The redirect's body, if any, is dropped with it (and its connection
    // closed).
    delete current;
    if (TMV_Failed(result)) return result;
    if (++redirects > m_config.redirectLimit) return TMV_ERROR_HTTP_TOO_MANY_REDIRECTS;
    if (IsAborted()) return TMV_ERROR_CANCELLED;
  }
}

TMV_Result TMV_HttpClient::FollowLocation(TMV_HttpRequest& request, const char* location) {
  TMV_String target(location);
  TMV_HttpUrl& url = request.GetUrl();
  if (!target.StartsWith("/") && (target.StartsWith(TMV_HTTP_URL_PREFIX, true) ||
                                  target.StartsWith(TMV_HTTPS_URL_PREFIX, true))) {
    TMV_Result result = request.SetUrl(target.GetChars());
    // The host changes: the next write names the new one.
    (void)request.GetHeaders().RemoveHeader(TMV_HTTP_HEADER_HOST);  // none is fine
    return result;
  }
  if (target.StartsWith("/")) return url.SetPathPlus(target.GetChars());
  // Relative to the directory of the present path.
  const TMV_String& path = url.GetPath();
  int32_t slash = path.ReverseFind('/');
  TMV_String joined = slash >= 0 ? path.SubString(0, static_cast<size_t>(slash) + 1) : "/";
  // A path cut short would send the request somewhere else.
  TMV_Result result = joined.Append(target);
  if (TMV_Failed(result)) return result;
  return url.SetPathPlus(joined.GetChars());
}

TMV_Result TMV_HttpClient::SendRequestOnce(TMV_HttpRequest& request, TMV_HttpResponse*& response,
                                           TMV_HttpRequestContext* context) {
  m_exchangeDeadline = TMV_Deadline::AfterMilliseconds(m_config.exchangeTimeoutMs);
  return SendOnce(request, response, context, m_exchangeDeadline);
}

TMV_Result TMV_HttpClient::SendOnce(TMV_HttpRequest& request, TMV_HttpResponse*& response,
                                    TMV_HttpRequestContext* context, const TMV_Deadline& deadline) {
  response = nullptr;
  TMV_HttpProxyAddress proxy;
  bool throughProxy = false;
  if (m_proxySelector != nullptr) {
    TMV_Result result = m_proxySelector->GetProxyForUrl(request.GetUrl(), proxy);
    if (TMV_Succeeded(result)) {
      throughProxy = !proxy.IsEmpty();
    } else if (result != TMV_ERROR_HTTP_NO_PROXY) {
      return result;
    }
  }

  bool http11 = TMV_HttpIsVersion11(request.GetProtocol());
  bool reuse = http11;
  TMV_Result repeatCause = TMV_ERROR_HTTP_EXCHANGE_FAILED;
  for (int32_t attempt = 0; attempt < TMV_HTTP_MAX_SEND_ATTEMPTS; ++attempt) {
    if (attempt > 0 && IsAborted()) return repeatCause;

    Connection* connection = nullptr;
    TMV_Result result = m_connector->Connect(request.GetUrl(), *this,
                                             throughProxy ? &proxy : nullptr, reuse, connection);
    if (TMV_Failed(result)) return result;

    TMV_InputStreamReference input = connection->GetInputStream();
    TMV_OutputStreamReference output = connection->GetOutputStream();
    bool recycled = connection->IsRecycled();
    if (context != nullptr) {
      TMV_SocketInfo info;
      if (TMV_Succeeded(connection->GetInfo(info))) {
        context->SetLocalAddress(info.localAddress);
        context->SetRemoteAddress(info.remoteAddress);
      }
    }
    if (input.IsNull() || output.IsNull()) {
      delete connection;
      return TMV_ERROR_INVALID_STATE;
    }
    if (!deadline.IsNever() || m_answerWatch != nullptr) {
      // Every read and write of the exchange, the body's after this call
      // returns included, ends by the deadline.
      TMV_DeadlineStreamReference bounded(
          new TMV_DeadlineStream(input, output, connection->GetSocket(), m_config.ioTimeoutMs));
      bounded->ExpiresAt(deadline);
      bounded->WatchAnswer(m_answerWatch, m_answerWaitMs);
      input = bounded;
      output = bounded;
    }

    if (recycled && TMV_Failed(RewindBody(request))) {
      // A body that cannot be rewound is sent only on a new connection,
      // which is never repeated.
      delete connection;
      reuse = false;
      continue;
    }

    bool keepAlive = connection->SupportsPersistence() && http11 && TMV_HttpKeepAlive(request);
    if (!m_config.userAgent.IsEmpty() &&
        request.GetHeaders().GetHeader(TMV_HTTP_HEADER_USER_AGENT) == nullptr) {
      // A name is given: cannot fail.
      (void)request.GetHeaders().AddHeader(TMV_HTTP_HEADER_USER_AGENT,
                                           m_config.userAgent.GetChars());
    }

    // The head and a body that fits with it leave in one write.
    TMV_BufferedOutputStream buffered(output, TMV_HTTP_OUTPUT_BUFFER_SIZE);
    result = WriteRequest(buffered, request, keepAlive, throughProxy);
    if (TMV_Failed(result)) {
      // What was written before the failure goes out as it would have
      // unbuffered, before the connection closes; the failure reported is
      // the first one.
      (void)buffered.Flush();
    }
    bool anyByte = false;
    if (TMV_Succeeded(result)) {
      bool expectBody = request.GetMethod() != TMV_HTTP_METHOD_HEAD;
      result = ReadResponse(input, keepAlive, expectBody, response, connection, anyByte);
    }
    // Whatever the response did not take is closed here. A failed exchange
    // is given up on: reset, so that what the system still queues for a
    // peer that stopped reading goes with the connection rather than being
    // offered to it for minutes. Without the option it closes in order.
    if (TMV_Failed(result) && connection != nullptr && connection->GetSocket() != nullptr) {
      (void)connection->GetSocket()->SetResetOnClose();
    }
    delete connection;
    connection = nullptr;
    if (TMV_Succeeded(result)) return TMV_SUCCESS;

    if (!recycled || anyByte || IsAborted() || !IsStaleConnectionFailure(result)) return result;
    if (TMV_Failed(RewindBody(request))) return TMV_ERROR_HTTP_CANNOT_RESEND_BODY;
    repeatCause = result;
  }
  return TMV_ERROR_HTTP_EXCHANGE_FAILED;
}

TMV_Result TMV_HttpClient::WriteRequest(TMV_OutputStream& out, TMV_HttpRequest& request,
                                        bool keepAlive, bool throughProxy) {
  // Header names are given: adding and setting headers cannot fail.
  TMV_HttpHeaderList& headers = request.GetHeaders();
  if (!keepAlive && headers.GetHeader(TMV_HTTP_HEADER_CONNECTION) == nullptr) {
    (void)headers.AddHeader(TMV_HTTP_HEADER_CONNECTION, TMV_HTTP_TOKEN_CLOSE);
  }
  if (headers.GetHeader(TMV_HTTP_HEADER_HOST) == nullptr) {
    TMV_String host;
    TMV_Result hostResult = HostHeaderValue(request.GetUrl(), host);
    if (TMV_Failed(hostResult)) return hostResult;
    (void)headers.AddHeader(TMV_HTTP_HEADER_HOST, host.GetChars());
  }

  TMV_HttpEntity* entity = request.GetEntity();
  TMV_InputStreamReference body;
  bool hasBody = entity != nullptr && TMV_Succeeded(entity->GetInputStream(body));
  bool chunked = hasBody && entity->IsChunked();
  TMV_Result result = TMV_SUCCESS;
  if (hasBody) result = TMV_HttpSetEntityHeaders(headers, *entity, TMV_HTTP_LENGTH_FIRST);
  if (TMV_Failed(result)) return result;

  TMV_String head;
  bool absoluteTarget = throughProxy && request.GetUrl().GetSchemeId() == TMV_Uri::SCHEME_ID_HTTP;
  result = request.AppendHead(head, absoluteTarget);
  if (TMV_Failed(result)) return result;
  result = out.WriteFully(head.GetChars(), head.GetLength());
  if (TMV_Failed(result)) return result;

  if (hasBody) {
    uint64_t length = entity->IsContentLengthKnown() ? entity->GetContentLength() : 0;
    if (chunked) {
      TMV_HttpChunkedOutputStream encoder(out);
      result = TMV_StreamToStreamCopy(*body, encoder, 0, length);
      if (TMV_Succeeded(result)) result = encoder.Flush();
      if (TMV_Succeeded(result)) {
        result = encoder.Finish();
      } else {
        encoder.Abandon();
      }
    } else {
      result = TMV_StreamToStreamCopy(*body, out, 0, length);
    }
    if (TMV_Failed(result)) return result;
  }
  return out.Flush();
}

// ---- Receiving ----

TMV_Result TMV_HttpClient::DiscardBody(TMV_HttpResponse& response, uint32_t maxBytes) {
  TMV_HttpEntity* entity = response.GetEntity();
  TMV_InputStreamReference body;
  if (entity == nullptr || TMV_Failed(entity->GetInputStream(body))) return TMV_SUCCESS;
  // The handle here becomes the last one, so that letting it go closes a
  // connection the body did not free.
  (void)entity->SetInputStream(TMV_InputStreamReference());  // always 0
  // A length past the cap is known to be too long before any byte.
  if (entity->IsContentLengthKnown() && entity->GetContentLength() > maxBytes) {
    return TMV_ERROR_OUT_OF_RANGE;
  }
  uint8_t scratch[TMV_HTTP_CLIENT_DISCARD_CHUNK];
  uint64_t dropped = 0;
  for (;;) {
    // At the cap, one more read tells a body that ends there (the last
    // chunk, the close) from a longer one.
    uint64_t wanted = uint64_t{maxBytes} - dropped;
    if (wanted == 0) wanted = 1;
    if (wanted > sizeof scratch) wanted = sizeof scratch;
    uint32_t got = 0;
    TMV_Result result = body->Read(scratch, static_cast<uint32_t>(wanted), &got);
    if (result == TMV_ERROR_END_OF_STREAM) return TMV_SUCCESS;
    if (TMV_Failed(result)) return result;
    dropped += got;
    if (dropped > maxBytes) return TMV_ERROR_OUT_OF_RANGE;
  }
}

TMV_Result TMV_HttpClient::ReadResponse(const TMV_InputStreamReference& input, bool keepAlive,
                                        bool expectBody, TMV_HttpResponse*& response,
                                        Connection*& connection) {
  bool anyByte = false;
  return ReadResponse(input, keepAlive, expectBody, response, connection, anyByte);
}

TMV_Result TMV_HttpClient::ReadResponse(const TMV_InputStreamReference& input, bool keepAlive,
                                        bool expectBody, TMV_HttpResponse*& response,
                                        Connection*& connection, bool& anyByte) {
  response = nullptr;
  anyByte = false;
  if (input.IsNull()) return TMV_ERROR_INVALID_PARAMETERS;
  TMV_BufferedInputStreamReference buffered(
      new TMV_BufferedInputStream(input, TMV_HTTP_HEAD_BUFFER_SIZE));

  // Whether any byte of a response came decides whether a failed exchange
  // may be sent again, so the first byte is waited for on its own: a CR,
  // which line reading drops without a trace, counts too.
  uint8_t first = 0;
  TMV_Result result = buffered->Peek(&first, 1);
  if (TMV_Failed(result)) return result;
  anyByte = true;

  TMV_HttpResponse* parsed = nullptr;
  for (int32_t interim = 0;; ++interim) {
    result = TMV_HttpResponse::Parse(*buffered, parsed);
    if (TMV_Failed(result)) return result;
    int32_t status = parsed->GetStatusCode();
    if (status < 100 || status > 199) break;
    delete parsed;
    parsed = nullptr;
    // A peer that only ever answers "wait" must not hold the request for
    // ever.
    if (interim + 1 >= TMV_HTTP_MAX_INTERIM_RESPONSES) return TMV_ERROR_HTTP_EXCHANGE_FAILED;
  }

  // The body is read straight from the connection.
  (void)buffered->SetBufferSize(0, false);  // always 0

  const TMV_HttpHeaderList& headers = parsed->GetHeaders();
  bool answersHead = !expectBody;
  bool keep = keepAlive && TMV_HttpResponseKeepsConnection(*parsed, answersHead);
  TMV_HttpBodyFraming framing = TMV_HttpGetResponseBodyFraming(*parsed, answersHead);
  if (framing == TMV_HTTP_BODY_NONE) {
    if (keep && connection != nullptr) {
      // Bytes after a head that announces no body (or a close already
      // seen) would be taken for the next response.
      uint64_t pending = 0;
      if (TMV_Succeeded(buffered->GetAvailable(pending)) && pending == 0) {
        Connection* recycled = connection;
        connection = nullptr;
        // Given up either way: a pool that cannot keep the connection
        // closes it, and the response stands.
        (void)recycled->Recycle();
      }
    }
    response = parsed;
    return TMV_SUCCESS;
  }

  TMV_HttpEntity* entity = new TMV_HttpEntity(headers);
  bool chunked = framing == TMV_HTTP_BODY_CHUNKED;
  bool sizeKnown = framing == TMV_HTTP_BODY_LENGTH;
  if (headers.GetHeader(TMV_HTTP_HEADER_TRANSFER_ENCODING) != nullptr) {
    // Every coding header counts; the body stream decodes the chunks. A
    // text taken from a bounded head is always assigned.
    TMV_String codings = TMV_HttpGetTransferCodings(headers);
    (void)entity->SetTransferEncoding(chunked ? TMV_HttpWithoutLastCoding(codings).GetChars()
                                              : codings.GetChars());
  }
  // Whoever reads the body by its length must not be told a length that
  // does not frame it.
  if (!sizeKnown) entity->ForgetContentLength();

  TMV_HttpEntityBodyInputStream* body = new TMV_HttpEntityBodyInputStream(
      buffered, entity->GetContentLength(), sizeKnown, chunked, connection, keep);
  connection = nullptr;
  // Both always 0.
  (void)entity->SetInputStream(TMV_InputStreamReference(body));
  (void)parsed->SetEntity(entity);
  response = parsed;
  return TMV_SUCCESS;
}
