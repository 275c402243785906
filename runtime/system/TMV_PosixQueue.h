// The POSIX half of the blocking queues. Only runtime platform files include
// this.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "runtime/system/TMV_Deadline.h"
#include "runtime/system/TMV_PosixMutex.h"
#include "runtime/system/TMV_Queue.h"
#include "runtime/text/TMV_List.h"

// Any thread may call Push, Pop, Peek and GetWaiterCount; the owner
// destroys the queue. Destruction order: set aborting under the mutex, wake
// both kinds of waiter, wait on m_drained until every call inside has left,
// and only then destroy the conditions and the mutex.
class TMV_PosixQueue : public TMV_GenericQueue {
 public:
  explicit TMV_PosixQueue(uint32_t maxItems);
  ~TMV_PosixQueue() override;
  TMV_PosixQueue(const TMV_PosixQueue&) = delete;
  TMV_PosixQueue& operator=(const TMV_PosixQueue&) = delete;

  TMV_Result Push(void* item, int32_t timeoutMs) override;
  TMV_Result Pop(void*& item, int32_t timeoutMs) override;
  TMV_Result Peek(void*& item, int32_t timeoutMs) override;

  // The threads blocked in Push, Pop or Peek right now; for diagnostics and
  // tests that must know a thread is waiting.
  uint32_t GetWaiterCount();

 private:
  // Takes the head item into the out value, removing it when remove is set.
  TMV_Result Take(void*& item, int32_t timeoutMs, bool remove);
  // Counts the caller in and takes the mutex: true then. False, with the
  // mutex released, the caller counted out and the reason in refused, once
  // destruction has begun (TMV_ERROR_INTERRUPTED) or when the mutex cannot be
  // taken (TMV_FAILURE).
  bool Enter(TMV_Result& refused) TMV_TRY_ACQUIRE(true, m_mutex);
  // Counts the caller out and releases the mutex, letting the destructor go
  // on when it was the last.
  void Leave() TMV_RELEASE(m_mutex);
  // Whether a push or a pop could go ahead now.
  bool HasRoom() const TMV_REQUIRES(m_mutex);
  bool HasItem() const TMV_REQUIRES(m_mutex);
  // Waits on the condition, counted in waiting meanwhile, until ready()
  // holds: 0 then (also when it comes true just as the time runs out),
  // TMV_ERROR_INTERRUPTED once destruction has begun, TMV_ERROR_TIMEOUT at
  // the deadline, or the wait's own failure.
  TMV_Result WaitUntil(bool (TMV_PosixQueue::*ready)() const, pthread_cond_t* condition,
                       uint32_t& waiting, const TMV_Deadline& deadline) TMV_REQUIRES(m_mutex);

  const uint32_t m_maxItems;  // 0 = unbounded
  // Taken and released through its native handle, whose failures the queue
  // reports; the object makes the lock one the analysis can name.
  TMV_PosixMutex m_mutex{false};
  pthread_cond_t m_canPush TMV_GUARDED_BY(m_mutex);  // an item left a bounded queue
  pthread_cond_t m_canPop TMV_GUARDED_BY(m_mutex);   // an item arrived, or aborting
  pthread_cond_t m_drained TMV_GUARDED_BY(m_mutex);  // the last call left an aborting queue
  uint32_t m_pushersWaiting TMV_GUARDED_BY(m_mutex);
  uint32_t m_poppersWaiting TMV_GUARDED_BY(m_mutex);  // Pop and Peek
  TMV_List<void*> m_items TMV_GUARDED_BY(m_mutex);    // oldest at the head
  bool m_aborting TMV_GUARDED_BY(m_mutex);            // set once destruction begins
  // Calls between their first step and their release of the mutex, counted
  // in before the mutex is taken, so the destructor also waits for a call
  // still queued on the mutex. Counted out under m_mutex.
  std::atomic<uint32_t> m_callers;
  // Why the conditions could not be made; every call fails with it. Fixed
  // after construction.
  TMV_Result m_initResult;
};
