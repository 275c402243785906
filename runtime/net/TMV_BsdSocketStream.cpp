#include "runtime/net/TMV_BsdSocketStream.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>

#include "runtime/net/TMV_SocketErrors.h"

namespace {

// Write tries again while the socket reports room but send still finds none
// (the room was taken between the wait and the send); past this many tries
// the write gives up rather than loop for good.
constexpr int kWriteAttempts = 101;

}  // namespace

// ---- TMV_BsdSocketInputStream ----

TMV_Result TMV_BsdSocketInputStream::Read(void* data, uint32_t count, uint32_t* bytesRead) {
  if (bytesRead != nullptr) *bytesRead = 0;
  // recv of 0 bytes answers 0, which would read as the peer's close.
  if (count == 0) return TMV_SUCCESS;
  if (data == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  if (m_record->GetReadTimeout() != 0) {
    const TMV_Result ready = m_record->WaitUntilReadable();
    if (TMV_Failed(ready)) return ready;
  }
  const ssize_t received = recv(m_record->GetDescriptor(), data, count, 0);
  const int error = errno;
  if (received > 0) {
    if (bytesRead != nullptr) *bytesRead = static_cast<uint32_t>(received);
    m_record->AddBytesTransferred(static_cast<uint64_t>(received));
    return TMV_SUCCESS;
  }
  // A cancel with shutdown makes recv answer 0; that is the cancel, not the
  // peer's close.
  if (m_record->IsCancelled()) return TMV_ERROR_CANCELLED;
  if (received == 0) return TMV_ERROR_END_OF_STREAM;
  return TMV_MapSocketErrorCode(error);
}

TMV_Result TMV_BsdSocketInputStream::Seek(uint64_t offset) {
  (void)offset;
  return TMV_ERROR_NOT_SUPPORTED;
}

TMV_Result TMV_BsdSocketInputStream::Tell(uint64_t& offset) {
  offset = 0;
  return TMV_SUCCESS;
}

TMV_Result TMV_BsdSocketInputStream::GetSize(uint64_t& size) {
  size = 0;
  return TMV_ERROR_NOT_SUPPORTED;
}

TMV_Result TMV_BsdSocketInputStream::GetAvailable(uint64_t& available) {
  // Nothing may be buffered, yet the socket be readable: the peer closed, an
  // error is pending, or the socket was cancelled. Reporting one byte then
  // makes the reader call Read and meet it instead of waiting for data that
  // never comes. A poll that does not wait looks without touching the
  // pending error; a wait would take it, and the Read would then see a reset
  // connection as an orderly end. A failed poll also counts as something to
  // meet.
  if (m_record->IsCancelled()) {
    available = 1;
    return TMV_SUCCESS;
  }
  pollfd probe = {};
  probe.fd = m_record->GetDescriptor();
  probe.events = POLLIN | POLLRDHUP;
  const int ready = poll(&probe, 1, 0);
  // The usual answer after a message: nothing there, found with one call.
  if (ready == 0) {
    available = 0;
    return TMV_SUCCESS;
  }
  int pending = 0;
  if (ioctl(m_record->GetDescriptor(), FIONREAD, &pending) != 0) {
    available = 0;
    return TMV_ERROR_BLOCKING_MODE_FAILED;
  }
  available = pending > 0 ? static_cast<uint64_t>(pending) : 1;
  return TMV_SUCCESS;
}

// ---- TMV_BsdSocketOutputStream ----

TMV_Result TMV_BsdSocketOutputStream::Write(const void* data, uint32_t count,
                                            uint32_t* bytesWritten) {
  if (bytesWritten != nullptr) *bytesWritten = 0;
  if (data == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  // send of 0 bytes answers 0, which would read as a lost connection.
  if (count == 0) return TMV_SUCCESS;
  // A connection nearly always has room, so the send comes first and the
  // wait only when it finds none: one system call per write, not two.
  for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
    const int32_t timeoutMs = m_record->GetWriteTimeout();
    // What a wait would answer before looking at the socket is still
    // answered before anything is sent.
    if (timeoutMs != 0 && m_record->IsCancelled()) return TMV_ERROR_CANCELLED;
    if (timeoutMs < -1) return TMV_MapSocketErrorCode(EINVAL);
    const ssize_t sent = send(m_record->GetDescriptor(), data, count, MSG_NOSIGNAL);
    const int error = errno;
    if (sent > 0) {
      if (bytesWritten != nullptr) *bytesWritten = static_cast<uint32_t>(sent);
      m_record->AddBytesTransferred(static_cast<uint64_t>(sent));
      return TMV_SUCCESS;
    }
    if (m_record->IsCancelled()) return TMV_ERROR_CANCELLED;
    if (sent == 0) return TMV_ERROR_CONNECTION_RESET;
    const TMV_Result result = TMV_MapSocketErrorCode(error);
    if (result != TMV_ERROR_WOULD_BLOCK) return result;
    if (timeoutMs == 0) return TMV_ERROR_WOULD_BLOCK;
    const TMV_Result ready = m_record->WaitUntilWritable();
    if (TMV_Failed(ready)) return ready;
  }
  return TMV_ERROR_WRITE_FAILED;
}

TMV_Result TMV_BsdSocketOutputStream::Seek(uint64_t offset) {
  (void)offset;
  return TMV_ERROR_NOT_SUPPORTED;
}

TMV_Result TMV_BsdSocketOutputStream::Tell(uint64_t& offset) {
  offset = 0;
  return TMV_SUCCESS;
}

// Nagle's algorithm holds a small last segment back until the previous one
// is acknowledged. Switching TCP_NODELAY on sends what is held at once;
// switching it off again keeps later small writes coalescing.
TMV_Result TMV_BsdSocketOutputStream::Flush() {
  // Known without asking the system: nothing is held back.
  if (m_record->IsNoDelay()) return TMV_SUCCESS;
  const int descriptor = m_record->GetDescriptor();
  int noDelay = 0;
  socklen_t length = sizeof(noDelay);
  if (getsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length) != 0) {
    return TMV_ERROR_GET_OPTION_FAILED;
  }
  // Already sending every write at once: nothing is held back.
  if (noDelay != 0) return TMV_SUCCESS;
  const int on = 1;
  if (setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) != 0) {
    return TMV_ERROR_SET_OPTION_FAILED;
  }
  // An empty send pushes out what is queued on systems where setting the
  // option alone does not. Nothing is written, so its result tells nothing:
  // a broken connection shows at the next write.
  send(descriptor, &on, 0, MSG_NOSIGNAL);
  const int off = 0;
  if (setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &off, sizeof(off)) != 0) {
    return TMV_ERROR_SET_OPTION_FAILED;
  }
  return TMV_SUCCESS;
}
