/*
 * Each change is a single atomic fetch-and-add or fetch-and-subtract, and the new value is built
 * from the fetched old one rather than read again, which another thread may have changed since.
 */
#include "runtime/system/TMV_PosixAtomicVariable.h"

int32_t TMV_PosixAtomicVariable::Increment() {
  // The sum wraps in unsigned arithmetic: INT32_MAX plus one returns INT32_MIN.
  return static_cast<int32_t>(m_value.fetch_add(1) + 1u);
}

int32_t TMV_PosixAtomicVariable::Decrement() {
  return static_cast<int32_t>(m_value.fetch_sub(1) - 1u);
}

int32_t TMV_PosixAtomicVariable::GetValue() { return static_cast<int32_t>(m_value.load()); }

void TMV_PosixAtomicVariable::SetValue(int32_t value) {
  m_value.store(static_cast<uint32_t>(value));
}
