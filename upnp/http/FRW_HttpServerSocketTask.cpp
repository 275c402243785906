#include "upnp/http/FRW_HttpServerSocketTask.h"

#include <cstring>
#include <memory>

#include "runtime/http/TMV_HttpConstants.h"
#include "runtime/http/TMV_HttpFraming.h"
#include "runtime/http/TMV_HttpServerConstants.h"
#include "runtime/streams/TMV_MemoryStream.h"
#include "runtime/system/TMV_Deadline.h"
#include "upnp/http/FRW_HttpServerFraming.h"

namespace {

// The buffer heads are read through; bodies bypass it.
constexpr uint32_t kHeadBufferSize = TMV_HTTP_HEAD_BUFFER_SIZE;
// A body of at most this many bytes is written together with its head.
constexpr uint64_t kBodyWithHeadBytes = 65536;
// While a connection ends in order, the waits between two looks at what
// its peer has still to take: short at first, since a peer that reads takes
// the last bytes within a round trip, then doubling, so that a slow reader
// costs few wake-ups and a closed connection is let go soon.
constexpr int32_t kFirstTakenLookMs = 1;
constexpr int32_t kLastTakenLookMs = 64;
// What a peer sends while its connection ends is read and dropped, in
// reads of up to this size: closing with bytes unread would reset the
// connection and lose the end of the answer.
constexpr uint32_t kDroppedReadBytes = 65536;
// A peer that keeps sending is read at most once this often, whatever it
// sends: each read takes what came meanwhile, so a peer pushing bytes as
// fast as it can costs a few system calls a look, not a few a segment.
constexpr int32_t kDroppedReadPaceMs = 64;
// Past this many bytes dropped the connection is reset: well above what a
// client pipelining requests has sent ahead (the receive buffer holds about
// 132 KB), while a peer that sends for the sake of it holds the task no
// longer than it takes to send them.
constexpr uint64_t kMostDroppedBytes = 256 * 1024;

}  // namespace

// ---- FRW_HttpServerSocketTask::ProgressOutput ----

class FRW_HttpServerSocketTask::ProgressOutput : public TMV_OutputStream {
 public:
  // The output is the socket's stream; the task outlives this stream,
  // which its loop makes and lets go.
  ProgressOutput(const TMV_OutputStreamReference& output, FRW_HttpServerSocketTask& task)
      : m_output(output), m_task(task) {}

  TMV_Result Write(const void* data, uint32_t count, uint32_t* bytesWritten) override {
    uint32_t written = 0;
    const TMV_Result result = m_output->Write(data, count, &written);
    if (bytesWritten != nullptr) *bytesWritten = written;
    // One report per send: the socket's stream sends once per write.
    if (TMV_Succeeded(result) && written > 0 && !m_task.WriteProgressed()) {
      return TMV_ERROR_CANCELLED;
    }
    return result;
  }
  TMV_Result Seek(uint64_t offset) override { return m_output->Seek(offset); }
  TMV_Result Tell(uint64_t& offset) override { return m_output->Tell(offset); }
  TMV_Result Flush() override { return m_output->Flush(); }

 private:
  const TMV_OutputStreamReference m_output;
  FRW_HttpServerSocketTask& m_task;
};

// ---- FRW_HttpServerSocketTask ----

FRW_HttpServerSocketTask::FRW_HttpServerSocketTask(TMV_Socket* socket, bool stayAlive)
    : m_socket(socket), m_stayAlive(stayAlive), m_acceptedAt(TMV_Deadline::Now()) {
  SetTimeouts(m_timeouts);
}

FRW_HttpServerSocketTask::~FRW_HttpServerSocketTask() {
  if (m_socket == nullptr) return;
  // Deleting closes the descriptor anyway; the shutdown first makes the
  // peer see the end even while a stream of the socket lingers. A
  // connection being reset has none left (DoRun let them go), and is not
  // shut down: its peer sees the reset alone, not an end of the stream
  // just before it.
  (void)m_socket->Cancel(!m_resetOnClose);
  delete m_socket;
}

