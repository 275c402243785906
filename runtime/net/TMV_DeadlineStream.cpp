/*
 * Holds a socket's input and output streams to one shared deadline, and to an optional per-call
 * cap, by setting the socket's read or write time-out just before each Read, Write or Flush is
 * passed on. The deadline and the idle flag are atomics; GetWait turns the deadline into the
 * milliseconds left, and Prepare hands them to the socket. With an AnswerWatch set, reads go
 * through ReadAnswer, which cuts the wait into slices so that the watch can be asked whether the
 * answer is late, and which gives up once. Seeks, tells and size queries are passed on untouched.
 */
#include "runtime/net/TMV_DeadlineStream.h"

#include "runtime/net/TMV_Socket.h"
#include "runtime/streams/TMV_BufferedOutputStream.h"

namespace {

// Stored in m_deadline for a deadline that never passes; GetDeadline turns it back into
// TMV_Deadline::Never.
constexpr int64_t kNever = INT64_MAX;
// While an answer that has not begun is awaited, the wait wakes this often
// to ask its watch again.
constexpr int32_t kAnswerLookMs = 100;

}  // namespace

TMV_DeadlineStream::TMV_DeadlineStream(const TMV_InputStreamReference& input,
                                       const TMV_OutputStreamReference& output,
                                       TMV_SocketInterface* socket, int32_t ioTimeoutMs)
    : m_input(input),
      m_output(output),
      m_socket(socket),
      m_ioTimeoutMs(ioTimeoutMs),
      m_deadline(kNever) {}

TMV_Result TMV_DeadlineStream::Open(TMV_SocketInterface& socket, int32_t ioTimeoutMs,
                                    TMV_DeadlineStreamReference& stream,
                                    uint32_t outputBufferSize) {
  // Emptied first, so on any failure the caller holds no stream.
  stream.Release();
  TMV_InputStreamReference input;
  TMV_OutputStreamReference output;
  TMV_Result result = socket.GetInputStream(input);
  if (TMV_Succeeded(result)) result = socket.GetOutputStream(output);
  if (TMV_Failed(result)) return result;
  // With a buffer, writes gather in TMV_BufferedOutputStream and reach the socket on its flushes,
  // which Flush prepares with the write time-out.
  if (outputBufferSize > 0) output = new TMV_BufferedOutputStream(output, outputBufferSize);
  // The socket is kept as a plain pointer; Prepare uses it to set the time-outs before each call.
  stream = new TMV_DeadlineStream(input, output, &socket, ioTimeoutMs);
  return TMV_SUCCESS;
}

void TMV_DeadlineStream::ExpiresAfter(int32_t timeoutMs) {
  ExpiresAt(TMV_Deadline::AfterMilliseconds(timeoutMs));
}

void TMV_DeadlineStream::ExpiresAt(const TMV_Deadline& deadline) {
  // A fixed deadline caps reads by the I/O time-out as well; only ExpiresAfterIdle lifts that cap.
  m_idle.store(false);
  m_deadline.store(deadline.IsNever() ? kNever : deadline.GetTime().ToNanoseconds());
}

void TMV_DeadlineStream::ExpiresAfterIdle(int32_t timeoutMs) {
  TMV_Deadline deadline = TMV_Deadline::AfterMilliseconds(timeoutMs);
  // Idle mode: reads wait for the deadline alone, while writes stay capped by the I/O time-out.
  m_idle.store(true);
  m_deadline.store(deadline.IsNever() ? kNever : deadline.GetTime().ToNanoseconds());
}

void TMV_DeadlineStream::ExpiresNever() { ExpiresAt(TMV_Deadline::Never()); }

TMV_Deadline TMV_DeadlineStream::GetDeadline() const {
  int64_t nanoseconds = m_deadline.load();
  if (nanoseconds == kNever) return TMV_Deadline::Never();
  return TMV_Deadline::At(TMV_TimeStamp::FromNanoseconds(nanoseconds));
}

void TMV_DeadlineStream::WatchAnswer(AnswerWatch* watch, int32_t answerWaitMs) {
  m_answerWatch = watch;
  m_answerWaitMs = answerWaitMs;
}

TMV_Result TMV_DeadlineStream::GetWait(bool reading, int32_t& waitMs) const {
  TMV_Deadline deadline = GetDeadline();
  // Read once: a deadline that passes between a test and the wait would
  // otherwise become a wait of 0, which the socket answers as "would block".
  waitMs = deadline.GetRemainingMilliseconds();
  // A passed deadline is answered here, so that 0 never reaches the socket, where it would mean
  // "would block".
  if (waitMs == 0) return TMV_ERROR_TIMEOUT;
  int32_t ioTimeoutMs = m_ioTimeoutMs.load();
  // Example: with 5000 ms left and ioTimeoutMs 2000, a write waits 2000 ms and an idle read 5000;
  // a negative wait has no limit and takes the cap, and a negative cap caps nothing.
  bool capped = !(reading && m_idle.load());
  if (capped && ioTimeoutMs >= 0 && (waitMs < 0 || waitMs > ioTimeoutMs)) waitMs = ioTimeoutMs;
  return TMV_SUCCESS;
}

TMV_Result TMV_DeadlineStream::Prepare(bool reading) {
  int32_t waitMs = 0;
  TMV_Result result = GetWait(reading, waitMs);
  // Without a socket nothing is set, and the streams keep whatever time-outs they had.
  if (TMV_Failed(result) || m_socket == nullptr) return result;
  return reading ? m_socket->SetReadTimeout(waitMs) : m_socket->SetWriteTimeout(waitMs);
}

// ---- Input ----

