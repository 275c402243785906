#include "runtime/system/TMV_Mutex.h"

#include "runtime/system/TMV_PosixMutex.h"

TMV_Mutex::TMV_Mutex(bool recursive) : m_delegate(new TMV_PosixMutex(recursive)) {}

TMV_Mutex::~TMV_Mutex() { delete m_delegate; }

TMV_Result TMV_Mutex::Lock() { return m_delegate->Lock(); }

TMV_Result TMV_Mutex::Unlock() { return m_delegate->Unlock(); }