void FRW_HttpServerSocketTask::SetTimeouts(const FRW_HttpConnectionTimeouts& timeouts) {
  m_timeouts = timeouts;
  if (m_socket == nullptr) return;
  // Socket time-outs are stored, never refused.
  (void)m_socket->SetReadTimeout(m_timeouts.ioTimeoutMs);
  (void)m_socket->SetWriteTimeout(m_timeouts.writeTimeoutMs);
}

void FRW_HttpServerSocketTask::DoAbort() {
  // Cancelling fails only for a socket already closed, which blocks nobody.
  if (m_socket != nullptr) (void)m_socket->Cancel(true);
}

bool FRW_HttpServerSocketTask::PhaseBegins(FRW_HttpConnectionPhase phase) {
  (void)phase;  // nobody here watches the phases
  return true;
}

bool FRW_HttpServerSocketTask::WriteProgressed() {
  return true;  // nor the writes
}

bool FRW_HttpServerSocketTask::IsClosedToMakeRoom() {
  return false;  // nobody here closes connections
}

TMV_Result FRW_HttpServerSocketTask::GetInputStream(TMV_InputStreamReference& stream) {
  stream.Release();
  if (m_socket == nullptr) return TMV_ERROR_INVALID_STATE;
  return m_socket->GetInputStream(stream);
}

TMV_Result FRW_HttpServerSocketTask::GetOutputStream(TMV_OutputStreamReference& stream) {
  stream.Release();
  if (m_socket == nullptr) return TMV_ERROR_INVALID_STATE;
  return m_socket->GetOutputStream(stream);
}

TMV_Result FRW_HttpServerSocketTask::GetInfo(TMV_SocketInfo& info) {
  info = TMV_SocketInfo();
  if (m_socket == nullptr) return TMV_ERROR_INVALID_STATE;
  return m_socket->GetInfo(info);
}

void FRW_HttpServerSocketTask::DoRun() {
  TMV_InputStreamReference input;
  if (TMV_Failed(GetInputStream(input)) || input.IsNull()) return;
  TMV_OutputStreamReference output;
  // A loop without output still reads (the SSDP listen task never answers);
  // its writes fail on the empty side.
  if (TMV_Failed(GetOutputStream(output))) output.Release();
  if (!output.IsNull()) output = TMV_OutputStreamReference(new ProgressOutput(output, *this));
  m_connection = new TMV_DeadlineStream(input, output, m_socket, m_timeouts.ioTimeoutMs);
  TMV_BufferedInputStreamReference stream(
      new TMV_BufferedInputStream(TMV_InputStreamReference(m_connection), kHeadBufferSize));

  TMV_HttpRequestContext context;
  int32_t retryMs = m_timeouts.retryFirstMs;
  bool first = true;
  bool keepAlive = false;
  // Whether the loop ended in order: after an answer the connection closes
  // with, or at the peer's end of the stream. Any other end (a deadline, a
  // failure, a close to make room, an abort) drops the connection.
  bool inOrder = false;
  // Whether the last answer, kept alive, may still be queued for a peer not
  // given up on: its next request came before it had taken it all.
  bool answerOwed = false;
  do {
    inOrder = false;
    if (IsAborting(0)) break;
    keepAlive = false;
    TMV_Result result = AwaitRequest(*stream, first, answerOwed);
    first = false;
    TMV_HttpRequest* parsed = nullptr;
    if (TMV_Succeeded(result)) result = Read(stream, parsed, &context);
    std::unique_ptr<TMV_HttpRequest> request(parsed);
    // The request's time ends once it is read; the handler takes what it
    // needs.
    m_connection->ExpiresNever();

    if (TMV_Succeeded(result)) {
      retryMs = m_timeouts.retryFirstMs;
      // Closed to make room while the request came in: nobody hears an
      // answer, so no handler acts on it.
      if (!PhaseBegins(FRW_HTTP_PHASE_BUSY)) break;
      TMV_HttpResponse* made = nullptr;
      result = RespondToClient(*request, context, made);
      std::unique_ptr<TMV_HttpResponse> response(made);
      if (TMV_Succeeded(result) && response != nullptr) {
        keepAlive = TMV_HttpKeepAliveStrict(*request) && m_framingIntact;
        const bool headersOnly = request->GetMethod() == TMV_HTTP_METHOD_HEAD;
        const TMV_Result written = Write(*response, keepAlive, headersOnly);
        if (TMV_Failed(written)) keepAlive = false;
        inOrder = TMV_Succeeded(written);
        // The handler hears of the answer as a running handler: the slot is
        // not the peer's to lose meanwhile.
        if (!PhaseBegins(FRW_HTTP_PHASE_BUSY)) keepAlive = inOrder = false;
        answerOwed = keepAlive && !m_stayAlive;
        ResponseWritten(*request, context, *response, written);
      }
    } else if (result == TMV_ERROR_HTTP_INVALID_HEAD && !m_stayAlive) {
      if (PhaseBegins(FRW_HTTP_PHASE_BUSY)) inOrder = RefuseRequest(request.get());
    } else if (result == TMV_ERROR_END_OF_STREAM) {
      // The peer ended its side, most often between requests; it may still
      // be reading the last answer.
      inOrder = true;
    } else if (m_stayAlive && ShouldBackOff(result)) {
      if (IsAborting(retryMs)) break;
      retryMs = retryMs > m_timeouts.retryMaxMs / 2 ? m_timeouts.retryMaxMs : retryMs * 2;
    }
  } while (keepAlive || m_stayAlive);

  // A later request that failed (its deadline, most often) while the
  // answer before it was still on its way ends as that answer's own end
  // would: the peer takes it first.
  if (!inOrder && answerOwed && !IsAborting(0)) inOrder = IsAnswerQueued();
  if (!m_stayAlive && m_socket != nullptr && !(inOrder && EndInOrder())) {
    // Whatever the system still holds for a dropped connection would
    // otherwise outlive it for minutes: the reset frees it at the close.
    // Should the option fail, the connection closes in order.
    m_resetOnClose = TMV_Succeeded(m_socket->SetResetOnClose());
  }
  stream.Release();
  m_connection.Release();
}

