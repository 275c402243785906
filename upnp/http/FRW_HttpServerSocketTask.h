// HTTP connection tasks: the loop that serves one connection (read a
// request, let a handler fill the response, write it, and go on while the
// connection stays alive), and the task that runs it for one accepted TCP
// connection of the device's HTTP server. The SSDP listen task derives
// from the loop too: it reads datagrams as requests and, with the
// stay-alive flag, keeps reading whatever happens.
#pragma once

#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/http/TMV_HttpChunkedStreams.h"
#include "runtime/http/TMV_HttpMessage.h"
#include "runtime/http/TMV_HttpRequestContext.h"
#include "runtime/http/TMV_HttpRequestHandler.h"
#include "runtime/net/TMV_DeadlineStream.h"
#include "runtime/net/TMV_IpAddress.h"
#include "runtime/net/TMV_Socket.h"
#include "runtime/streams/TMV_BufferedInputStream.h"
#include "runtime/streams/TMV_InputStream.h"
#include "runtime/streams/TMV_OutputStream.h"
#include "runtime/system/TMV_Deadline.h"
#include "runtime/system/TMV_TimeStamp.h"
#include "runtime/text/TMV_Reference.h"
#include "upnp/core/FRW_ThreadTask.h"
#include "upnp/http/FRW_HttpAdmission.h"
#include "upnp/http/FRW_HttpExchangeHandler.h"
#include "upnp/http/FRW_HttpRequestBody.h"

// The limits of one connection, in milliseconds (-1: none). Settable so
// that tests take milliseconds; the defaults are the system's.
struct FRW_HttpConnectionTimeouts {
  // Each single read waits no longer: the socket's read time-out.
  int32_t ioTimeoutMs = 60000;
  // Each single write: the socket's write time-out. A whole response is
  // bounded by responseTimeoutMs below, so this one only matters when that
  // is lifted.
  int32_t writeTimeoutMs = 600000;
  // A request's head and body must arrive within this, counted from the
  // accept for the first request and from its first byte for a later one:
  // a client trickling a byte now and then would otherwise hold a thread
  // and up to 2 MiB for ever. A late request closes without an answer.
  int32_t requestTimeoutMs = 60000;
  // The wait for the next request on a kept-alive connection (and, on the
  // stay-alive loop, for the next datagram).
  int32_t idleTimeoutMs = 60000;
  // A response must be written whole within this, else the connection
  // closes: a client reading a large answer a few bytes at a time would
  // otherwise hold the task for ever. A kept-alive answer counts as written
  // once its peer has taken it, so this bounds that too.
  int32_t responseTimeoutMs = 60000;
  // On the stay-alive loop, a read that fails other than by a time-out or
  // an unparsable message waits this long before the next, doubling while
  // such failures repeat, up to retryMaxMs: a read failing at once would
  // otherwise spin a core. A successful read resets it.
  int32_t retryFirstMs = 100;
  int32_t retryMaxMs = 1000;
};

// The loop over one connection. Abstract: SetupResponse decides the answers.
//
// Threads: constructed and configured (SetTimeouts) on the creating thread
// before Start; from then on every operation but DoAbort belongs to the
// task's own thread. DoAbort, from the stopping thread, only cancels the
// socket, which is safe while the task's thread is blocked on it.
class FRW_HttpServerSocketTask : public FRW_ThreadTask {
 public:
  // Takes ownership of the socket (may be null for a task whose streams
  // come from elsewhere): its read time-out becomes 60000 ms and its write
  // time-out 600000 ms. With stayAlive the loop never ends on its own (the
  // SSDP listen task). The first request's time counts from here, which is
  // the accept.
  FRW_HttpServerSocketTask(TMV_Socket* socket, bool stayAlive);
  // Cancels the socket, with shutdown unless DoRun made its close a reset,
  // and deletes it, which closes the connection.
  ~FRW_HttpServerSocketTask() override;

  // Replaces the limits; before Start only. The socket's time-outs follow.
  void SetTimeouts(const FRW_HttpConnectionTimeouts& timeouts);
  const FRW_HttpConnectionTimeouts& GetTimeouts() const { return m_timeouts; }
  // The budget this connection's request bodies count against, shared with
  // the server's other connections; before Start only. Without one nothing
  // is counted.
  void SetBodyBudget(const TMV_Reference<FRW_HttpRequestBodyBudget>& budget) {
    m_bodyBudget = budget;
  }

