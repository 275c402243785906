// Mutexes: the one lock type of the runtime and the device stack.
// Any thread may call any operation.
#pragma once

#include "runtime/TMV_Result.h"
#include "runtime/system/TMV_ThreadAnnotations.h"

class TMV_PosixMutex;

class TMV_CAPABILITY("mutex") TMV_MutexInterface {
 public:
  virtual ~TMV_MutexInterface() = default;
  // Both always return 0.
  virtual TMV_Result Lock() TMV_ACQUIRE() = 0;
  virtual TMV_Result Unlock() TMV_RELEASE() = 0;
};

// Front class: owns one operating-system mutex and forwards to it. Plain
// mutexes deadlock when the owner locks them again; only the HTTP connection
// manager asks for the recursive kind.
class TMV_CAPABILITY("mutex") TMV_Mutex : public TMV_MutexInterface {
 public:
  explicit TMV_Mutex(bool recursive = false);
  ~TMV_Mutex() override;
  TMV_Mutex(const TMV_Mutex&) = delete;
  TMV_Mutex& operator=(const TMV_Mutex&) = delete;

  TMV_Result Lock() override TMV_ACQUIRE();
  TMV_Result Unlock() override TMV_RELEASE();

  // For the condition variables of the threads layer, which must wait on the
  // operating-system mutex itself.
  TMV_PosixMutex& Implementation() { return *m_delegate; }

 private:
  TMV_PosixMutex* m_delegate;  // owned
};

// Holds a mutex for one scope, so early returns cannot leave it locked. Lock
// and Unlock always return 0: nothing to pass on.
class TMV_SCOPED_CAPABILITY TMV_MutexLocker {
 public:
  explicit TMV_MutexLocker(TMV_MutexInterface& mutex) TMV_ACQUIRE(mutex) : m_mutex(mutex) {
    (void)m_mutex.Lock();
  }
  ~TMV_MutexLocker() TMV_RELEASE() { (void)m_mutex.Unlock(); }
  TMV_MutexLocker(const TMV_MutexLocker&) = delete;
  TMV_MutexLocker& operator=(const TMV_MutexLocker&) = delete;

 private:
  TMV_MutexInterface& m_mutex;
};

// Lets go of a held mutex for one scope and takes it again at its end: for
// a wait in the middle of a locked scope that must not hold the lock. The
// destructor's annotation is the analysis's way of saying "undo the scope".
class TMV_SCOPED_CAPABILITY TMV_MutexUnlocker {
 public:
  explicit TMV_MutexUnlocker(TMV_MutexInterface& mutex) TMV_RELEASE(mutex) : m_mutex(mutex) {
    (void)m_mutex.Unlock();
  }
  ~TMV_MutexUnlocker() TMV_RELEASE() { (void)m_mutex.Lock(); }
  TMV_MutexUnlocker(const TMV_MutexUnlocker&) = delete;
  TMV_MutexUnlocker& operator=(const TMV_MutexUnlocker&) = delete;

 private:
  TMV_MutexInterface& m_mutex;
};
