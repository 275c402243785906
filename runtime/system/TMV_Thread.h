// Threads: every thread of the runtime and the device stack is a TMV_Thread,
// either joinable (its creator waits for it and deletes it) or detached (it
// deletes itself when its body returns).
#pragma once

#include <cstdint>

#include "runtime/TMV_Result.h"

class TMV_PosixThread;

// Something a thread runs.
class TMV_Runnable {
 public:
  virtual ~TMV_Runnable() = default;
  virtual void Run() = 0;
};

// Something whose blocking work can be interrupted from another thread.
class TMV_Interruptible {
 public:
  virtual ~TMV_Interruptible() = default;
  virtual TMV_Result Interrupt() = 0;
};

class TMV_ThreadInterface : public TMV_Runnable, public TMV_Interruptible {
 public:
  ~TMV_ThreadInterface() override = default;

  // The thread body.
  void Run() override = 0;
  // Starts the thread: 0, or the system's error (the object then stays idle
  // and may be started again). TMV_ERROR_INVALID_STATE for a joinable thread
  // that was started and has not been joined yet.
  virtual TMV_Result Start() = 0;
  // Waits up to timeoutMs milliseconds (-1 without limit) for the body of a
  // started joinable thread to return, then joins it: 0 once joined (also
  // when it was joined before), TMV_FAILURE on a time-out (the thread stays
  // joinable and Wait may be called again), for a detached thread, for one
  // never started, and when called from the thread itself.
  virtual TMV_Result Wait(int32_t timeoutMs) = 0;
  // Joins a started joinable thread that has exited, without waiting at
  // all: 0 once joined (also when it was joined before);
  // TMV_ERROR_WOULD_BLOCK while its body runs, while the thread is still
  // exiting after its body returned, and while another thread is joining
  // it; TMV_FAILURE for a detached thread, for one never started, and when
  // called from the thread itself. For a reaper that must never wait for
  // the thread it reaps.
  virtual TMV_Result TryJoin() = 0;
  // Sets or reads the scheduling priority of the started thread within its
  // current policy: TMV_FAILURE before Start, the system's error when the
  // policy does not allow the priority.
  virtual TMV_Result SetPriority(int32_t priority) = 0;
  // Cancels the socket wait in which the thread is blocked, shutting that
  // connection down: TMV_ERROR_NO_SUCH_ITEM when the thread is not inside a
  // socket wait (then nothing happens, so a caller racing the thread's entry
  // into the wait tries again).
  virtual TMV_Result CancelBlockerSocket() = 0;
  virtual TMV_Result GetPriority(int32_t& priority) = 0;
  // Not implemented: always TMV_ERROR_NOT_IMPLEMENTED.
  TMV_Result Interrupt() override = 0;
};

// Front class: owns the operating-system thread and forwards to it.
//
// Ownership: the creator owns a joinable thread's object; destroying it
// waits for the body to return. A detached thread owns itself from a
// successful Start on: when its body returns it deletes this object on its
// own thread, so nobody may touch the object after Start.
//
// Rule for derived classes whose Run is the body: the base destructor runs
// after the derived members are gone, too late to stop a body that uses
// them. The derived destructor must first make its body end (its own stop
// flag) and then call JoinForDestruction; only after that may its members
// go. The body itself must not delete a joinable thread's object.
//
// Threads: Start, Wait and the destructor belong to the owner; Wait and
// CancelBlockerSocket may be called from any thread while the object lives.
// SetPriority and GetPriority may too, but not while another thread waits
// for the thread or destroys the object: the id they pass to the system
// names nothing once the thread has been joined.
class TMV_Thread : public TMV_ThreadInterface {
 public:
  // The body is this object's Run, which a derived class overrides.
  explicit TMV_Thread(bool detached = false);
  // The body is target.Run(). The target is not owned and must outlive the
  // body.
  TMV_Thread(TMV_Runnable& target, bool detached);
  // A joinable thread that was started is joined first. A body that has not
  // begun by now never begins: it would run on a half-destroyed object.
  ~TMV_Thread() override;
  TMV_Thread(const TMV_Thread&) = delete;
  TMV_Thread& operator=(const TMV_Thread&) = delete;

  // Does nothing; derived classes override it.
  void Run() override {}
  TMV_Result Start() override;
  TMV_Result Wait(int32_t timeoutMs) override;
  TMV_Result TryJoin() override;
  TMV_Result SetPriority(int32_t priority) override;
  TMV_Result CancelBlockerSocket() override;
  TMV_Result GetPriority(int32_t& priority) override;
  TMV_Result Interrupt() override;

  // The calling thread's POSIX id, the key of the socket blocker map.
  static uint64_t GetCurrentThreadId();
  // As SetPriority and GetPriority, for the calling thread or a thread id;
  // TMV_FAILURE for the id 0.
  static TMV_Result SetCurrentThreadPriority(int32_t priority);
  static TMV_Result SetThreadPriority(uint64_t threadId, int32_t priority);
  static TMV_Result GetCurrentThreadPriority(int32_t& priority);
  static TMV_Result GetThreadPriority(uint64_t threadId, int32_t& priority);

 protected:
  // For the destructor of a derived class, after it has told its body to
  // end: a body that has not begun yet never begins, and a running body of a
  // joinable thread is waited for without limit and joined. Idempotent; does
  // not wait when called on the thread itself or for a detached thread.
  void JoinForDestruction();

 private:
  TMV_PosixThread* m_delegate;  // owned
};

// Kept on the stack of every thread for the life of its body. It holds
// nothing on this platform.
class TMV_AutoreleasePoolInterface {
 public:
  virtual ~TMV_AutoreleasePoolInterface() = default;
};

class TMV_AutoreleasePool : public TMV_AutoreleasePoolInterface {};
