/*
 * Forwards every operation of the front shared variable to the POSIX variable it creates in its
 * constructor and deletes in its destructor, so sets, reads and waits behave exactly as that
 * delegate's do.
 */
#include "runtime/system/TMV_SharedVariable.h"

#include "runtime/system/TMV_PosixSharedVariable.h"

TMV_SharedVariable::TMV_SharedVariable(int32_t value)
    : m_delegate(new TMV_PosixSharedVariable(value)) {}

TMV_SharedVariable::~TMV_SharedVariable() { delete m_delegate; }

void TMV_SharedVariable::SetValue(int32_t value) { m_delegate->SetValue(value); }

int32_t TMV_SharedVariable::GetValue() { return m_delegate->GetValue(); }

TMV_Result TMV_SharedVariable::WaitUntilEquals(int32_t value, int32_t timeoutMs) {
  return m_delegate->WaitUntilEquals(value, timeoutMs);
}

TMV_Result TMV_SharedVariable::WaitWhileEquals(int32_t value, int32_t timeoutMs) {
  return m_delegate->WaitWhileEquals(value, timeoutMs);
}