  // Cancels the socket with shutdown: a blocked read or write returns at
  // once.
  void DoAbort() override;
  // The connection loop: while not aborted, read a request (a refused head
  // gets 400, 501 or 505 and the connection closes; a failed read ends it
  // silently), respond, write the response whole within the response
  // time-out, and go on while the request and the response keep the
  // connection alive, or always with stay-alive. A kept-alive answer is
  // written once its peer has taken it: until then, or until the next
  // request's first byte comes, the loop waits in the writing phase
  // (AwaitAnswerTaken), and only then idles. Each phase is published as
  // it begins (PhaseBegins), and each send of an answer, or more of it
  // taken, as it happens (WriteProgressed); once one reports the
  // connection closed, the loop ends without another answer. Without
  // stay-alive, a connection that ended in order (after an answer it
  // closes with, at the peer's end of the stream, or at a later request's
  // failure while the answer before it is still queued) waits for its peer
  // to take what is queued (EndInOrder); one dropped otherwise (a
  // deadline, a failure, a close to make room, an abort), or whose peer
  // did not take its answer in time, is reset at its close, so the system
  // keeps nothing queued for it once the task is gone.
  void DoRun() override;

  // Fills the response for the request; its result decides the answer (see
  // RespondToClient).
  virtual TMV_Result SetupResponse(TMV_HttpRequest& request, const TMV_HttpRequestContext& context,
                                   TMV_HttpResponse& response) = 0;
  // The stream requests are read from: the socket's input stream. Empty and
  // a failure when there is none; the loop then ends at once.
  virtual TMV_Result GetInputStream(TMV_InputStreamReference& stream);
  // The stream responses go to: the socket's output stream. A loop without
  // one still reads; its writes fail.
  virtual TMV_Result GetOutputStream(TMV_OutputStreamReference& stream);
  // The socket's local and remote addresses.
  virtual TMV_Result GetInfo(TMV_SocketInfo& info);

  // Reads one request from the stream: the head (TMV_HttpRequest::Parse
  // with the local address), which is read strictly and must pass
  // FRW_HttpServerFraming::CheckRequestHead unless stay-alive is set, then
  // the body held in memory as the entity's stream (see
  // FRW_HttpServerFraming::GetRequestBodyFraming): a chunked body decoded,
  // with the chunked coding taken off and the decoded byte count as its
  // length; a declared one read whole. The body is an FRW_HttpRequestBody
  // counted against the budget, when one is set. Before reading a body
  // "HTTP/1.1 100 Continue" goes out when the client waits for it (not with
  // stay-alive).
  // A request without body has no entity. The context, when given, gets
  // the socket's two addresses. The request is new and the caller's; null
  // on failure, except for a refused head, which is handed out so that it
  // can be answered.
  // Failures: those of the head; TMV_ERROR_HTTP_INVALID_HEAD for a refused
  // one (its body is not read); TMV_ERROR_INVALID_PARAMETERS for a body
  // longer than FRW_HTTP_MAX_REQUEST_BODY (declared, nothing of it read; or
  // chunked, read up to one byte past the limit; or one whose next block
  // the budget refused, with what was read of it given back at once);
  // TMV_ERROR_INVALID_FORMAT for other transfer codings or broken chunks;
  // TMV_ERROR_END_OF_STREAM for a body cut short; other read failures as
  // they came.
  virtual TMV_Result Read(const TMV_BufferedInputStreamReference& stream, TMV_HttpRequest*& request,
                          TMV_HttpRequestContext* context);
  // Writes the response, whole within the response time-out, in the
  // writing phase: its head (SendResponseHeaders), then, unless
  // headersOnly, its body (SendResponseBody), then flushes. A small body of known length is
  // collected with the head and both leave in one write. keepAlive comes
  // in as what the request allows and goes out as what the response
  // allows. The first failure is returned.
  virtual TMV_Result Write(TMV_HttpResponse& response, bool& keepAlive, bool headersOnly);
  // Makes the response (status 200 "OK", protocol "HTTP/1.1", an empty
  // entity) and lets SetupResponse fill it. Its result 0 sends it as
  // filled; TMV_ERROR_TERMINATED sends nothing (the response is deleted and
  // null); TMV_ERROR_NO_SUCH_ITEM answers 404, TMV_ERROR_PERMISSION_DENIED
  // 403, any other failure 500, each with its page, keeping the headers the
  // handler set. The response is new and the caller's. Returns 0, or a
  // failure to build an error page (response null).
  virtual TMV_Result RespondToClient(TMV_HttpRequest& request,
                                     const TMV_HttpRequestContext& context,
                                     TMV_HttpResponse*& response);
  // Completes the head (FRW_HttpServerFraming::CompleteResponseHead, which
  // also settles keepAlive) and writes it in one write.
  virtual TMV_Result SendResponseHeaders(TMV_HttpResponse& response, TMV_OutputStream& output,
                                         bool& keepAlive);
  // Writes the entity's body: its length's bytes, or to the end of its
  // stream when the length is not known; through the chunked coding when its
  // transfer encoding ends in "chunked", the last chunk only after a whole
  // body (TMV_HttpRequestHandler::SendEntityBody). 0 without a body stream.
  virtual TMV_Result SendResponseBody(TMV_HttpResponse& response, TMV_OutputStream& output);
  // Called once a response SetupResponse filled has been written, or its
  // writing failed (written is Write's result), before the request and the
  // response go. Does nothing here.
  virtual void ResponseWritten(const TMV_HttpRequest& request,
                               const TMV_HttpRequestContext& context,
                               const TMV_HttpResponse& response, TMV_Result written) {
    (void)request;
    (void)context;
    (void)response;
    (void)written;
  }

