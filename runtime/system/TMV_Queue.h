// Blocking queues: pointers handed from producer threads to consumer threads
// in arrival order, optionally bounded, with time-outs on both sides. A queue
// never owns, copies or deletes its items.
// Any thread may call Push, Pop and Peek; the owner destroys the queue.
#pragma once

#include <cstdint>

#include "runtime/TMV_Result.h"

// Time-outs are milliseconds: -1 waits without limit, 0 does not wait.
class TMV_GenericQueue {
 public:
  // A new queue of at most maxItems items (0 for no bound), owned by the
  // caller.
  static TMV_GenericQueue* CreateInstance(uint32_t maxItems);

  // Destroying a queue wakes every thread waiting in it and waits until they
  // have left; their calls, and calls that begin while the destruction runs,
  // return TMV_ERROR_INTERRUPTED. A call that begins after the destructor
  // has returned is the owner's fault: stop producers and consumers first.
  // Items still queued are dropped, not deleted.
  virtual ~TMV_GenericQueue() = default;

  // Appends the item, waiting while a bounded queue is full: 0, or
  // TMV_ERROR_TIMEOUT when it stayed full (at once for a time-out of 0).
  virtual TMV_Result Push(void* item, int32_t timeoutMs) = 0;
  // Takes the oldest item, waiting while the queue is empty: 0,
  // TMV_ERROR_QUEUE_EMPTY at once for a time-out of 0, TMV_ERROR_TIMEOUT when
  // nothing came in time. The out item is left alone on failure.
  virtual TMV_Result Pop(void*& item, int32_t timeoutMs) = 0;
  // As Pop, but the item stays in the queue; the out item is null on
  // failure.
  virtual TMV_Result Peek(void*& item, int32_t timeoutMs) = 0;
};

// Typed front: owns one generic queue and forwards to it.
template <typename T>
class TMV_Queue {
 public:
  explicit TMV_Queue(uint32_t maxItems = 0)
      : m_delegate(TMV_GenericQueue::CreateInstance(maxItems)) {}
  // Drops the items still queued without deleting them.
  ~TMV_Queue() { delete m_delegate; }
  TMV_Queue(const TMV_Queue&) = delete;
  TMV_Queue& operator=(const TMV_Queue&) = delete;

  TMV_Result Push(T* item, int32_t timeoutMs = -1) { return m_delegate->Push(item, timeoutMs); }

  TMV_Result Pop(T*& item, int32_t timeoutMs = -1) {
    void* untyped = nullptr;
    const TMV_Result result = m_delegate->Pop(untyped, timeoutMs);
    if (TMV_Succeeded(result)) item = static_cast<T*>(untyped);
    return result;
  }

  TMV_Result Peek(T*& item, int32_t timeoutMs = -1) {
    void* untyped = nullptr;
    const TMV_Result result = m_delegate->Peek(untyped, timeoutMs);
    item = static_cast<T*>(untyped);
    return result;
  }

 private:
  TMV_GenericQueue* m_delegate;  // owned
};
