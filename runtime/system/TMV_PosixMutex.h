// The POSIX half of TMV_Mutex. Only runtime platform files include this.
#pragma once

#include <pthread.h>

#include "runtime/system/TMV_Mutex.h"

class TMV_CAPABILITY("mutex") TMV_PosixMutex : public TMV_MutexInterface {
 public:
  explicit TMV_PosixMutex(bool recursive);
  ~TMV_PosixMutex() override;
  TMV_PosixMutex(const TMV_PosixMutex&) = delete;
  TMV_PosixMutex& operator=(const TMV_PosixMutex&) = delete;

  TMV_Result Lock() override TMV_ACQUIRE();
  TMV_Result Unlock() override TMV_RELEASE();

  pthread_mutex_t* Native() { return &m_mutex; }

 private:
  pthread_mutex_t m_mutex;
};
