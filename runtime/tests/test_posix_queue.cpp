#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "runtime/system/TMV_PosixQueue.h"
#include "runtime/tests/support/Wait.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kHangBound = std::chrono::seconds(10);

// The threads are only known to be inside the queue once it counts them as
// waiting; deleting it before a call has begun would be the caller's fault.
void WaitForWaiters(TMV_PosixQueue& queue, uint32_t count) {
  ASSERT_TRUE(quorbel_test::WaitUntil([&] { return queue.GetWaiterCount() == count; }));
}

TEST(PosixQueueDestruction, wakes_every_waiter_with_interrupted_and_waits_for_them) {
  // Rows: which calls wait, on what queue, with what time-out. Waiters with
  // long time-outs must not sit them out.
  struct Row {
    int line;
    uint32_t maxItems;
    bool full;  // filled up first, so pushes wait
    int32_t timeoutMs;
  };
  const Row rows[] = {
      {__LINE__, 0, false, -1}, {__LINE__, 0, false, 60000}, {__LINE__, 2, false, -1},
      {__LINE__, 2, true, -1},  {__LINE__, 1, true, 60000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    TMV_PosixQueue* queue = new TMV_PosixQueue(row.maxItems);
    int filler = 0;
    if (row.full) {
      for (uint32_t i = 0; i < row.maxItems; ++i) ASSERT_EQ(TMV_SUCCESS, queue->Push(&filler, 0));
    }
    constexpr int kWaiters = 6;
    std::vector<std::atomic<TMV_Result>> results(kWaiters);
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
      results[i].store(TMV_SUCCESS);
      waiters.emplace_back([&, i] {
        void* item = &filler;
        if (row.full) {
          results[i].store(queue->Push(&filler, row.timeoutMs));
        } else if (i % 2 == 0) {
          results[i].store(queue->Pop(item, row.timeoutMs));
        } else {
          results[i].store(queue->Peek(item, row.timeoutMs));
          if (item != nullptr) results[i].store(TMV_FAILURE);
        }
      });
    }
    WaitForWaiters(*queue, kWaiters);
    const Clock::time_point start = Clock::now();
    delete queue;
    EXPECT_LT(Clock::now() - start, kHangBound);
    for (std::thread& waiter : waiters) waiter.join();
    for (int i = 0; i < kWaiters; ++i) EXPECT_EQ(TMV_ERROR_INTERRUPTED, results[i].load()) << i;
  }
}

TEST(PosixQueueDestruction, a_queue_nobody_waits_on_goes_at_once_with_its_items_dropped) {
  int a = 1;
  TMV_PosixQueue* queue = new TMV_PosixQueue(0);
  ASSERT_EQ(TMV_SUCCESS, queue->Push(&a, 0));
  EXPECT_EQ(0u, queue->GetWaiterCount());
  delete queue;
  EXPECT_EQ(1, a);
}

TEST(PosixQueueDestruction, destruction_races_with_busy_callers_without_harm) {
  // Threads push and pop as fast as they can on a small queue, then make one
  // last call without limit; the delete comes once each thread waits in that
  // call or has returned from it. Under the sanitizers this catches a
  // destructor that frees what a leaving call still uses.
  for (int round = 0; round < 20; ++round) {
    TMV_PosixQueue* queue = new TMV_PosixQueue(2);
    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    std::atomic<int> lastCalls{0};
    std::atomic<int> returned{0};
    std::atomic<int> interrupted{0};
    int item = 0;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int n = 0; n < 200; ++n) {
          void* out = nullptr;
          // Traffic only: a full or empty queue may time out either call.
          if (t % 2 == 0) {
            (void)queue->Push(&item, 1);
          } else {
            (void)queue->Pop(out, 1);
          }
        }
        void* out = nullptr;
        ++lastCalls;
        const TMV_Result last = t % 2 == 0 ? queue->Push(&item, -1) : queue->Pop(out, -1);
        if (last == TMV_ERROR_INTERRUPTED) {
          ++interrupted;
        } else {
          ++returned;
        }
      });
    }
    // Once every loop is over, a thread about to make its last call is
    // counted neither as waiting nor as returned, so the sum reaches the
    // thread count only when none is about to call.
    ASSERT_TRUE(quorbel_test::WaitUntil([&] {
      if (lastCalls.load() != kThreads) return false;
      const int done = returned.load();
      return done + static_cast<int>(queue->GetWaiterCount()) == kThreads;
    }));
    delete queue;
    for (std::thread& thread : threads) thread.join();
    // A waiter woken by a last call that just succeeded may still finish
    // normally, so only the total is exact: every last call has returned.
    EXPECT_EQ(kThreads, returned.load() + interrupted.load());
  }
}

}  // namespace
