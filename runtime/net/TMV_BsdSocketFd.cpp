#include "runtime/net/TMV_BsdSocketFd.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "runtime/net/TMV_BlockerSocketMap.h"
#include "runtime/net/TMV_SocketErrors.h"

namespace {

// The blocker map's key for the calling thread: its POSIX id.
uint64_t CurrentThreadId() { return static_cast<uint64_t>(pthread_self()); }

// Keeps the calling thread registered in the blocker map for one wait and
// unregisters it on every path out.
class BlockerRegistration {
 public:
  explicit BlockerRegistration(TMV_BsdSocketFd* record) : m_threadId(CurrentThreadId()) {
    TMV_SetBlockerSocket(m_threadId, record);
  }
  ~BlockerRegistration() {
    // Cannot miss: the constructor made the entry and only this thread
    // removes it.
    TMV_SetBlockerSocket(m_threadId, nullptr);
  }
  BlockerRegistration(const BlockerRegistration&) = delete;
  BlockerRegistration& operator=(const BlockerRegistration&) = delete;

 private:
  const uint64_t m_threadId;
};

// poll, called again after a signal with what is left of the time-out.
// Returns poll's result; errno holds the failure when it is negative.
int PollUntilDone(pollfd* descriptors, nfds_t count, int32_t timeoutMs) {
  if (timeoutMs < 0) {
    int ready;
    do {
      ready = poll(descriptors, count, -1);
    } while (ready < 0 && errno == EINTR);
    return ready;
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  int remaining = timeoutMs;
  for (;;) {
    const int ready = poll(descriptors, count, remaining);
    if (ready >= 0 || errno != EINTR) return ready;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    remaining = left.count() > 0 ? static_cast<int>(left.count()) : 0;
  }
}

// The socket's pending error mapped, or whenNone when there is none. Reading
// it clears it, so the error is reported once, here.
TMV_Result TakeSocketError(int descriptor, TMV_Result whenNone) {
  int error = 0;
  socklen_t length = sizeof(error);
  if (getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
    return TMV_MapSocketErrorCode(errno);
  }
  return error != 0 ? TMV_MapSocketErrorCode(error) : whenNone;
}

}  // namespace

TMV_BsdSocketFd::TMV_BsdSocketFd(int32_t descriptor, bool cancellable)
    : m_descriptor(descriptor),
      m_readTimeout(-1),
      m_writeTimeout(-1),
      m_bytesTransferred(0),
      m_noDelay(false),
      m_cancelled(false),
      m_cancellable(false),
      m_wakeSender(-1),
      m_wakeReceiver(-1) {
  // A failure here means the descriptor is not open (a failed socket()); its
  // first wait reports that as EBADF, so there is nothing to report now.
  const int flags = fcntl(m_descriptor, F_GETFL);
  if (flags >= 0) fcntl(m_descriptor, F_SETFL, flags | O_NONBLOCK);
  if (!cancellable) return;
  // Close-on-exec, so a child process cannot keep the pair alive. Both ends
  // are non-blocking: the sender so that a cancel can never block, the
  // receiver because it is only ever waited on, never read.
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0) {
    // Documented fallback: without a pair the record is not cancellable.
    return;
  }
  m_wakeSender = pair[0];
  m_wakeReceiver = pair[1];
  m_cancellable = true;
}

TMV_BsdSocketFd::~TMV_BsdSocketFd() {
  // Errors from close are not reported: nobody is left to tell, and Linux has
  // released the descriptor whatever close answers.
  if (m_wakeSender >= 0) close(m_wakeSender);
  if (m_wakeReceiver >= 0) close(m_wakeReceiver);
  if (m_descriptor >= 0) close(m_descriptor);
}

