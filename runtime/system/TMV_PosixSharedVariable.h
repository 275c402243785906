// The POSIX half of TMV_SharedVariable: a value, a mutex and a condition
// variable on the monotonic clock. Only runtime platform files include this.
// Any thread may call any operation.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "runtime/system/TMV_SharedVariable.h"

class TMV_PosixSharedVariable : public TMV_SharedVariableInterface {
 public:
  explicit TMV_PosixSharedVariable(int32_t value);
  ~TMV_PosixSharedVariable() override;
  TMV_PosixSharedVariable(const TMV_PosixSharedVariable&) = delete;
  TMV_PosixSharedVariable& operator=(const TMV_PosixSharedVariable&) = delete;

  void SetValue(int32_t value) override;
  int32_t GetValue() override;
  TMV_Result WaitUntilEquals(int32_t value, int32_t timeoutMs) override;
  TMV_Result WaitWhileEquals(int32_t value, int32_t timeoutMs) override;

 private:
  // Waits, with m_mutex, until (value == wanted) == untilEqual.
  TMV_Result WaitFor(int32_t value, bool untilEqual, int32_t timeoutMs);

  // Written under m_mutex; atomic because GetValue reads it without the lock.
  std::atomic<int32_t> m_value;
  pthread_mutex_t m_mutex;
  pthread_cond_t m_changed;  // monotonic clock; signalled under m_mutex
  // Why the condition could not be made; waits then fail with it instead of
  // waiting on an uninitialised condition. Fixed after construction.
  TMV_Result m_initResult;
};