bool FRW_HttpServerSocketTask::IsAnswerQueued() {
  uint32_t queued = 0;
  return m_socket != nullptr && TMV_Succeeded(m_socket->GetUnacknowledgedBytes(queued)) &&
         queued != 0;
}

bool FRW_HttpServerSocketTask::EndInOrder() {
  if (m_connection.IsNull()) return false;
  // The peer is waited for as by a write: when every slot is taken, the
  // accept loop may close the connection once it has taken nothing for a
  // while.
  if (!PhaseBegins(FRW_HTTP_PHASE_WRITING)) return false;
  if (TMV_Failed(m_socket->ShutdownSend())) return false;
  TMV_DeadlineStream& connection = *m_connection;
  // Taking what is queued is the end of the last answer: it gets the time a
  // whole answer gets to be written, counted afresh, and, like each wait of
  // a write, no longer than the write time-out without taking a byte.
  connection.ExpiresAfter(m_timeouts.responseTimeoutMs);
  TMV_Deadline stalled = TMV_Deadline::AfterMilliseconds(m_timeouts.writeTimeoutMs);
  uint32_t queued = 0;
  if (TMV_Failed(m_socket->GetUnacknowledgedBytes(queued))) return false;
  if (queued == 0) return true;
  std::unique_ptr<uint8_t[]> dropped(new uint8_t[kDroppedReadBytes]);
  uint64_t droppedBytes = 0;
  int32_t lookMs = kFirstTakenLookMs;
  bool peerEnded = false;
  // After a read that found bytes, the next waits for the pace.
  TMV_Deadline nextRead = TMV_Deadline::AfterMilliseconds(0);
  while (queued != 0) {
    if (stalled.HasPassed()) return false;
    if (!peerEnded && nextRead.HasPassed()) {
      // A read wakes at once for the peer's bytes, its end, a reset or a
      // close to make room.
      connection.SetIoTimeout(lookMs);
      uint32_t got = 0;
      const TMV_Result read = connection.Read(dropped.get(), kDroppedReadBytes, &got);
      if (read == TMV_ERROR_END_OF_STREAM) {
        peerEnded = true;
      } else if (read == TMV_ERROR_TIMEOUT) {
        if (connection.HasExpired()) return false;
      } else if (TMV_Failed(read)) {
        return false;
      } else {
        droppedBytes += got;
        if (droppedBytes > kMostDroppedBytes) return false;
        nextRead = TMV_Deadline::AfterMilliseconds(kDroppedReadPaceMs);
      }
    } else {
      // Nothing more will come to read, or not yet: the wait is the task's
      // own, and a close to make room is seen at the next look.
      int32_t waitMs = lookMs;
      if (!peerEnded) {
        const int32_t paceMs = nextRead.GetRemainingMilliseconds();
        if (paceMs < waitMs) waitMs = paceMs < 1 ? 1 : paceMs;
      }
      if (IsAborting(waitMs) || IsClosedToMakeRoom() || connection.HasExpired()) return false;
    }
    if (!LookAtQueue(queued, stalled, lookMs)) return false;
  }
  return true;
}

