// Counted owning handle: devices, task managers, servers, sockets, streams,
// subscribers and actions are shared through it, and the last handle released
// deletes the object.
// One handle object is used by one thread at a time; copies of one handle may
// be made, released and assigned on different threads at once when the handle
// is thread-safe (the default). The object itself is not guarded.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include "runtime/system/TMV_Mutex.h"

template <typename T>
class TMV_Reference {
 public:
  // A null handle.
  TMV_Reference() = default;

  // Takes ownership of a non-null object with a count of 1 and, when
  // thread-safe, a mutex of its own; a null object gives a null handle. When
  // memory runs out the exception leaves the object with the caller.
  explicit TMV_Reference(T* object, bool threadSafe = true) : m_threadSafe(threadSafe) {
    if (object == nullptr) return;
    std::unique_ptr<int32_t> counter(new int32_t(1));
    if (threadSafe) m_mutex = new TMV_Mutex();
    m_counter = counter.release();
    m_object = object;
  }

  // Shares object, counter, mutex and flag.
  TMV_Reference(const TMV_Reference& other) { Share(other); }

  // A handle to a base class shares the derived object's count. The last
  // release may then delete through the base, which needs a virtual
  // destructor.
  template <typename U, typename = std::enable_if_t<!std::is_same<U, T>::value &&
                                                    std::is_convertible<U*, T*>::value>>
  TMV_Reference(const TMV_Reference<U>& other) {  // NOLINT: implicit like a pointer upcast
    static_assert(std::has_virtual_destructor<T>::value,
                  "deleting a derived object through this handle needs a virtual destructor");
    Share(other);
  }

  // Moves the share: the count is unchanged and the other handle becomes null.
  TMV_Reference(TMV_Reference&& other) noexcept { Swap(other); }

  ~TMV_Reference() { Release(); }

  // Nothing on self-assignment. The new object is shared before the old one
  // is released, so assigning a handle that lives inside the old object (a
  // parent link, say) never reads it after it is gone.
  TMV_Reference& operator=(const TMV_Reference& other) {
    if (this != &other) {
      TMV_Reference copy(other);
      Swap(copy);
    }
    return *this;
  }
  TMV_Reference& Assign(const TMV_Reference& other) { return *this = other; }

  TMV_Reference& operator=(TMV_Reference&& other) noexcept {
    if (this != &other) {
      TMV_Reference moved(std::move(other));
      Swap(moved);
    }
    return *this;
  }

  // Releases the old object and takes ownership of the new one, keeping this
  // handle's thread-safe flag. Assigning the object this handle already holds
  // changes nothing: releasing it first could delete it and then count it a
  // second time.
  TMV_Reference& operator=(T* object) {
    if (object != m_object) {
      TMV_Reference fresh(object, m_threadSafe);
      Swap(fresh);
    }
    return *this;
  }

  // Gives up this handle's share; the last release deletes the object (under
  // the mutex) and then the mutex (after unlocking it). The handle becomes
  // null; releasing a null handle does nothing. Not analysed: the mutex is
  // taken only when the handle has one, a condition the analysis cannot
  // follow.
  void Release() TMV_NO_THREAD_SAFETY_ANALYSIS {
    TMV_Mutex* mutex = m_mutex;
    if (mutex != nullptr) (void)mutex->Lock();  // always 0
    bool last = m_counter != nullptr && --*m_counter == 0;
    if (last) DeleteShared(m_object, m_counter);
    m_object = nullptr;
    m_counter = nullptr;
    m_mutex = nullptr;
    if (mutex != nullptr) {
      (void)mutex->Unlock();  // always 0
      if (last) DeleteMutex(mutex);
    }
  }

  // Gives up ownership without deleting: when this is the only handle to the
  // object, the handle becomes null and the caller receives the object and
  // must delete it. While other handles share the object it returns null and
  // changes nothing, since they still count on deleting it. Null for a null
  // handle.
  // Not analysed, for the same reason as Release.
  T* Detach() TMV_NO_THREAD_SAFETY_ANALYSIS {
    if (m_object == nullptr) return nullptr;
    // No other handle exists when the count is 1, so no other thread can be
    // copying this one: the count cannot rise between the test and the take.
    TMV_Mutex* mutex = m_mutex;
    if (mutex != nullptr) (void)mutex->Lock();  // always 0
    T* object = nullptr;
    if (*m_counter == 1) {
      DeleteShared(nullptr, m_counter);
      object = m_object;
      m_object = nullptr;
      m_counter = nullptr;
      m_mutex = nullptr;
    }
    if (mutex != nullptr) {
      (void)mutex->Unlock();  // always 0
      if (object != nullptr) DeleteMutex(mutex);
    }
    return object;
  }

  T* AsPointer() const { return m_object; }
  T& AsReference() const { return *m_object; }
  T* operator->() const { return m_object; }
  T& operator*() const { return *m_object; }
  bool IsNull() const { return m_object == nullptr; }
  explicit operator bool() const { return m_object != nullptr; }
  bool IsThreadSafe() const { return m_threadSafe; }

  // Two handles are equal when they hold the same object.
  template <typename U>
  bool operator==(const TMV_Reference<U>& other) const {
    return m_object == other.AsPointer();
  }
  template <typename U>
  bool operator!=(const TMV_Reference<U>& other) const {
    return m_object != other.AsPointer();
  }
  bool operator==(const T* object) const { return m_object == object; }
  bool operator!=(const T* object) const { return m_object != object; }

  void Swap(TMV_Reference& other) noexcept {
    std::swap(m_object, other.m_object);
    std::swap(m_counter, other.m_counter);
    std::swap(m_mutex, other.m_mutex);
    std::swap(m_threadSafe, other.m_threadSafe);
  }

 private:
  template <typename U>
  friend class TMV_Reference;

  // Out of line on purpose: inlined into a loop of copies and releases, these
  // deletes make GCC warn of a use after free that it cannot rule out (the
  // count never reaches 0 while another handle still holds it).
  __attribute__((noinline)) static void DeleteShared(T* object, int32_t* counter) {
    delete counter;
    delete object;
  }
  __attribute__((noinline)) static void DeleteMutex(TMV_Mutex* mutex) { delete mutex; }

  // For a constructor only: this handle is still null.
  template <typename U>
  void Share(const TMV_Reference<U>& other) {
    m_threadSafe = other.m_threadSafe;
    if (other.m_counter == nullptr) return;
    if (other.m_mutex != nullptr) {
      TMV_MutexLocker lock(*other.m_mutex);
      ++*other.m_counter;
    } else {
      ++*other.m_counter;
    }
    m_object = other.m_object;
    m_counter = other.m_counter;
    m_mutex = other.m_mutex;
  }

  T* m_object = nullptr;
  int32_t* m_counter = nullptr;  // shared; guarded by *m_mutex when there is one
  TMV_Mutex* m_mutex = nullptr;  // shared; plain, not recursive
  bool m_threadSafe = true;
};
