/*
 * Checks TMV_AtomicVariable: Increment and Decrement return the value after the change, wrap
 * between INT32_MAX and INT32_MIN, and lose no change when threads race.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "runtime/system/TMV_AtomicVariable.h"

namespace {

TEST(AtomicVariable, increment_and_decrement_return_the_new_value) {
  TMV_AtomicVariable variable(5);
  EXPECT_EQ(6, variable.Increment());
  EXPECT_EQ(5, variable.Decrement());
  EXPECT_EQ(4, variable.Decrement());
  variable.SetValue(-1);
  EXPECT_EQ(0, variable.Increment());
  EXPECT_EQ(0, variable.GetValue());
}

TEST(AtomicVariable, wraps_at_the_ends_of_the_range) {
  TMV_AtomicVariable variable(INT32_MAX);
  EXPECT_EQ(INT32_MIN, variable.Increment());
  EXPECT_EQ(INT32_MAX, variable.Decrement());
}

TEST(AtomicVariable, concurrent_changes_are_never_lost) {
  TMV_AtomicVariable variable(0);
  constexpr int kThreads = 4;
  constexpr int kChanges = 20000;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int n = 0; n < kChanges; ++n) {
        if (i % 2 == 0) {
          variable.Increment();
          variable.Increment();
        } else {
          variable.Decrement();
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Threads 0 and 2 add 2 a round and threads 1 and 3 take 1, so the sum is 2 × 2 × 20000 − 2 ×
  // 20000 = 40000.
  EXPECT_EQ(kThreads / 2 * kChanges, variable.GetValue());
}

}  // namespace