bool FRW_HttpServerSocketTask::LookAtQueue(uint32_t& queued, TMV_Deadline& stalled,
                                           int32_t& lookMs) {
  const uint32_t before = queued;
  if (TMV_Failed(m_socket->GetUnacknowledgedBytes(queued))) return false;
  if (queued < before) {
    if (!WriteProgressed()) return false;
    stalled = TMV_Deadline::AfterMilliseconds(m_timeouts.writeTimeoutMs);
    lookMs = kFirstTakenLookMs;
  } else if (lookMs < kLastTakenLookMs) {
    lookMs *= 2;
  }
  return true;
}

TMV_Result FRW_HttpServerSocketTask::AwaitRequest(TMV_BufferedInputStream& stream, bool first,
                                                  bool& answerOwed) {
  const int32_t requestMs = m_timeouts.requestTimeoutMs;
  if (first && !m_stayAlive) {
    // A client that connects and stays silent, or trickles, is given the
    // request time from the accept, not from its first byte.
    m_connection->ExpiresAt(
        requestMs < 0
            ? TMV_Deadline::Never()
            : TMV_Deadline::At(m_acceptedAt + TMV_TimeStamp::FromMilliseconds(requestMs)));
    return TMV_SUCCESS;
  }
  bool begun = false;
  if (answerOwed) {
    // A peer keeping its connection alive mostly sends its next request as
    // soon as it has read the answer: a short wait for it, counted in the
    // idle time, comes first and costs no look at the queue. Every look
    // between each answer and the next request (two system calls) shifted
    // how the scheduler shares the cores among many busy connections, and
    // left some of them waiting ten times longer.
    if (!PhaseBegins(FRW_HTTP_PHASE_IDLE)) return TMV_ERROR_CANCELLED;
    // Not armed as an idle wait, whose reads would take the whole time
    // left: this one is cut at the I/O time-out below.
    m_connection->ExpiresAfter(m_timeouts.idleTimeoutMs);
    m_connection->SetIoTimeout(kLastTakenLookMs);
    uint8_t byte = 0;
    uint32_t got = 0;
    TMV_Result result = stream.Peek(&byte, 1, &got);
    m_connection->SetIoTimeout(m_timeouts.ioTimeoutMs);
    if (TMV_Succeeded(result)) {
      // The answer may still be queued; a failure of this request asks.
      begun = true;
    } else {
      if (result != TMV_ERROR_TIMEOUT || m_connection->HasExpired()) return result;
      result = AwaitAnswerTaken(stream, begun);
      // Owed still only while its next request came first.
      answerOwed = begun;
      if (TMV_Failed(result)) return result;
    }
  }
  if (!begun) {
    // A connection closed to make room has its socket cancelled already;
    // the check only spares the read.
    if (!PhaseBegins(FRW_HTTP_PHASE_IDLE)) return TMV_ERROR_CANCELLED;
    // Silence is what an idle client rightly sends: the whole wait is one
    // deadline, not the I/O time-out of each read.
    m_connection->ExpiresAfterIdle(m_timeouts.idleTimeoutMs);
    uint8_t byte = 0;
    uint32_t got = 0;
    TMV_Result result = stream.Peek(&byte, 1, &got);
    if (TMV_Failed(result)) return result;
  }
  if (!PhaseBegins(FRW_HTTP_PHASE_IN_REQUEST)) return TMV_ERROR_CANCELLED;
  m_connection->ExpiresAfter(requestMs);
  return TMV_SUCCESS;
}

