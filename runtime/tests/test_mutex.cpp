#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "runtime/system/TMV_Mutex.h"

namespace {

// A recursive mutex taken again while held, and its last unlock, are beyond
// the analysis, which knows no recursive locks.
TMV_Result LockAgain(TMV_Mutex& mutex) TMV_NO_THREAD_SAFETY_ANALYSIS { return mutex.Lock(); }
TMV_Result UnlockLast(TMV_Mutex& mutex) TMV_NO_THREAD_SAFETY_ANALYSIS { return mutex.Unlock(); }

TEST(Mutex, lock_and_unlock_report_success) {
  TMV_Mutex mutex;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(TMV_SUCCESS, mutex.Lock());
    EXPECT_EQ(TMV_SUCCESS, mutex.Unlock());
  }
}

TEST(Mutex, recursive_mutex_is_released_after_as_many_unlocks_as_locks) {
  TMV_Mutex mutex(true);
  EXPECT_EQ(TMV_SUCCESS, mutex.Lock());
  EXPECT_EQ(TMV_SUCCESS, LockAgain(mutex));
  std::atomic<bool> acquired{false};
  std::thread other([&] {
    EXPECT_EQ(TMV_SUCCESS, mutex.Lock());
    acquired = true;
    EXPECT_EQ(TMV_SUCCESS, mutex.Unlock());
  });
  EXPECT_EQ(TMV_SUCCESS, mutex.Unlock());
  // Still held once: the other thread cannot have it. Give it a fair chance.
  for (int i = 0; i < 1000 && !acquired; ++i) std::this_thread::yield();
  EXPECT_FALSE(acquired);
  EXPECT_EQ(TMV_SUCCESS, UnlockLast(mutex));
  other.join();
  EXPECT_TRUE(acquired);
}

TEST(Mutex, guards_a_counter_across_threads) {
  TMV_Mutex mutex;
  long counter = 0;
  auto work = [&] {
    for (int i = 0; i < 10000; ++i) {
      TMV_MutexLocker lock(mutex);
      ++counter;
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(20000, counter);
}

TEST(MutexUnlocker, lets_go_for_its_scope_and_takes_the_lock_again) {
  TMV_Mutex mutex;
  std::atomic<bool> acquired{false};
  std::thread late;
  {
    TMV_MutexLocker lock(mutex);
    {
      TMV_MutexUnlocker unlock(mutex);
      // Ends only because the lock was let go.
      std::thread other([&] { TMV_MutexLocker inner(mutex); });
      other.join();
    }
    late = std::thread([&] {
      TMV_MutexLocker inner(mutex);
      acquired = true;
    });
    // Held again: the other thread cannot have it. Give it a fair chance.
    for (int i = 0; i < 1000 && !acquired; ++i) std::this_thread::yield();
    EXPECT_FALSE(acquired);
  }
  late.join();
  EXPECT_TRUE(acquired);
}

}  // namespace
