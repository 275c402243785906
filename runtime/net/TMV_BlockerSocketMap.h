// Which socket record each thread is waiting on, so that a thread's blocked
// socket call can be cancelled knowing only the thread.
#pragma once

#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/net/TMV_HashMap.h"
#include "runtime/system/TMV_Mutex.h"

class TMV_BsdSocketFd;

// The process's one map from thread id (the POSIX id) to the record the thread
// waits on. Any thread may call. Its lock is taken alone: nothing else is
// locked while it is held, and under it only the record's cancellation runs
// (system calls, no locks).
class TMV_BlockerSocketMap {
 public:
  // Made on first use and never destroyed: detached threads may still finish
  // a socket wait while the process runs its exit handlers, after the static
  // destructors have run, and they must find the map intact.
  static TMV_BlockerSocketMap& Instance();

  // Records the thread's record (adding or replacing its entry), or with null
  // removes the entry: TMV_ERROR_NO_SUCH_ITEM when there is none.
  TMV_Result Set(uint64_t threadId, TMV_BsdSocketFd* record);

  // Cancels the thread's record, shutting its connection down:
  // TMV_ERROR_NO_SUCH_ITEM when the thread is not waiting.
  TMV_Result Cancel(uint64_t threadId);

 private:
  TMV_BlockerSocketMap() = default;
  TMV_BlockerSocketMap(const TMV_BlockerSocketMap&) = delete;
  TMV_BlockerSocketMap& operator=(const TMV_BlockerSocketMap&) = delete;

  TMV_Mutex m_lock;
  // Not owning: a thread is registered only inside a wait on the record, and
  // the waiter holds the record for that whole time.
  TMV_HashMap<uint64_t, TMV_BsdSocketFd*> m_records TMV_GUARDED_BY(m_lock);
};

// TMV_BlockerSocketMap::Instance().Set(threadId, record).
TMV_Result TMV_SetBlockerSocket(uint64_t threadId, TMV_BsdSocketFd* record);

// TMV_BlockerSocketMap::Instance().Cancel(threadId).
TMV_Result TMV_CancelBlockerSocket(uint64_t threadId);
