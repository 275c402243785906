// Atomic counters: a 32-bit value that threads change by one without a lock
// of their own. Nothing in the system creates one yet; they are the counter
// companion of TMV_SharedVariable.
// Any thread may call any operation.
#pragma once

#include <cstdint>

class TMV_PosixAtomicVariable;

class TMV_AtomicVariableInterface {
 public:
  virtual ~TMV_AtomicVariableInterface() = default;
  // Each returns the value after the change; the value wraps at the ends of
  // the 32-bit range.
  virtual int32_t Increment() = 0;
  virtual int32_t Decrement() = 0;
  virtual int32_t GetValue() = 0;
  virtual void SetValue(int32_t value) = 0;
};

// Front class: owns one operating-system atomic variable and forwards to it.
class TMV_AtomicVariable : public TMV_AtomicVariableInterface {
 public:
  explicit TMV_AtomicVariable(int32_t value = 0);
  ~TMV_AtomicVariable() override;
  TMV_AtomicVariable(const TMV_AtomicVariable&) = delete;
  TMV_AtomicVariable& operator=(const TMV_AtomicVariable&) = delete;

  int32_t Increment() override;
  int32_t Decrement() override;
  int32_t GetValue() override;
  void SetValue(int32_t value) override;

 private:
  TMV_PosixAtomicVariable* m_delegate;  // owned
};
