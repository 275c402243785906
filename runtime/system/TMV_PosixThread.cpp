#include "runtime/system/TMV_PosixThread.h"

#include <errno.h>
#include <sched.h>

#include "runtime/net/TMV_BlockerSocketMap.h"

TMV_PosixThread::TMV_PosixThread(TMV_Thread* delegator, TMV_Runnable* target, bool detached)
    : m_delegator(delegator),
      m_target(target),
      m_detached(detached),
      m_handle(pthread_t()),
      m_joined(false),
      m_joinLock(false),
      m_done(0),
      m_bodyState(kIdle) {}

TMV_PosixThread::~TMV_PosixThread() { Close(); }

TMV_Result TMV_PosixThread::MapError(int error) { return TMV_ErrnoResult(error); }

void TMV_PosixThread::Run() {
  if (m_target != nullptr) m_target->Run();
}

TMV_Result TMV_PosixThread::Start() {
  pthread_attr_t attributes;
  int error = pthread_attr_init(&attributes);
  if (error != 0) return MapError(error);
  // Created detached rather than detached after creation: the new thread may
  // end and delete this object before pthread_create has even returned, so
  // nothing may be left to do on it afterwards.
  if (m_detached) error = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  if (error != 0) {
    pthread_attr_destroy(&attributes);
    return MapError(error);
  }

  if (m_detached) {
    // Nobody else may touch a detached thread's object, so no lock; and none
    // may be held across the creation, which may free the object.
    if (m_bodyState.load() != kIdle) {
      pthread_attr_destroy(&attributes);
      return TMV_ERROR_INVALID_STATE;
    }
    pthread_t id;
    return CreateThread(&attributes, &id);
  }

  TMV_MutexLocker locker(m_joinLock);
  const int32_t state = m_bodyState.load();
  // A second thread on one object would leave the first one never joined;
  // a closed object is being destroyed.
  if (state == kClosed || (m_handle.load() != pthread_t() && !m_joined.load())) {
    pthread_attr_destroy(&attributes);
    return TMV_ERROR_INVALID_STATE;
  }
  m_joined.store(false);
  m_handle.store(pthread_t());
  m_done.SetValue(0);
  pthread_t id;
  const TMV_Result result = CreateThread(&attributes, &id);
  if (TMV_Succeeded(result)) m_handle.store(id);
  return result;
}

TMV_Result TMV_PosixThread::CreateThread(pthread_attr_t* attributes, pthread_t* id) {
  m_bodyState.store(kPending);
  const int error = pthread_create(id, attributes, EntryPoint, this);
  pthread_attr_destroy(attributes);
  if (error == 0) return TMV_SUCCESS;
  m_bodyState.store(kIdle);
  return MapError(error);
}

void* TMV_PosixThread::EntryPoint(void* argument) {
  TMV_PosixThread* self = static_cast<TMV_PosixThread*>(argument);
  TMV_AutoreleasePool pool;
  self->m_handle.store(pthread_self());
  // Read now: a detached body may delete the object.
  const bool detached = self->m_detached;
  TMV_Thread* const delegator = self->m_delegator;

  int32_t expected = kPending;
  if (self->m_bodyState.compare_exchange_strong(expected, kRunning)) self->Run();

  if (detached) {
    // The front object owns this one, so deleting it deletes both.
    if (delegator != nullptr) {
      delete delegator;
    } else {
      delete self;
    }
  } else {
    self->m_done.SetValue(1);
  }
  return nullptr;
}

TMV_Result TMV_PosixThread::Wait(int32_t timeoutMs) {
  const pthread_t handle = m_handle.load();
  if (m_detached || handle == pthread_t()) return TMV_FAILURE;
  // A thread cannot join itself, and must not queue on the join lock either:
  // another thread may hold it while joining this very thread.
  if (pthread_equal(handle, pthread_self())) return TMV_FAILURE;
  // The body's end is awaited before the join lock is taken, so a second
  // waiter's time-out holds while another thread joins.
  if (timeoutMs != -1 && TMV_Failed(m_done.WaitUntilEquals(1, timeoutMs))) return TMV_FAILURE;
  TMV_MutexLocker locker(m_joinLock);
  if (m_joined.load()) return TMV_SUCCESS;
  if (pthread_join(handle, nullptr) != 0) return TMV_FAILURE;
  m_joined.store(true);
  return TMV_SUCCESS;
}

