// A connection's input and output as one stream with a deadline armed on it,
// rather than a time-out handed to each call: once armed, every read and
// write fails with TMV_ERROR_TIMEOUT when the deadline has passed, however
// steadily the peer trickles its bytes, and a wait blocked in the socket ends
// at the deadline. Each single wait is also bounded by the I/O time-out, so a
// silent peer is dropped sooner than a slow one. Servers arm it for a whole
// request, a whole response or the idle time between two requests; the
// client arms it for a whole exchange.
//
// Over a socket, each wait is bounded by setting the socket's read or write
// time-out just before it: while a socket is used through this stream, the
// stream owns those two time-outs. Without a socket (streams that are not a
// socket's, or a connection that cannot name its socket) the deadline is
// checked before each call only, and a call that blocks waits as the
// underlying stream's own time-outs say.
//
// A stream that carries a request out and then reads its answer may also
// have the answer watched (WatchAnswer): an answer slow to begin is then
// given up before the deadline when its watcher says it must not hold
// things up.
//
// Threads: one reader and one writer may use it at once, as with a socket's
// two streams; either of them may arm the deadline.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/streams/TMV_InputStream.h"
#include "runtime/streams/TMV_OutputStream.h"
#include "runtime/system/TMV_Deadline.h"
#include "runtime/text/TMV_Reference.h"

class TMV_SocketInterface;

class TMV_DeadlineStream : public TMV_DelegatingInputStream, public TMV_DelegatingOutputStream {
 public:
  // What the owner of a watched answer is asked and told, on the reading
  // thread.
  class AnswerWatch {
   public:
    virtual ~AnswerWatch() = default;
    // Whether an answer that has not begun is to be given up once the
    // answer wait has passed since the first read. Asked before each wait
    // for such an answer and again every 100 ms while it lasts, so that a
    // change while the peer is silent is seen.
    virtual bool IsAnswerDue() = 0;
    // The answer was given up: a read failed with TMV_ERROR_TIMEOUT before
    // any byte of it came, by the rule above or at a time-out. Once per
    // stream.
    virtual void AnswerGivenUp() = 0;
  };

  // Shares both handles (either may be null: the calls of that side then
  // fail with TMV_ERROR_INVALID_STATE). The socket, when given, is the one
  // the streams belong to; it is not owned and outlives this stream. Each
  // wait is bounded by ioTimeoutMs (-1: no limit); no deadline is armed.
  TMV_DeadlineStream(const TMV_InputStreamReference& input, const TMV_OutputStreamReference& output,
                     TMV_SocketInterface* socket = nullptr, int32_t ioTimeoutMs = -1);

  TMV_DeadlineStream(const TMV_DeadlineStream&) = delete;
  TMV_DeadlineStream& operator=(const TMV_DeadlineStream&) = delete;

  // A deadline stream over the socket's own two streams; the socket
  // outlives it. The handle is emptied first and stays empty on failure
  // (the socket's failure to hand out a stream). With an output buffer size,
  // writes gather in a buffer of that size and reach the socket when it
  // fills or on Flush, so a message written in pieces leaves in one send.
  static TMV_Result Open(TMV_SocketInterface& socket, int32_t ioTimeoutMs,
                         TMV_Reference<TMV_DeadlineStream>& stream, uint32_t outputBufferSize = 0);

  // Arms the deadline timeoutMs from now (-1: none, the I/O time-out alone
  // bounds each wait; 0: passed already).
  void ExpiresAfter(int32_t timeoutMs);
  void ExpiresAt(const TMV_Deadline& deadline);
  // Arms the deadline for a wait in which the peer may rightly stay silent
  // all the time, such as the idle time between two requests: until the
  // next arming, reads wait for the whole time left instead of the I/O
  // time-out.
  void ExpiresAfterIdle(int32_t timeoutMs);
  // No deadline: each wait is bounded by the I/O time-out alone.
  void ExpiresNever();
  TMV_Deadline GetDeadline() const;
  bool HasExpired() const { return GetDeadline().HasPassed(); }

  // Watches the answer that the reads of this stream carry (null: none,
  // the default); the watch is not owned and outlives the reads. The first
  // read marks the request as written whole; from then on an answer of
  // which no byte has come is given up answerWaitMs later while the watch
  // says it is due (-1: only at a time-out). A given-up answer fails every
  // later read with TMV_ERROR_TIMEOUT. Set before the first read.
  void WatchAnswer(AnswerWatch* watch, int32_t answerWaitMs);

  void SetIoTimeout(int32_t ioTimeoutMs) { m_ioTimeoutMs.store(ioTimeoutMs); }
  int32_t GetIoTimeout() const { return m_ioTimeoutMs.load(); }

  // Input: TMV_ERROR_TIMEOUT once the deadline has passed, without reading;
  // otherwise the input's Read, waiting no longer than the I/O time-out and
  // the time left (and, for a watched answer, the answer wait).
  TMV_Result Read(void* data, uint32_t count, uint32_t* bytesRead = nullptr) override;
  TMV_Result InputSeek(uint64_t offset) override;
  TMV_Result InputTell(uint64_t& offset) override;
  TMV_Result GetSize(uint64_t& size) override;
  TMV_Result GetAvailable(uint64_t& available) override;

  // Output: as Read, for the output's Write and Flush.
  TMV_Result Write(const void* data, uint32_t count, uint32_t* bytesWritten = nullptr) override;
  TMV_Result Flush() override;
  TMV_Result OutputSeek(uint64_t offset) override;
  TMV_Result OutputTell(uint64_t& offset) override;

 private:
  // TMV_ERROR_TIMEOUT once the deadline has passed; otherwise bounds the
  // socket's next wait of that side (when there is a socket) by the I/O
  // time-out and the time left.
  TMV_Result Prepare(bool reading);
  // The longest the next wait of that side may take (-1: no limit), or
  // TMV_ERROR_TIMEOUT once the deadline has passed.
  TMV_Result GetWait(bool reading, int32_t& waitMs) const;
  // A read within the deadline and the I/O time-out.
  TMV_Result ReadInTime(void* data, uint32_t count, uint32_t* bytesRead);
  // A read of a watched answer, and its wait in slices while the answer has
  // not begun.
  TMV_Result ReadAnswer(void* data, uint32_t count, uint32_t* bytesRead);
  TMV_Result ReadAnswerInTime(void* data, uint32_t count, uint32_t* bytesRead);

  TMV_InputStreamReference m_input;
  TMV_OutputStreamReference m_output;
  TMV_SocketInterface* m_socket;  // not owned; may be null
  std::atomic<int32_t> m_ioTimeoutMs;
  // The deadline as monotonic nanoseconds (INT64_MAX: none), and whether it
  // lifts the I/O time-out from reads; atomic, since the reader and the
  // writer may each arm it.
  std::atomic<int64_t> m_deadline;
  std::atomic<bool> m_idle{false};

  // The watched answer; the reading thread's alone.
  AnswerWatch* m_answerWatch = nullptr;  // not owned
  int32_t m_answerWaitMs = -1;
  bool m_answerAwaited = false;  // the first read came: the request is out
  bool m_answerBegun = false;    // a byte of the answer came
  bool m_answerGivenUp = false;
  TMV_Deadline m_answerGiveUp;  // the first read + the answer wait
};

typedef TMV_Reference<TMV_DeadlineStream> TMV_DeadlineStreamReference;
