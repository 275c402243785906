// Mutexes: the one lock type of the runtime and the device stack.
// Any thread may call any operation.
#pragma once

#include "runtime/TMV_Result.h"

class TMV_PosixMutex;

class TMV_MutexInterface {
 public:
  virtual ~TMV_MutexInterface() = default;
  // Both always return 0.
  virtual TMV_Result Lock() = 0;
  virtual TMV_Result Unlock() = 0;
};

// Front class: owns one operating-system mutex and forwards to it. Plain
// mutexes deadlock when the owner locks them again; only the HTTP connection
// manager asks for the recursive kind.
class TMV_Mutex : public TMV_MutexInterface {
 public:
  explicit TMV_Mutex(bool recursive = false);
  ~TMV_Mutex() override;
  TMV_Mutex(const TMV_Mutex&) = delete;
  TMV_Mutex& operator=(const TMV_Mutex&) = delete;

  TMV_Result Lock() override;
  TMV_Result Unlock() override;

  // For the condition variables of the threads layer, which must wait on the
  // operating-system mutex itself.
  TMV_PosixMutex& Implementation() { return *m_delegate; }

 private:
  TMV_PosixMutex* m_delegate;  // owned
};

// Holds a mutex for one scope, so early returns cannot leave it locked. Lock
// and Unlock always return 0: nothing to pass on.
class TMV_MutexLocker {
 public:
  explicit TMV_MutexLocker(TMV_MutexInterface& mutex) : m_mutex(mutex) { (void)m_mutex.Lock(); }
  ~TMV_MutexLocker() { (void)m_mutex.Unlock(); }
  TMV_MutexLocker(const TMV_MutexLocker&) = delete;
  TMV_MutexLocker& operator=(const TMV_MutexLocker&) = delete;

 private:
  TMV_MutexInterface& m_mutex;
};
