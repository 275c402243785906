/*
 * Tests TMV_SharedVariable, an int32 value that threads set and wait on. WaitUntilEquals ends once
 * the value equals the compared one, and WaitWhileEquals ends once it differs. Each wait takes a
 * millisecond time-out: 0 only checks the current value and -1 waits without limit. The tests
 * cover zero time-outs, wake-ups from another thread, timed waits that last at least their time,
 * one set waking several waiters, and a ping-pong that would hang on a lost wake-up.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "runtime/system/TMV_SharedVariable.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Bounds waits that must end, so a fault fails instead of hanging. Not a
// timing assertion.
constexpr auto kHangBound = std::chrono::seconds(10);

TEST(SharedVariable, zero_time_out_only_tests_the_value) {
  // line holds the row's source line, given to SCOPED_TRACE so that a failing row can be found.
  struct Row {
    int line;
    int32_t value;
    int32_t compared;
    bool untilEqual;
    TMV_Result expected;
  };
  // With a zero time-out the result depends only on the current value: value 5 compared with 6
  // times out under WaitUntilEquals but succeeds at once under WaitWhileEquals.
  const Row rows[] = {
      {__LINE__, 5, 5, true, TMV_SUCCESS},
      {__LINE__, 5, 6, true, TMV_ERROR_TIMEOUT},
      {__LINE__, 5, 5, false, TMV_ERROR_TIMEOUT},
      {__LINE__, 5, 6, false, TMV_SUCCESS},
      {__LINE__, -1, -1, true, TMV_SUCCESS},
      {__LINE__, INT32_MIN, INT32_MAX, false, TMV_SUCCESS},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    TMV_SharedVariable variable(row.value);
    const TMV_Result result = row.untilEqual ? variable.WaitUntilEquals(row.compared, 0)
                                             : variable.WaitWhileEquals(row.compared, 0);
    EXPECT_EQ(row.expected, result);
    // Neither wait changes the stored value, whatever it returns.
    EXPECT_EQ(row.value, variable.GetValue());
  }
}

TEST(SharedVariable, a_wait_without_limit_ends_when_another_thread_sets_the_value) {
  TMV_SharedVariable variable(0);
  // Starting at TMV_FAILURE means a thread that never stored its result fails the check.
  std::atomic<TMV_Result> until{TMV_FAILURE};
  std::atomic<TMV_Result> whileZero{TMV_FAILURE};
  std::thread waitUntil([&] { until.store(variable.WaitUntilEquals(7, -1)); });
  std::thread waitWhile([&] { whileZero.store(variable.WaitWhileEquals(0, -1)); });
  // This may run before either waiter starts; WaitUntilEquals(7) then finds 7 and
  // WaitWhileEquals(0) finds a non-zero value, so both succeed in any order.
  variable.SetValue(7);
  waitUntil.join();
  waitWhile.join();
  EXPECT_EQ(TMV_SUCCESS, until.load());
  EXPECT_EQ(TMV_SUCCESS, whileZero.load());
}

TEST(SharedVariable, a_timed_wait_lasts_at_least_its_time_out) {
  TMV_SharedVariable variable(0);
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(TMV_ERROR_TIMEOUT, variable.WaitUntilEquals(1, 60));
  // Only a lower bound is checked, since scheduling can lengthen a wait but must not shorten it.
  EXPECT_GE(Clock::now() - start, milliseconds(60));
  const Clock::time_point again = Clock::now();
  EXPECT_EQ(TMV_ERROR_TIMEOUT, variable.WaitWhileEquals(0, 40));
  EXPECT_GE(Clock::now() - again, milliseconds(40));
}

TEST(SharedVariable, one_set_wakes_every_waiter_for_that_value) {
  TMV_SharedVariable variable(0);
  constexpr int kWaiters = 8;
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      // A long limit instead of -1, so a waiter that is never woken returns and lets the join
      // finish.
      if (variable.WaitUntilEquals(1, 10000) == TMV_SUCCESS) ++woken;
    });
  }
  const Clock::time_point start = Clock::now();
  variable.SetValue(1);
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(kWaiters, woken.load());
  EXPECT_LT(Clock::now() - start, kHangBound);
}

TEST(SharedVariable, a_waiter_is_not_satisfied_by_another_value) {
  TMV_SharedVariable variable(0);
  std::atomic<TMV_Result> result{TMV_SUCCESS};
  // The value passes from 0 through 1 to 3 and is never 2, so the waiter times out after 150 ms
  // whether it started before or after the sets.
  std::thread waiter([&] { result.store(variable.WaitUntilEquals(2, 150)); });
  variable.SetValue(1);
  variable.SetValue(3);
  waiter.join();
  EXPECT_EQ(TMV_ERROR_TIMEOUT, result.load());
  EXPECT_EQ(3, variable.GetValue());
}

TEST(SharedVariable, hands_a_value_back_and_forth_between_threads) {
  // A ping-pong of 1000 rounds: each side waits for the other's value, so a
  // lost wake-up hangs (and fails on the bound) instead of passing.
  TMV_SharedVariable variable(0);
  constexpr int kRounds = 1000;
  std::atomic<bool> failed{false};
  std::thread other([&] {
    for (int i = 0; i < kRounds; ++i) {
      // In round i this thread waits for the odd value 2i+1 and answers with the even 2i+2; in
      // round 0 it waits for 1 and sets 2.
      if (variable.WaitUntilEquals(2 * i + 1, 10000) != TMV_SUCCESS) failed = true;
      variable.SetValue(2 * i + 2);
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    // The main thread may set 2i+1 before the other thread starts waiting, so that wait must
    // succeed on a value that is already there.
    variable.SetValue(2 * i + 1);
    if (variable.WaitUntilEquals(2 * i + 2, 10000) != TMV_SUCCESS) failed = true;
  }
  other.join();
  EXPECT_FALSE(failed.load());
}

}  // namespace
