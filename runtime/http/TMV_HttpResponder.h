// The reader and writer of one connection of the runtime's own serving: it
// reads each request (head and body) from the connection and writes each
// response head, completing its headers. One responder serves every request
// of a kept-alive connection, since its read buffer may already hold the
// start of the next request.
// One thread at a time: a responder belongs to the thread serving its
// connection.
#pragma once

#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/http/TMV_HttpChunkedStreams.h"
#include "runtime/http/TMV_HttpServerConstants.h"
#include "runtime/net/TMV_DeadlineStream.h"
#include "runtime/streams/TMV_BufferedInputStream.h"
#include "runtime/streams/TMV_InputStream.h"
#include "runtime/streams/TMV_OutputStream.h"

class TMV_HttpRequest;
class TMV_HttpResponse;
class TMV_SocketAddress;

class TMV_HttpResponder {
 public:
  // Reads through a buffer of TMV_HTTP_RESPONDER_BUFFER_SIZE bytes over the
  // connection, and writes to it; shares the handle. The connection's
  // deadline bounds what the responder reads and writes; its owner arms it.
  explicit TMV_HttpResponder(const TMV_DeadlineStreamReference& connection);
  // Over two streams that are not a socket's: the deadline is checked
  // before each read and write only (see TMV_DeadlineStream).
  TMV_HttpResponder(const TMV_InputStreamReference& input, const TMV_OutputStreamReference& output);

  TMV_HttpResponder(const TMV_HttpResponder&) = delete;
  TMV_HttpResponder& operator=(const TMV_HttpResponder&) = delete;

  // Reads the next request: its head (TMV_HttpRequest::Parse with the local
  // address), then its body. "GET", "HEAD" and "TRACE" get no entity. Any
  // other method gets an entity from its headers whose body stream is the
  // body read into memory, with its length known: a chunked body decoded
  // (and the chunked coding taken off the transfer encoding), a body of
  // declared length read whole, and without either an empty body. A request
  // with both a length and chunks is framed by the chunks, loses its
  // "Content-Length" header and leaves the framing lost, so that its
  // connection closes after the answer. The request is new and the caller's;
  // null on failure.
  // Failures: those of the head; TMV_ERROR_HTTP_INVALID_HEAD for a head
  // that TMV_HttpCheckRequestHead refuses (no body byte is read);
  // TMV_ERROR_OUT_OF_RANGE for a body longer
  // than TMV_HTTP_SERVER_MAX_REQUEST_BODY, refused before more than that
  // limit is read (a declared length before any byte); TMV_ERROR_INVALID_FORMAT
  // for transfer codings that do not end in chunked or a broken chunked
  // body; read failures of the body (TMV_ERROR_END_OF_STREAM for one cut
  // short). After any failure the connection's framing is lost.
  TMV_Result ParseRequest(TMV_HttpRequest*& request,
                          const TMV_SocketAddress* localAddress = nullptr);

  // Completes the response's headers and writes its head in one write:
  // "Connection: close" unless one is there when the protocol is exactly
  // "HTTP/1.0"; without entity "Content-Length: 0"; with one its non-empty
  // "Content-Type", "Content-Encoding" and "Transfer-Encoding", and its
  // length as "Content-Length" when known and the body is not chunked, or
  // else, for a body that is not chunked either, "Connection: close" (its
  // end is the connection's end).
  // With keepAlive, which comes in as what the exchange allows: it is
  // cleared unless the response protocol is "HTTP/1.1", its "Connection"
  // does not hold "close" and its body's end is known from
  // "Content-Length" or the chunked coding; when it ends up clear,
  // "Connection" becomes "close", so the client learns that the server
  // closes. Fails when the head cannot be written (a header holding CR or
  // LF included).
  TMV_Result SendResponseHeaders(TMV_HttpResponse& response, bool* keepAlive = nullptr);

  // Waits at most idleTimeoutMs (-1: without limit) until the next
  // request's first byte has arrived (or is buffered): 0, or the read's
  // failure (TMV_ERROR_TIMEOUT when the client stayed idle,
  // TMV_ERROR_END_OF_STREAM when it closed). Leaves no deadline armed on the
  // connection: the caller arms the next request's.
  TMV_Result WaitForRequest(int32_t idleTimeoutMs);

  // Reads and drops what the client still sends, until it closes, a read
  // fails, or timeoutMs pass (-1: until the client closes): 0 when the
  // client closed, else the failure (TMV_ERROR_TIMEOUT when the time ran
  // out). For a connection whose framing is lost, before it closes. Leaves
  // no deadline armed.
  TMV_Result DrainInput(int32_t timeoutMs);

  // False once a request's body was left unread or cut short (refused,
  // failed, or declared on a method that takes none), or framed two ways:
  // the next bytes on the connection do not surely start a request, so it
  // must close, and the client may still be sending.
  bool IsFramingIntact() const { return m_framingIntact; }

  // Whether the request lets the connection stay open after its response:
  // protocol "HTTP/1.1" (letter case ignored) and no "close" in its
  // "Connection".
  static bool RequestAllowsKeepAlive(const TMV_HttpRequest& request);

  TMV_BufferedInputStream& GetInput() { return *m_input; }
  TMV_OutputStream& GetOutput() { return *m_connection; }
  TMV_DeadlineStream& GetConnection() { return *m_connection; }

 private:
  // Reads the body of a request that may carry one into memory.
  TMV_Result ReadBody(TMV_HttpRequest& request);

  TMV_DeadlineStreamReference m_connection;
  TMV_BufferedInputStreamReference m_input;  // over m_connection
  bool m_framingIntact = true;
};