TMV_Result FRW_HttpServerSocketTask::AwaitAnswerTaken(TMV_BufferedInputStream& stream,
                                                      bool& begun) {
  begun = false;
  uint32_t queued = 0;
  // A socket that cannot tell (or none) goes idle at once, as an answer
  // taken whole.
  if (m_socket == nullptr || TMV_Failed(m_socket->GetUnacknowledgedBytes(queued)) || queued == 0) {
    return TMV_SUCCESS;
  }
  // Still the answer's write, as the peer sees it: the slot is lost only
  // once it has taken nothing for a while, and the answer's own time
  // bounds the whole.
  if (!PhaseBegins(FRW_HTTP_PHASE_WRITING)) return TMV_ERROR_CANCELLED;
  TMV_DeadlineStream& connection = *m_connection;
  connection.ExpiresAt(m_answerDeadline);
  TMV_Deadline stalled = TMV_Deadline::AfterMilliseconds(m_timeouts.writeTimeoutMs);
  int32_t lookMs = kFirstTakenLookMs;
  TMV_Result result = TMV_SUCCESS;
  while (queued != 0) {
    if (stalled.HasPassed()) {
      result = TMV_ERROR_TIMEOUT;
      break;
    }
    // The wait between two looks at the queue is a wait for the next
    // request's first byte: a peer may send it while it still reads.
    connection.SetIoTimeout(lookMs);
    uint8_t byte = 0;
    uint32_t got = 0;
    result = stream.Peek(&byte, 1, &got);
    if (TMV_Succeeded(result)) {
      begun = true;
      break;
    }
    if (result != TMV_ERROR_TIMEOUT || connection.HasExpired()) break;
    result = TMV_SUCCESS;
    if (!LookAtQueue(queued, stalled, lookMs)) {
      result = TMV_ERROR_CANCELLED;
      break;
    }
  }
  connection.SetIoTimeout(m_timeouts.ioTimeoutMs);
  connection.ExpiresNever();
  return result;
}

TMV_Result FRW_HttpServerSocketTask::Read(const TMV_BufferedInputStreamReference& stream,
                                          TMV_HttpRequest*& request,
                                          TMV_HttpRequestContext* context) {
  request = nullptr;
  m_framingIntact = true;
  if (stream.IsNull()) return TMV_ERROR_INVALID_PARAMETERS;
  TMV_SocketInfo info;
  // Without addresses the request is still read; its URL then names no
  // local host.
  if (TMV_Failed(GetInfo(info))) info = TMV_SocketInfo();
  if (context != nullptr) {
    context->SetLocalAddress(info.localAddress);
    context->SetRemoteAddress(info.remoteAddress);
  }
  TMV_Result result = stream->SetBufferSize(kHeadBufferSize);
  if (TMV_Failed(result)) return result;
  TMV_HttpRequest* parsed = nullptr;
  // Datagrams keep the tolerant reading: many stacks pad or garble them,
  // and nothing is answered.
  result = TMV_HttpRequest::Parse(*stream, &info.localAddress, parsed,
                                  m_stayAlive ? TMV_HTTP_HEAD_TOLERANT : TMV_HTTP_HEAD_STRICT);
  std::unique_ptr<TMV_HttpRequest> owned(parsed);
  if (TMV_Failed(result)) return result;
  if (owned == nullptr) return TMV_FAILURE;
  // A datagram's sender is known only once it has been received.
  if (context != nullptr && TMV_Succeeded(GetInfo(info))) {
    context->SetLocalAddress(info.localAddress);
    context->SetRemoteAddress(info.remoteAddress);
  }
  // Datagrams name group addresses as their host; the SSDP listeners judge
  // them.
  if (!m_stayAlive) {
    result = FRW_HttpServerFraming::CheckRequestHead(*owned);
    if (TMV_Failed(result)) {
      // Handed out all the same, so that the caller can answer it.
      request = owned.release();
      return result;
    }
  }
  if (FRW_HttpServerFraming::LeavesBodyUnread(*owned)) m_framingIntact = false;
  result = ReadBody(stream, *owned);
  // Heads are read buffered again, also after a failure.
  TMV_Result buffered = stream->SetBufferSize(kHeadBufferSize);
  if (TMV_Succeeded(result)) result = buffered;
  if (TMV_Failed(result)) return result;
  request = owned.release();
  return TMV_SUCCESS;
}