  bool IsStayAlive() const { return m_stayAlive; }

 protected:
  // Called on the task's thread as each phase of the loop begins: the wait
  // for a later request (idle), its first byte having come (in a request),
  // a request read whole or refused (busy, while its handler runs), its
  // answer's write (writing), the write's end (busy again, while the
  // handler hears of it), and the wait for the peer to take what is still
  // queued of a kept-alive answer, or of the last one (writing again).
  // False when the connection was closed to make room: the loop then ends
  // without a handler or another write. True here.
  virtual bool PhaseBegins(FRW_HttpConnectionPhase phase);
  // Called on the task's thread each time the socket takes bytes the loop
  // writes, once per send, and each time the peer takes more of what is
  // queued, after a kept-alive answer is handed over or while the
  // connection ends in order: an answer that leaves, however slowly, is a
  // writing wait begun again. (A write blocked on a full socket buffer
  // reports only when the system lets it go on, once about a third of the
  // buffer is free.) False when the connection was closed to make room:
  // that write or wait then fails, and nothing more is written. True here.
  virtual bool WriteProgressed();
  // Whether the connection was closed to make room, for a wait that cannot
  // see its socket cancelled. False here.
  virtual bool IsClosedToMakeRoom();

  // Not owned by anyone else; deleted by the destructor. Null for a task
  // whose streams come from elsewhere. Constant after construction; its own
  // operations are the task's thread's, Cancel any thread's.
  TMV_Socket* const m_socket;

 private:
  // Arms the deadline of the next request: for the first one of a
  // connection, from the accept; otherwise waits for its first byte and
  // counts from there. Before a later request, while answerOwed, waits
  // 64 ms for its first byte as an idle wait, then, should none have
  // come, for the peer to take the answer before it (AwaitAnswerTaken),
  // which the first byte may end; answerOwed stays set only when the
  // first byte came before the answer was seen taken. The idle wait (idle
  // time-out) goes on, or begins afresh, once the answer is taken. The
  // waits' failure when no byte came.
  TMV_Result AwaitRequest(TMV_BufferedInputStream& stream, bool first, bool& answerOwed);
  // Waits, in the writing phase, until the peer has taken what is queued
  // of the kept-alive answer just written, looking at the queue as
  // EndInOrder does and reporting each time it took more
  // (WriteProgressed), or until the next request's first byte comes
  // (begun set). 0 then, and at once when nothing is queued or the socket
  // cannot tell. TMV_ERROR_TIMEOUT when the answer's response time-out,
  // counted from the start of its write, or the write time-out without a
  // byte taken passes first; TMV_ERROR_CANCELLED once closed to make room;
  // the peer's end of the stream, a reset or an abort as the read met it.
  TMV_Result AwaitAnswerTaken(TMV_BufferedInputStream& stream, bool& begun);
  // Reads the body the framing gives into the request's entity.
  TMV_Result ReadBody(const TMV_BufferedInputStreamReference& stream, TMV_HttpRequest& request);
  // Answers a refused head (request null when none was read) with the 400
  // page, 501 for transfer codings it cannot read, or 505 for a later HTTP
  // version (FRW_HttpServerFraming::SetRefusalPage); the connection then
  // closes. Whether the answer was written whole.
  bool RefuseRequest(const TMV_HttpRequest* request);
  // Ends a connection in order, after an answer it closes with or the
  // peer's end of the stream: sends the end of the stream after what is
  // queued, then, in the writing phase, reads and drops whatever the peer
  // sends until the peer has taken every byte and the end (or reset the
  // connection, which leaves nothing queued). A peer that keeps sending is
  // read at most once every 64 ms, up to 64 KiB a read, and at most 256
  // KiB in all. True once it has; false when the response time-out,
  // counted afresh, or the write time-out without a byte taken passes
  // first, the peer sends more than that, or the connection is closed to
  // make room, aborted or fails: something may still be queued.
  bool EndInOrder();
  // Looks again at what the peer has still to take (queued, updated): when
  // it took more, reports it (WriteProgressed), begins the stall's wait
  // again and looks again soon; otherwise looks later, up to 64 ms. False
  // when the look failed or the connection was closed to make room.
  bool LookAtQueue(uint32_t& queued, TMV_Deadline& stalled, int32_t& lookMs);
  // Whether some of what the loop wrote is still queued for the peer.
  bool IsAnswerQueued();
  // The output stream's writes, each reported to WriteProgressed once the
  // socket took bytes of it.
  class ProgressOutput;

