// Process-wide singletons of the runtime (the environment proxy selector, the
// HTTP connection manager): the one lock under which they are created and the
// helper that creates and publishes them. Any thread may call.
#pragma once

#include <atomic>

#include "runtime/system/TMV_Mutex.h"

class TMV_SingletonLock {
 public:
  // The process's one singleton lock, not recursive. Made on first use and
  // never destroyed, so it exists whatever order the files' static
  // initialisers and the exit handlers run in, and a singleton created or
  // deleted during exit still finds it.
  static TMV_Mutex& GetInstance();

 private:
  TMV_SingletonLock() = delete;
};

// Returns the object published in the slot, creating it first when there is
// none. create() runs under the singleton lock, at most once per slot that it
// fills: it builds the object, hands it to the automatic cleaner and finishes
// its set-up, and returns it (or null on failure, so that the next call tries
// again). The object is published with release order only once create() has
// returned, and read with acquire order, so no thread ever sees a half-built
// singleton. The slot must have static storage; a namespace-scope
// std::atomic<T*> is constant-initialised, so it is ready before any code
// runs. create() must not take the singleton lock again.
template <typename T, typename Create>
T* TMV_GetSingleton(std::atomic<T*>& slot, Create&& create) {
  T* instance = slot.load(std::memory_order_acquire);
  if (instance != nullptr) return instance;
  TMV_MutexLocker lock(TMV_SingletonLock::GetInstance());
  instance = slot.load(std::memory_order_relaxed);
  if (instance == nullptr) {
    instance = create();
    if (instance != nullptr) slot.store(instance, std::memory_order_release);
  }
  return instance;
}