TMV_Result FRW_HttpServerSocketTask::ReadBody(const TMV_BufferedInputStreamReference& stream,
                                              TMV_HttpRequest& request) {
  TMV_HttpBodyFraming framing = TMV_HTTP_BODY_NONE;
  uint64_t length = 0;
  TMV_Result result = FRW_HttpServerFraming::GetRequestBodyFraming(request, framing, length);
  if (TMV_Failed(result) || framing == TMV_HTTP_BODY_NONE) return result;

  if (!m_stayAlive && FRW_HttpServerFraming::ExpectsContinue(request)) {
    // The client holds its body back until told to send it.
    if (m_connection.IsNull()) return TMV_ERROR_INVALID_STATE;
    result = m_connection->WriteFully(
        FRW_HTTP_CONTINUE_RESPONSE, static_cast<uint32_t>(std::strlen(FRW_HTTP_CONTINUE_RESPONSE)));
    if (TMV_Succeeded(result)) result = m_connection->Flush();
    if (TMV_Failed(result)) return result;
  }

  const TMV_HttpHeaderList& headers = request.GetHeaders();
  std::unique_ptr<TMV_HttpEntity> entity(new TMV_HttpEntity(headers));
  TMV_Reference<FRW_HttpRequestBody> body(new FRW_HttpRequestBody(m_bodyBudget));
  // Body bytes are taken exactly: first what the head's read left buffered,
  // then straight from the connection.
  result = stream->SetBufferSize(0);
  if (TMV_Failed(result)) return result;
  if (framing == TMV_HTTP_BODY_CHUNKED) {
    TMV_HttpChunkedInputStream chunked(stream);
    result = body->Receive(chunked, FRW_HTTP_MAX_REQUEST_BODY);
    if (TMV_Succeeded(result)) {
      // The limit is reached: the body must end right here. One byte more
      // refuses it without holding it.
      uint8_t extra = 0;
      uint32_t got = 0;
      result = chunked.Read(&extra, 1, &got);
      if (TMV_Succeeded(result)) return TMV_ERROR_INVALID_PARAMETERS;
    }
    // The body's end reads as the end of the stream; it is the normal end
    // only after the last chunk, and else a connection that ended early.
    if (result == TMV_ERROR_END_OF_STREAM && chunked.HasEnded()) result = TMV_SUCCESS;
    if (TMV_Failed(result)) return result;
    // The body is plain bytes in memory now; codings applied before the
    // chunks stay named.
    result = entity->SetTransferEncoding(
        TMV_HttpWithoutLastCoding(TMV_HttpGetTransferCodings(headers)).GetChars());
    if (TMV_Failed(result)) return result;
    uint64_t received = 0;
    result = body->GetSize(received);
    if (TMV_Failed(result)) return result;
    entity->SetContentLength(received);
    if (TMV_HttpHasConflictingFraming(headers)) {
      // A peer on the way may have framed this request by its length, and
      // would take what follows the last chunk for body: answering that as
      // a request would answer one nobody sent it. The length goes, and the
      // connection closes after the answer.
      (void)request.GetHeaders().RemoveHeader(TMV_HTTP_HEADER_CONTENT_LENGTH);  // it is there
      m_framingIntact = false;
    }
  } else {
    result = body->Receive(*stream, length);
    if (TMV_Failed(result)) return result;
  }
  result = entity->SetInputStream(TMV_InputStreamReference(body));
  if (TMV_Succeeded(result)) result = request.SetEntity(entity.release());
  return result;
}

