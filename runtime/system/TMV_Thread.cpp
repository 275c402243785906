/*
 * Forwards each TMV_Thread operation to a TMV_PosixThread made in the constructor; the static
 * priority calls go straight to that class's static helpers. The delegate gets this object as its
 * delegator, so a detached body deletes this front object, whose destructor in turn deletes the
 * delegate.
 */
#include "runtime/system/TMV_Thread.h"

#include "runtime/system/TMV_PosixThread.h"

// The body is this object's own Run, so the delegate's target is this object as well.
TMV_Thread::TMV_Thread(bool detached) : m_delegate(new TMV_PosixThread(this, this, detached)) {}

TMV_Thread::TMV_Thread(TMV_Runnable& target, bool detached)
    : m_delegate(new TMV_PosixThread(this, &target, detached)) {}

// The delegate's destructor closes it first, joining a started joinable thread unless called on
// that thread.
TMV_Thread::~TMV_Thread() { delete m_delegate; }

void TMV_Thread::JoinForDestruction() { m_delegate->Close(); }

TMV_Result TMV_Thread::Start() { return m_delegate->Start(); }

TMV_Result TMV_Thread::Wait(int32_t timeoutMs) { return m_delegate->Wait(timeoutMs); }

TMV_Result TMV_Thread::TryJoin() { return m_delegate->TryJoin(); }

TMV_Result TMV_Thread::SetPriority(int32_t priority) { return m_delegate->SetPriority(priority); }

TMV_Result TMV_Thread::CancelBlockerSocket() { return m_delegate->CancelBlockerSocket(); }

TMV_Result TMV_Thread::GetPriority(int32_t& priority) { return m_delegate->GetPriority(priority); }

TMV_Result TMV_Thread::Interrupt() { return m_delegate->Interrupt(); }

uint64_t TMV_Thread::GetCurrentThreadId() { return TMV_PosixThread::GetCurrentThreadId(); }

TMV_Result TMV_Thread::SetCurrentThreadPriority(int32_t priority) {
  return TMV_PosixThread::SetThreadPriority(GetCurrentThreadId(), priority);
}

TMV_Result TMV_Thread::SetThreadPriority(uint64_t threadId, int32_t priority) {
  return TMV_PosixThread::SetThreadPriority(threadId, priority);
}

TMV_Result TMV_Thread::GetCurrentThreadPriority(int32_t& priority) {
  return TMV_PosixThread::GetThreadPriority(GetCurrentThreadId(), priority);
}

TMV_Result TMV_Thread::GetThreadPriority(uint64_t threadId, int32_t& priority) {
  return TMV_PosixThread::GetThreadPriority(threadId, priority);
}
