/*
 * Forwards each operation to one TMV_PosixAtomicVariable, created in the constructor and deleted
 * in the destructor, so the front class holds no value of its own.
 */
#include "runtime/system/TMV_AtomicVariable.h"

#include "runtime/system/TMV_PosixAtomicVariable.h"

TMV_AtomicVariable::TMV_AtomicVariable(int32_t value)
    : m_delegate(new TMV_PosixAtomicVariable(value)) {}

TMV_AtomicVariable::~TMV_AtomicVariable() { delete m_delegate; }

int32_t TMV_AtomicVariable::Increment() { return m_delegate->Increment(); }

int32_t TMV_AtomicVariable::Decrement() { return m_delegate->Decrement(); }

int32_t TMV_AtomicVariable::GetValue() { return m_delegate->GetValue(); }

void TMV_AtomicVariable::SetValue(int32_t value) { m_delegate->SetValue(value); }