TMV_Result FRW_HttpServerSocketTask::RespondToClient(TMV_HttpRequest& request,
                                                     const TMV_HttpRequestContext& context,
                                                     TMV_HttpResponse*& response) {
  response = nullptr;
  std::unique_ptr<TMV_HttpResponse> made(
      new TMV_HttpResponse(TMV_HTTP_STATUS_OK, TMV_HTTP_REASON_OK, TMV_HTTP_PROTOCOL_1_1));
  TMV_Result result = made->SetEntity(new TMV_HttpEntity());
  if (TMV_Failed(result)) return result;
  const TMV_Result handled = SetupResponse(request, context, *made);
  // Consumed without an answer of its own (every SSDP datagram).
  if (handled == TMV_ERROR_TERMINATED) return TMV_SUCCESS;
  if (TMV_Failed(handled)) {
    result = FRW_HttpServerFraming::SetErrorPage(*made, handled);
    if (TMV_Failed(result)) return result;
  }
  response = made.release();
  return TMV_SUCCESS;
}

TMV_Result FRW_HttpServerSocketTask::Write(TMV_HttpResponse& response, bool& keepAlive,
                                           bool headersOnly) {
  if (m_connection.IsNull()) return TMV_ERROR_INVALID_STATE;
  // From here a blocked write waits on the peer; the handler's part is
  // done. Closed meanwhile: nothing goes out.
  if (!PhaseBegins(FRW_HTTP_PHASE_WRITING)) return TMV_ERROR_CANCELLED;
  TMV_DeadlineStream& connection = *m_connection;
  // The whole response within its time, each wait within the write
  // time-out; reads get theirs back after. The time also bounds the wait
  // for the peer to take what is left of a kept-alive answer.
  m_answerDeadline = TMV_Deadline::AfterMilliseconds(m_timeouts.responseTimeoutMs);
  connection.ExpiresAt(m_answerDeadline);
  connection.SetIoTimeout(m_timeouts.writeTimeoutMs);
  TMV_Result result = TMV_SUCCESS;
  if (!headersOnly && FitsWithHead(response)) {
    // The head and a small body leave in one write: a SOAP answer then
    // costs one send, not two.
    TMV_MemoryStream together;
    result = SendResponseHeaders(response, together, keepAlive);
    if (TMV_Succeeded(result)) result = SendResponseBody(response, together);
    const TMV_DataBuffer& bytes = together.GetBuffer();
    if (TMV_Succeeded(result)) result = connection.WriteFully(bytes.GetData(), bytes.GetDataSize());
  } else {
    result = SendResponseHeaders(response, connection, keepAlive);
    if (TMV_Succeeded(result) && !headersOnly) result = SendResponseBody(response, connection);
  }
  // Whatever a small last segment the system holds back goes out now.
  if (TMV_Succeeded(result)) result = connection.Flush();
  connection.SetIoTimeout(m_timeouts.ioTimeoutMs);
  connection.ExpiresNever();
  return result;
}

TMV_Result FRW_HttpServerSocketTask::SendResponseHeaders(TMV_HttpResponse& response,
                                                         TMV_OutputStream& output,
                                                         bool& keepAlive) {
  TMV_Result result = FRW_HttpServerFraming::CompleteResponseHead(response, keepAlive);
  if (TMV_Failed(result)) return result;
  return response.Emit(output);
}

TMV_Result FRW_HttpServerSocketTask::SendResponseBody(TMV_HttpResponse& response,
                                                      TMV_OutputStream& output) {
  return TMV_HttpRequestHandler::SendEntityBody(response, output);
}

