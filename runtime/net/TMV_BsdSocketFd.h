// A socket descriptor with the waits that give a non-blocking socket its
// blocking behaviour, time-outs and cancellation from another thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/TMV_Result.h"

// Shared, through a thread-safe TMV_Reference, by a socket and every stream
// made from it; the last holder's release closes the descriptor. Any thread
// may call any operation: the waits on the threads doing I/O, Cancel from any
// other thread.
class TMV_BsdSocketFd {
 public:
  // Takes ownership of the descriptor and makes it non-blocking. A cancellable
  // record gets a private wake-up socket pair; when the pair cannot be made the
  // record is not cancellable, and its waits end only by readiness, time-out
  // or a shutdown of the descriptor.
  TMV_BsdSocketFd(int32_t descriptor, bool cancellable);
  // Closes the wake-up pair, then the descriptor.
  ~TMV_BsdSocketFd();
  TMV_BsdSocketFd(const TMV_BsdSocketFd&) = delete;
  TMV_BsdSocketFd& operator=(const TMV_BsdSocketFd&) = delete;

  // Waits until the descriptor is readable (forReading) or writable
  // (forWriting), for at most timeoutMs milliseconds (-1 without limit, 0 not
  // at all). 0 when ready; with checkError a pending socket error (a failed
  // connect) is returned instead. TMV_ERROR_CANCELLED once the record is
  // cancelled, TMV_ERROR_TIMEOUT after the time-out, TMV_ERROR_WOULD_BLOCK for
  // a time-out of 0 with nothing ready, the mapped EBADF for a descriptor that
  // is not open, the mapped EINVAL for a time-out below -1. Another failure
  // found by the wait is its mapped socket error. While it waits the calling
  // thread is registered in the blocker map, so TMV_CancelBlockerSocket can
  // end the wait.
  TMV_Result WaitForCondition(bool forReading, bool forWriting, bool checkError, int32_t timeoutMs);
  // WaitForCondition for reading with the read time-out.
  TMV_Result WaitUntilReadable();
  // WaitForCondition for writing with the write time-out.
  TMV_Result WaitUntilWritable();

  // Marks the record cancelled for good, shuts the connection down when asked,
  // and wakes every wait on it. Never blocks; always 0.
  TMV_Result Cancel(bool shutDown);

  // Clears (blocking) or sets O_NONBLOCK: TMV_ERROR_BLOCKING_MODE_FAILED when
  // the flags cannot be read or written. Records stay non-blocking in this
  // system; the waits rely on it.
  TMV_Result SetBlockingMode(bool blocking);

  int32_t GetDescriptor() const { return m_descriptor; }

  int32_t GetReadTimeout() const { return m_readTimeout.load(); }
  void SetReadTimeout(int32_t timeoutMs) { m_readTimeout.store(timeoutMs); }
  int32_t GetWriteTimeout() const { return m_writeTimeout.load(); }
  void SetWriteTimeout(int32_t timeoutMs) { m_writeTimeout.store(timeoutMs); }

  // Running count of bytes read and written; the read and write streams of one
  // socket may add to it from different threads.
  uint64_t GetBytesTransferred() const { return m_bytesTransferred.load(); }
  void AddBytesTransferred(uint64_t count) { m_bytesTransferred.fetch_add(count); }

  // Whether the socket was last told to send every write at once
  // (TCP_NODELAY): its streams then have nothing to push out on a flush. Kept
  // here so that a flush need not ask the system each time.
  bool IsNoDelay() const { return m_noDelay.load(); }
  void SetNoDelay(bool on) { m_noDelay.store(on); }

  bool IsCancelled() const { return m_cancelled.load(); }
  bool IsCancellable() const { return m_cancellable; }

 private:
  // Each wait and cancel is made on any thread without a lock, so everything
  // that changes after construction is atomic; the rest is fixed.
  const int32_t m_descriptor;
  std::atomic<int32_t> m_readTimeout;   // ms, -1 without limit
  std::atomic<int32_t> m_writeTimeout;  // ms, -1 without limit
  std::atomic<uint64_t> m_bytesTransferred;
  std::atomic<bool> m_noDelay;    // as last set through the socket; off at first
  std::atomic<bool> m_cancelled;  // passes once from false to true, never back
  bool m_cancellable;             // fixed after construction
  int32_t m_wakeSender;           // -1 without a pair
  int32_t m_wakeReceiver;         // -1 without a pair; never read, only waited on
};