  // Whether the response's body is small enough to be written together
  // with its head: of known length, at most 64 KiB.
  static bool FitsWithHead(const TMV_HttpResponse& response);
  // Whether the stay-alive loop waits before its next read after this read
  // failure: not for a time-out or an unparsable message, which are normal
  // on a datagram socket.
  static bool ShouldBackOff(TMV_Result readResult);

  const bool m_stayAlive;
  FRW_HttpConnectionTimeouts m_timeouts;  // set before Start; the task's thread's after
  TMV_TimeStamp m_acceptedAt;             // monotonic; constant after construction
  // The connection's two streams with its deadlines; the task's thread's,
  // made by DoRun and released when it ends.
  TMV_DeadlineStreamReference m_connection;
  // False once the last request was framed two ways (a length beside
  // chunks: a peer on the way may read its end elsewhere) or left a body it
  // declared unread: the connection closes after the answer. The task's
  // thread's.
  bool m_framingIntact = true;
  // Set before Start; the handle is thread-safe, the budget shared.
  TMV_Reference<FRW_HttpRequestBodyBudget> m_bodyBudget;
  // The response time-out of the last answer, from its write's start. The
  // task's thread's.
  TMV_Deadline m_answerDeadline;
  // Set by DoRun once the socket's close resets the connection; read by
  // the destructor after DoRun.
  bool m_resetOnClose = false;
};

// The task serving one accepted TCP connection of the device's HTTP server:
// the loop with stay-alive clear, answering through a request handler.
class FRW_HttpServerTask : public FRW_HttpServerSocketTask {
 public:
  // The handler is not owned (the device's HTTP server, which outlives its
  // tasks: its task manager waits for them). Takes ownership of the socket.
  FRW_HttpServerTask(TMV_HttpRequestHandler* handler, TMV_Socket* socket, bool stayAlive = false);
  // Gives back the peer's place in the limit, when it holds one.
  ~FRW_HttpServerTask() override;

  // Forwards to the handler's SetupResponse.
  TMV_Result SetupResponse(TMV_HttpRequest& request, const TMV_HttpRequestContext& context,
                           TMV_HttpResponse& response) override;
  // Tells the handler, when it is an FRW_HttpExchangeHandler.
  void ResponseWritten(const TMV_HttpRequest& request, const TMV_HttpRequestContext& context,
                       const TMV_HttpResponse& response, TMV_Result written) override;

  // Holds a place of the peer's address in the limit, counted there by the
  // caller (FRW_HttpPeerLimit::TryAdd), until the task goes. Before Start.
  void HoldPeerPlace(const TMV_Reference<FRW_HttpPeerLimit>& limit, const TMV_IpAddress& peer);
  // Lists the connection's state, in its first request's phase from now,
  // with the accept loop's served connections until the task goes: while
  // every slot is taken the loop may close it as it waits. Before Start,
  // once the task has its slot.
  void ListState(const TMV_Reference<FRW_HttpServedConnections>& served);

 protected:
  // Publishes the phase; false once the accept loop closed the connection.
  bool PhaseBegins(FRW_HttpConnectionPhase phase) override;
  // Begins the writing wait again; false once the accept loop closed the
  // connection.
  bool WriteProgressed() override;
  // Whether the accept loop closed the connection.
  bool IsClosedToMakeRoom() override;

 private:
  TMV_HttpRequestHandler* const m_handler;  // not owned; see the constructor
  // The same handler when it hears written responses, else null.
  FRW_HttpExchangeHandler* const m_exchangeHandler;
  TMV_Reference<FRW_HttpPeerLimit> m_peerLimit;  // thread-safe handle; empty when none held
  TMV_IpAddress m_peer;  // the address counted; set before Start, read by the destructor
  // The list this connection's state is in; set before Start, let go by
  // the destructor after the state leaves the list. Empty when not listed.
  TMV_Reference<FRW_HttpServedConnections> m_served;
  // Lives as long as the task; its socket is the base's, which the base's
  // destructor deletes only after this class's has unlisted the state.
  FRW_HttpConnectionState m_state;
};