TMV_Result TMV_PosixThread::TryJoin() {
  const pthread_t handle = m_handle.load();
  if (m_detached || handle == pthread_t()) return TMV_FAILURE;
  if (pthread_equal(handle, pthread_self())) return TMV_FAILURE;
  if (m_joined.load()) return TMV_SUCCESS;
  // A body still running has not exited: no system call for that.
  if (m_done.GetValue() != 1) return TMV_ERROR_WOULD_BLOCK;
  // A thread holding the join lock may be waiting in a join: never queue
  // behind it.
  if (pthread_mutex_trylock(m_joinLock.Native()) != 0) return TMV_ERROR_WOULD_BLOCK;
  TMV_Result result = TMV_SUCCESS;
  if (!m_joined.load()) {
    // EBUSY while the thread, its body over, has not yet left the system.
    const int error = pthread_tryjoin_np(handle, nullptr);
    if (error == 0) {
      m_joined.store(true);
    } else {
      result = error == EBUSY ? TMV_ERROR_WOULD_BLOCK : TMV_FAILURE;
    }
  }
  pthread_mutex_unlock(m_joinLock.Native());
  return result;
}

void TMV_PosixThread::Close() {
  if (m_detached) return;
  // Whether the new thread or this exchange comes first decides: a body
  // that has begun runs to its end and is joined below; one that has not
  // never begins.
  m_bodyState.exchange(kClosed);
  // On the thread itself there is nothing to wait for, and the join lock may
  // be held by a thread joining this one.
  if (pthread_equal(m_handle.load(), pthread_self())) return;
  TMV_MutexLocker locker(m_joinLock);
  const pthread_t handle = m_handle.load();
  if (handle == pthread_t() || m_joined.load()) return;
  // Fails only for a handle that is no joinable thread, which Start never
  // stores; there is nothing left to release then.
  if (pthread_join(handle, nullptr) == 0) m_joined.store(true);
}

TMV_Result TMV_PosixThread::SetPriority(int32_t priority) {
  const pthread_t handle = m_handle.load();
  // A joined thread's id may already name another thread.
  if (handle == pthread_t() || m_joined.load()) return TMV_FAILURE;
  return SetThreadPriority(static_cast<uint64_t>(handle), priority);
}

TMV_Result TMV_PosixThread::GetPriority(int32_t& priority) {
  const pthread_t handle = m_handle.load();
  if (handle == pthread_t() || m_joined.load()) return TMV_FAILURE;
  return GetThreadPriority(static_cast<uint64_t>(handle), priority);
}

TMV_Result TMV_PosixThread::CancelBlockerSocket() {
  const pthread_t handle = m_handle.load();
  if (handle == pthread_t() || m_joined.load()) return TMV_ERROR_NO_SUCH_ITEM;
  return TMV_CancelBlockerSocket(static_cast<uint64_t>(handle));
}

TMV_Result TMV_PosixThread::Interrupt() { return TMV_ERROR_NOT_IMPLEMENTED; }

uint64_t TMV_PosixThread::GetCurrentThreadId() { return static_cast<uint64_t>(pthread_self()); }

TMV_Result TMV_PosixThread::SetThreadPriority(uint64_t threadId, int32_t priority) {
  if (threadId == 0) return TMV_FAILURE;
  const pthread_t thread = static_cast<pthread_t>(threadId);
  int policy;
  sched_param parameters;
  int error = pthread_getschedparam(thread, &policy, &parameters);
  if (error != 0) return MapError(error);
  parameters.sched_priority = priority;
  error = pthread_setschedparam(thread, policy, &parameters);
  return error == 0 ? TMV_SUCCESS : MapError(error);
}

TMV_Result TMV_PosixThread::GetThreadPriority(uint64_t threadId, int32_t& priority) {
  if (threadId == 0) return TMV_FAILURE;
  int policy;
  sched_param parameters;
  const int error = pthread_getschedparam(static_cast<pthread_t>(threadId), &policy, &parameters);
  if (error != 0) return MapError(error);
  priority = parameters.sched_priority;
  return TMV_SUCCESS;
}
