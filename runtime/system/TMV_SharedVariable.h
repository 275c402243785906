// Shared variables: a 32-bit value that threads set and wait on. Threads
// publish their started, stop and done flags through them, and a wait ends
// as soon as the value it waits for is set.
// Any thread may call any operation.
#pragma once

#include <cstdint>

#include "runtime/TMV_Result.h"

class TMV_PosixSharedVariable;

class TMV_SharedVariableInterface {
 public:
  virtual ~TMV_SharedVariableInterface() = default;

  // Stores the value and wakes every waiter, each of which re-tests its own
  // condition.
  virtual void SetValue(int32_t value) = 0;
  // The value last set; does not wait for a setter in progress.
  virtual int32_t GetValue() = 0;
  // Waits until the value equals the given one, for at most timeoutMs
  // milliseconds (-1 without limit, 0 only tests): 0 once it does (at once
  // when it already does, even with 0), TMV_ERROR_TIMEOUT when the time runs
  // out first, another failure when the wait itself fails.
  virtual TMV_Result WaitUntilEquals(int32_t value, int32_t timeoutMs) = 0;
  // The same, waiting while the value equals the given one.
  virtual TMV_Result WaitWhileEquals(int32_t value, int32_t timeoutMs) = 0;
};

// Front class: owns one operating-system shared variable and forwards to it.
class TMV_SharedVariable : public TMV_SharedVariableInterface {
 public:
  explicit TMV_SharedVariable(int32_t value = 0);
  // Nobody may still wait on the variable: it is the owner's to make sure
  // its waiters have left (for a thread's flags, by joining the thread).
  ~TMV_SharedVariable() override;
  TMV_SharedVariable(const TMV_SharedVariable&) = delete;
  TMV_SharedVariable& operator=(const TMV_SharedVariable&) = delete;

  void SetValue(int32_t value) override;
  int32_t GetValue() override;
  TMV_Result WaitUntilEquals(int32_t value, int32_t timeoutMs) override;
  TMV_Result WaitWhileEquals(int32_t value, int32_t timeoutMs) override;

 private:
  TMV_PosixSharedVariable* m_delegate;  // owned
};