bool FRW_HttpServerSocketTask::RefuseRequest(const TMV_HttpRequest* request) {
  TMV_HttpResponse response(TMV_HTTP_STATUS_OK, TMV_HTTP_REASON_OK, TMV_HTTP_PROTOCOL_1_1);
  if (TMV_Failed(FRW_HttpServerFraming::SetRefusalPage(response, request))) {
    return false;  // the connection closes without an answer
  }
  bool keepAlive = false;
  const bool headersOnly = request != nullptr && request->GetMethod() == TMV_HTTP_METHOD_HEAD;
  // The connection closes after it whatever the write did.
  return TMV_Succeeded(Write(response, keepAlive, headersOnly));
}

bool FRW_HttpServerSocketTask::FitsWithHead(const TMV_HttpResponse& response) {
  const TMV_HttpEntity* entity = response.GetEntity();
  return entity != nullptr && entity->HasInputStream() && entity->IsContentLengthKnown() &&
         entity->GetContentLength() <= kBodyWithHeadBytes;
}

bool FRW_HttpServerSocketTask::ShouldBackOff(TMV_Result readResult) {
  switch (readResult) {
    case TMV_ERROR_TIMEOUT:
    case TMV_ERROR_HTTP_INVALID_REQUEST_LINE:
    case TMV_ERROR_HTTP_INVALID_HEAD:
    case TMV_ERROR_INVALID_FORMAT:
    case TMV_ERROR_INVALID_SYNTAX:
    case TMV_ERROR_INVALID_PARAMETERS:
      return false;
    default:
      return true;
  }
}

// ---- FRW_HttpServerTask ----

FRW_HttpServerTask::FRW_HttpServerTask(TMV_HttpRequestHandler* handler, TMV_Socket* socket,
                                       bool stayAlive)
    : FRW_HttpServerSocketTask(socket, stayAlive),
      m_handler(handler),
      m_exchangeHandler(dynamic_cast<FRW_HttpExchangeHandler*>(handler)),
      m_state(socket) {}

FRW_HttpServerTask::~FRW_HttpServerTask() {
  // Unlisted before the base deletes the socket: the accept loop cancels
  // only the sockets of listed states, and only under the list's lock.
  if (!m_served.IsNull()) m_served->Unlist(&m_state);
  if (!m_peerLimit.IsNull()) m_peerLimit->Remove(m_peer);
}

void FRW_HttpServerTask::ListState(const TMV_Reference<FRW_HttpServedConnections>& served) {
  // The first request's phase counts from now, when the connection has its
  // slot, not from the accept: a connection kept waiting for a slot would
  // otherwise be closed the moment it got one. Nothing closes it before it
  // is listed, so the phase always begins.
  (void)m_state.Begin(FRW_HTTP_PHASE_FIRST_REQUEST, TMV_Deadline::Now());
  m_served = served;
  m_served->List(&m_state);
}

bool FRW_HttpServerTask::PhaseBegins(FRW_HttpConnectionPhase phase) {
  return m_state.Begin(phase, TMV_Deadline::Now());
}

bool FRW_HttpServerTask::WriteProgressed() { return m_state.Progressed(TMV_Deadline::Now()); }

bool FRW_HttpServerTask::IsClosedToMakeRoom() {
  FRW_HttpConnectionPhase phase = FRW_HTTP_PHASE_BUSY;
  TMV_TimeStamp since;
  return !m_state.Get(phase, since);
}

TMV_Result FRW_HttpServerTask::SetupResponse(TMV_HttpRequest& request,
                                             const TMV_HttpRequestContext& context,
                                             TMV_HttpResponse& response) {
  if (m_handler == nullptr) return TMV_ERROR_INVALID_STATE;
  return m_handler->SetupResponse(request, context, response);
}

void FRW_HttpServerTask::ResponseWritten(const TMV_HttpRequest& request,
                                         const TMV_HttpRequestContext& context,
                                         const TMV_HttpResponse& response, TMV_Result written) {
  if (m_exchangeHandler != nullptr) {
    m_exchangeHandler->ResponseWritten(request, context, response, written);
  }
}

void FRW_HttpServerTask::HoldPeerPlace(const TMV_Reference<FRW_HttpPeerLimit>& limit,
                                       const TMV_IpAddress& peer) {
  m_peerLimit = limit;
  m_peer = peer;
}