TMV_Result TMV_DeadlineStream::Read(void* data, uint32_t count, uint32_t* bytesRead) {
  if (bytesRead != nullptr) *bytesRead = 0;
  if (m_input.IsNull()) return TMV_ERROR_INVALID_STATE;
  // A watched answer goes through ReadAnswer, which may give up before the deadline.
  if (m_answerWatch != nullptr) return ReadAnswer(data, count, bytesRead);
  return ReadInTime(data, count, bytesRead);
}

TMV_Result TMV_DeadlineStream::ReadInTime(void* data, uint32_t count, uint32_t* bytesRead) {
  TMV_Result result = Prepare(true);
  if (TMV_Failed(result)) return result;
  return m_input->Read(data, count, bytesRead);
}

TMV_Result TMV_DeadlineStream::ReadAnswer(void* data, uint32_t count, uint32_t* bytesRead) {
  if (!m_answerAwaited) {
    // A reader reads only once its whole request is out.
    m_answerAwaited = true;
    // The give-up time starts at the first read after the watch is set, not when WatchAnswer is
    // called.
    m_answerGiveUp = TMV_Deadline::AfterMilliseconds(m_answerWaitMs);
  }
  const TMV_Result result =
      m_answerGivenUp ? TMV_ERROR_TIMEOUT : ReadAnswerInTime(data, count, bytesRead);
  if (TMV_Succeeded(result)) {
    m_answerBegun = true;
  } else if (result == TMV_ERROR_TIMEOUT && !m_answerBegun && !m_answerGivenUp) {
    // AnswerGivenUp is told at most once, and only for a time-out before any byte of the answer; a
    // time-out once the answer has begun is passed on without it.
    m_answerGivenUp = true;
    m_answerWatch->AnswerGivenUp();
  }
  return result;
}

TMV_Result TMV_DeadlineStream::ReadAnswerInTime(void* data, uint32_t count, uint32_t* bytesRead) {
  // An answer under way is a peer that answers: it gets the whole wait.
  // Without a socket the wait cannot be cut into slices.
  if (m_answerBegun || m_answerWaitMs < 0 || m_socket == nullptr) {
    return ReadInTime(data, count, bytesRead);
  }
  int32_t waitMs = 0;
  // The whole wait, capped as for any read; the slices below never run past it.
  TMV_Result result = GetWait(true, waitMs);
  if (TMV_Failed(result)) return result;
  const TMV_Deadline waitEnd = TMV_Deadline::AfterMilliseconds(waitMs);
  for (;;) {
    // Example with a 250 ms wait and a watch not yet due: slices of 100 and 100 time out and loop,
    // then with about 50 ms left the last slice waits 50 and its result stands.
    int32_t slice = kAnswerLookMs;
    if (m_answerWatch->IsAnswerDue()) {
      if (m_answerGiveUp.HasPassed()) return TMV_ERROR_TIMEOUT;
      // Until the answer wait has passed, what the watch says changes
      // nothing.
      slice = m_answerGiveUp.GetRemainingMilliseconds();
    }
    const int32_t left = waitEnd.GetRemainingMilliseconds();
    // A negative left means no limit, so no slice is ever the last.
    const bool last = left >= 0 && left <= slice;
    // At least 1 ms: a wait of 0 would not wait at all.
    result = m_socket->SetReadTimeout(last ? (left > 0 ? left : 1) : slice);
    if (TMV_Succeeded(result)) result = m_input->Read(data, count, bytesRead);
    // A time-out on a slice that is not the last only means the watch is asked again.
    if (result != TMV_ERROR_TIMEOUT || last) return result;
  }
}

TMV_Result TMV_DeadlineStream::InputSeek(uint64_t offset) {
  if (m_input.IsNull()) return TMV_ERROR_INVALID_STATE;
  return m_input->Seek(offset);
}

TMV_Result TMV_DeadlineStream::InputTell(uint64_t& offset) {
  offset = 0;
  if (m_input.IsNull()) return TMV_ERROR_INVALID_STATE;
  return m_input->Tell(offset);
}

TMV_Result TMV_DeadlineStream::GetSize(uint64_t& size) {
  size = 0;
  if (m_input.IsNull()) return TMV_ERROR_INVALID_STATE;
  return m_input->GetSize(size);
}

// Nothing waits here, so no time-out is prepared first.
TMV_Result TMV_DeadlineStream::GetAvailable(uint64_t& available) {
  available = 0;
  if (m_input.IsNull()) return TMV_ERROR_INVALID_STATE;
  return m_input->GetAvailable(available);
}

// ---- Output ----

TMV_Result TMV_DeadlineStream::Write(const void* data, uint32_t count, uint32_t* bytesWritten) {
  if (bytesWritten != nullptr) *bytesWritten = 0;
  if (m_output.IsNull()) return TMV_ERROR_INVALID_STATE;
  TMV_Result result = Prepare(false);
  if (TMV_Failed(result)) return result;
  return m_output->Write(data, count, bytesWritten);
}

TMV_Result TMV_DeadlineStream::Flush() {
  if (m_output.IsNull()) return TMV_ERROR_INVALID_STATE;
  // A flush of a buffering stream writes, and is held to the deadline too.
  TMV_Result result = Prepare(false);
  if (TMV_Failed(result)) return result;
  return m_output->Flush();
}

TMV_Result TMV_DeadlineStream::OutputSeek(uint64_t offset) {
  if (m_output.IsNull()) return TMV_ERROR_INVALID_STATE;
  return m_output->Seek(offset);
}

TMV_Result TMV_DeadlineStream::OutputTell(uint64_t& offset) {
  offset = 0;
  if (m_output.IsNull()) return TMV_ERROR_INVALID_STATE;
  return m_output->Tell(offset);
}
