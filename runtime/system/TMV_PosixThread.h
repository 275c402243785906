// The POSIX half of TMV_Thread. Only runtime platform files include this.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "runtime/system/TMV_PosixMutex.h"
#include "runtime/system/TMV_SharedVariable.h"
#include "runtime/system/TMV_Thread.h"

// Threads: as TMV_Thread, whose operations forward here.
class TMV_PosixThread : public TMV_ThreadInterface {
 public:
  // The delegator is the front object that owns this one (a detached thread
  // deletes it when its body returns); the target is what the thread runs.
  // Neither is owned.
  TMV_PosixThread(TMV_Thread* delegator, TMV_Runnable* target, bool detached);
  // Closes the thread (see Close) first.
  ~TMV_PosixThread() override;
  TMV_PosixThread(const TMV_PosixThread&) = delete;
  TMV_PosixThread& operator=(const TMV_PosixThread&) = delete;

  // Runs the target.
  void Run() override;
  TMV_Result Start() override;
  TMV_Result Wait(int32_t timeoutMs) override;
  TMV_Result TryJoin() override;
  TMV_Result SetPriority(int32_t priority) override;
  TMV_Result CancelBlockerSocket() override;
  TMV_Result GetPriority(int32_t& priority) override;
  TMV_Result Interrupt() override;

  // The thread is going away: a body that has not begun never begins, and a
  // started joinable thread is joined unless it was already, or unless this
  // is called on the thread itself. Does nothing for a detached thread,
  // whose object only its own thread may destroy.
  void Close();

  static uint64_t GetCurrentThreadId();
  static TMV_Result SetThreadPriority(uint64_t threadId, int32_t priority);
  static TMV_Result GetThreadPriority(uint64_t threadId, int32_t& priority);

 private:
  // Where the body stands. Pending to Running is taken by the new thread,
  // Pending to Closed by Close; whichever comes first decides whether the
  // body runs.
  enum BodyState : int32_t { kIdle, kPending, kRunning, kClosed };

  static void* EntryPoint(void* argument);

  // Creates the thread with the attributes, which it destroys: 0, or the
  // system's error with the body back to idle. Touches nothing of this
  // object once the thread exists, since a detached one may free it at once.
  TMV_Result CreateThread(pthread_attr_t* attributes, pthread_t* id);

  // The one errno mapping of the thread calls.
  static TMV_Result MapError(int error);

  TMV_Thread* const m_delegator;  // not owned: it owns this object
  TMV_Runnable* const m_target;   // not owned: the owner keeps it alive for the body
  const bool m_detached;
  // 0 until started. Written by Start (under m_joinLock) and by the thread
  // itself; read without a lock by the priority and cancel operations.
  std::atomic<pthread_t> m_handle;
  // Written under m_joinLock; read without it where waiting for the lock
  // could wait for the thread itself (a cancel while another thread joins).
  std::atomic<bool> m_joined;
  // Serialises Start, the joins of Wait and Close, and m_joined. Never held
  // by the thread itself.
  TMV_PosixMutex m_joinLock;
  // 0 while the body runs, 1 once it has returned or was skipped (joinable
  // threads only), so that Wait can wait with a time-out.
  TMV_SharedVariable m_done;
  std::atomic<int32_t> m_bodyState;  // a BodyState
};