// The wait uses poll, which has no limit on descriptor numbers (select's sets
// stop at 1024). How poll's answers become results:
// - POLLIN or POLLRDHUP, and POLLHUP, make a read wait ready: after a hang-up
//   the read itself reports the end of the stream.
// - POLLOUT makes a write wait ready; POLLHUP and POLLERR make a wait in
//   either direction ready, so the next call meets the failure at once.
// - POLLERR reads SO_ERROR: a pending error is the result; none leaves the
//   ready result. A wait in neither direction woken by POLLERR or POLLHUP
//   without a pending error gives TMV_FAILURE.
// - POLLPRI is never asked for: TCP urgent data must not end or fail a wait.
// - POLLNVAL (the descriptor is not open) gives the mapped EBADF.
// - Only the wake-up pair readable, without a cancellation: TMV_ERROR_INTERNAL.
TMV_Result TMV_BsdSocketFd::WaitForCondition(bool forReading, bool forWriting, bool checkError,
                                             int32_t timeoutMs) {
  if (m_descriptor < 0) return TMV_MapSocketErrorCode(EBADF);
  // Every negative time-out means no limit to poll; only -1 means that here.
  if (timeoutMs < -1) return TMV_MapSocketErrorCode(EINVAL);

  BlockerRegistration registration(this);
  // A record cancelled earlier answers at once, also one without a wake-up
  // pair, whose waits nothing else would end.
  if (IsCancelled()) return TMV_ERROR_CANCELLED;

  pollfd descriptors[2] = {};
  descriptors[0].fd = m_descriptor;
  if (forReading) descriptors[0].events |= POLLIN | POLLRDHUP;
  if (forWriting) descriptors[0].events |= POLLOUT;
  nfds_t count = 1;
  // A wait that does not wait needs no wake-up.
  if (timeoutMs != 0 && m_cancellable) {
    descriptors[1].fd = m_wakeReceiver;
    descriptors[1].events = POLLIN;
    count = 2;
  }

  const int ready = PollUntilDone(descriptors, count, timeoutMs);
  const int pollError = errno;
  // The cancelled flag is set before the shutdown or the wake-up byte that
  // ends poll, so it is seen here.
  if (IsCancelled()) return TMV_ERROR_CANCELLED;
  if (ready == 0) return timeoutMs == 0 ? TMV_ERROR_WOULD_BLOCK : TMV_ERROR_TIMEOUT;
  if (ready < 0) return TMV_MapSocketErrorCode(pollError);

  const short events = descriptors[0].revents;
  if (events & POLLNVAL) return TMV_MapSocketErrorCode(EBADF);
  const bool failed = (events & (POLLERR | POLLHUP)) != 0;
  const bool readyToRead = forReading && (events & (POLLIN | POLLRDHUP | POLLHUP | POLLERR));
  const bool readyToWrite = forWriting && (events & (POLLOUT | POLLHUP | POLLERR));
  if (readyToRead || readyToWrite) {
    if (checkError || (events & POLLERR)) return TakeSocketError(m_descriptor, TMV_SUCCESS);
    return TMV_SUCCESS;
  }
  if (failed) return TakeSocketError(m_descriptor, TMV_FAILURE);
  return TMV_ERROR_INTERNAL;
}

TMV_Result TMV_BsdSocketFd::WaitUntilReadable() {
  return WaitForCondition(true, false, false, GetReadTimeout());
}

TMV_Result TMV_BsdSocketFd::WaitUntilWritable() {
  return WaitForCondition(false, true, false, GetWriteTimeout());
}

TMV_Result TMV_BsdSocketFd::Cancel(bool shutDown) {
  // Set before the shutdown and the byte, which end the waits that read it.
  const bool first = !m_cancelled.exchange(true);
  if (shutDown && m_descriptor >= 0) {
    // Fails with ENOTCONN on a socket that never connected; the flag and the
    // byte still end its waits, so the failure changes nothing.
    shutdown(m_descriptor, SHUT_RDWR);
  }
  // One byte is enough: it is never read, so the pair stays readable and
  // every later wait ends at once. Writing it only once keeps the pair's
  // queue from filling, whatever the number of cancels.
  if (first && m_cancellable) {
    const char wakeUp = 0;
    // Non-blocking; it can fail only when the kernel is out of buffers. The
    // flag is set, and waits check it whenever they end.
    send(m_wakeSender, &wakeUp, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  return TMV_SUCCESS;
}

TMV_Result TMV_BsdSocketFd::SetBlockingMode(bool blocking) {
  const int flags = fcntl(m_descriptor, F_GETFL);
  if (flags < 0) return TMV_ERROR_BLOCKING_MODE_FAILED;
  const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  if (fcntl(m_descriptor, F_SETFL, wanted) != 0) return TMV_ERROR_BLOCKING_MODE_FAILED;
  return TMV_SUCCESS;
}
