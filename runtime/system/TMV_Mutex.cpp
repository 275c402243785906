#include "runtime/system/TMV_Mutex.h"

#include "runtime/system/TMV_PosixMutex.h"

TMV_Mutex::TMV_Mutex(bool recursive) : m_delegate(new TMV_PosixMutex(recursive)) {}

TMV_Mutex::~TMV_Mutex() { delete m_delegate; }

// The analysis sees the delegate as a lock of its own, not as this one.
TMV_Result TMV_Mutex::Lock() TMV_NO_THREAD_SAFETY_ANALYSIS { return m_delegate->Lock(); }

TMV_Result TMV_Mutex::Unlock() TMV_NO_THREAD_SAFETY_ANALYSIS { return m_delegate->Unlock(); }
