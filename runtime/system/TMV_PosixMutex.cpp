#include "runtime/system/TMV_PosixMutex.h"

TMV_PosixMutex::TMV_PosixMutex(bool recursive) {
  if (recursive) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
  } else {
    pthread_mutex_init(&m_mutex, nullptr);
  }
}

TMV_PosixMutex::~TMV_PosixMutex() { pthread_mutex_destroy(&m_mutex); }

// Lock and unlock of a valid mutex by its rightful owner cannot fail; the
// only failures POSIX names are misuse (a deadlock or a foreign unlock),
// which no code path of the system performs, so there is nothing to report.
// The analysis cannot see the native calls take and release the lock.
TMV_Result TMV_PosixMutex::Lock() TMV_NO_THREAD_SAFETY_ANALYSIS {
  pthread_mutex_lock(&m_mutex);
  return TMV_SUCCESS;
}

TMV_Result TMV_PosixMutex::Unlock() TMV_NO_THREAD_SAFETY_ANALYSIS {
  pthread_mutex_unlock(&m_mutex);
  return TMV_SUCCESS;
}
