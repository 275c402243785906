// The platform half of TMV_AtomicVariable. Only runtime platform files
// include this. Any thread may call any operation.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/system/TMV_AtomicVariable.h"

// The processor's atomic read-modify-write instructions do what a mutex
// around the value would, without a lock that readers would have to skip.
class TMV_PosixAtomicVariable : public TMV_AtomicVariableInterface {
 public:
  explicit TMV_PosixAtomicVariable(int32_t value) : m_value(static_cast<uint32_t>(value)) {}

  int32_t Increment() override;
  int32_t Decrement() override;
  int32_t GetValue() override;
  void SetValue(int32_t value) override;

 private:
  // Unsigned, so the change by one wraps without undefined behaviour; read
  // and written as the signed value's bits.
  std::atomic<uint32_t> m_value;
};
