#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "runtime/system/TMV_Queue.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(Queue, pops_items_in_the_order_they_were_pushed) {
  TMV_Queue<int> queue;
  int a = 1, b = 2, c = 3;
  ASSERT_EQ(TMV_SUCCESS, queue.Push(&a, 0));
  ASSERT_EQ(TMV_SUCCESS, queue.Push(&b, 0));
  ASSERT_EQ(TMV_SUCCESS, queue.Push(&c, -1));
  int* item = nullptr;
  ASSERT_EQ(TMV_SUCCESS, queue.Pop(item, 0));
  EXPECT_EQ(&a, item);
  ASSERT_EQ(TMV_SUCCESS, queue.Pop(item, 0));
  EXPECT_EQ(&b, item);
  ASSERT_EQ(TMV_SUCCESS, queue.Pop(item, -1));
  EXPECT_EQ(&c, item);
}

TEST(Queue, an_empty_queue_answers_at_once_without_waiting) {
  TMV_Queue<int> queue;
  int marker = 0;
  int* item = &marker;
  EXPECT_EQ(TMV_ERROR_QUEUE_EMPTY, queue.Pop(item, 0));
  EXPECT_EQ(&marker, item);  // Pop leaves the out item alone on failure
  EXPECT_EQ(TMV_ERROR_QUEUE_EMPTY, queue.Peek(item, 0));
  EXPECT_EQ(nullptr, item);  // Peek clears it
}

TEST(Queue, peek_shows_the_head_without_taking_it) {
  TMV_Queue<int> queue;
  int a = 1, b = 2;
  EXPECT_EQ(TMV_SUCCESS, queue.Push(&a, 0));
  EXPECT_EQ(TMV_SUCCESS, queue.Push(&b, 0));
  int* item = nullptr;
  ASSERT_EQ(TMV_SUCCESS, queue.Peek(item, 0));
  EXPECT_EQ(&a, item);
  ASSERT_EQ(TMV_SUCCESS, queue.Peek(item, 0));
  EXPECT_EQ(&a, item);
  ASSERT_EQ(TMV_SUCCESS, queue.Pop(item, 0));
  EXPECT_EQ(&a, item);
  ASSERT_EQ(TMV_SUCCESS, queue.Pop(item, 0));
  EXPECT_EQ(&b, item);
  EXPECT_EQ(TMV_ERROR_QUEUE_EMPTY, queue.Pop(item, 0));
}

TEST(Queue, timed_waits_last_at_least_their_time_out) {
  TMV_Queue<int> queue(1);
  int* item = nullptr;
  Clock::time_point start = Clock::now();
  EXPECT_EQ(TMV_ERROR_TIMEOUT, queue.Pop(item, 50));
  EXPECT_GE(Clock::now() - start, milliseconds(50));
  start = Clock::now();
  EXPECT_EQ(TMV_ERROR_TIMEOUT, queue.Peek(item, 40));
  EXPECT_GE(Clock::now() - start, milliseconds(40));
  EXPECT_EQ(nullptr, item);

  int a = 1, b = 2;
  ASSERT_EQ(TMV_SUCCESS, queue.Push(&a, 0));
  EXPECT_EQ(TMV_ERROR_TIMEOUT, queue.Push(&b, 0));
  start = Clock::now();
  EXPECT_EQ(TMV_ERROR_TIMEOUT, queue.Push(&b, 50));
  EXPECT_GE(Clock::now() - start, milliseconds(50));
  // The refused pushes left nothing behind.
  ASSERT_EQ(TMV_SUCCESS, queue.Pop(item, 0));
  EXPECT_EQ(&a, item);
  EXPECT_EQ(TMV_ERROR_QUEUE_EMPTY, queue.Pop(item, 0));
}

TEST(Queue, a_waiting_pop_returns_the_item_another_thread_pushes) {
  TMV_Queue<int> queue;
  int pushed = 42;
  std::atomic<int*> popped{nullptr};
  std::atomic<TMV_Result> result{TMV_FAILURE};
  std::thread consumer([&] {
    int* item = nullptr;
    result.store(queue.Pop(item, -1));
    popped = item;
  });
  ASSERT_EQ(TMV_SUCCESS, queue.Push(&pushed, 0));
  consumer.join();
  EXPECT_EQ(TMV_SUCCESS, result.load());
  EXPECT_EQ(&pushed, popped.load());
}

TEST(Queue, a_pop_lets_a_push_waiting_on_a_full_queue_complete) {
  TMV_Queue<int> queue(1);
  int first = 1, second = 2;
  ASSERT_EQ(TMV_SUCCESS, queue.Push(&first, 0));
  std::atomic<TMV_Result> pushed{TMV_FAILURE};
  std::thread producer([&] { pushed.store(queue.Push(&second, 10000)); });
  int* item = nullptr;
  ASSERT_EQ(TMV_SUCCESS, queue.Pop(item, 0));
  EXPECT_EQ(&first, item);
  ASSERT_EQ(TMV_SUCCESS, queue.Pop(item, 10000));
  EXPECT_EQ(&second, item);
  producer.join();
  EXPECT_EQ(TMV_SUCCESS, pushed.load());
}

TEST(Queue, hands_every_item_over_once_through_a_bounded_queue) {
  // Two producers and two consumers through a queue of four: each item
  // arrives exactly once, and each producer's items arrive in its order.
  TMV_Queue<int> queue(4);
  constexpr int kPerProducer = 5000;
  std::vector<int> items(2 * kPerProducer);
  for (int i = 0; i < 2 * kPerProducer; ++i) items[i] = i;
  std::vector<std::atomic<int>> seen(2 * kPerProducer);
  std::atomic<bool> ordered{true};
  std::atomic<int> received{0};

  auto produce = [&](int offset) {
    for (int i = 0; i < kPerProducer; ++i)
      EXPECT_EQ(TMV_SUCCESS, queue.Push(&items[offset + i], -1));
  };
  auto consume = [&] {
    int last[2] = {-1, -1};
    for (;;) {
      int* item = nullptr;
      if (queue.Pop(item, -1) != TMV_SUCCESS) return;
      if (item == nullptr) return;  // the end marker
      const int producer = *item / kPerProducer;
      if (*item <= last[producer]) ordered = false;
      last[producer] = *item;
      ++seen[*item];
      ++received;
    }
  };
  std::thread consumerA(consume), consumerB(consume);
  std::thread producerA(produce, 0), producerB(produce, kPerProducer);
  producerA.join();
  producerB.join();
  EXPECT_EQ(TMV_SUCCESS, queue.Push(nullptr, -1));
  EXPECT_EQ(TMV_SUCCESS, queue.Push(nullptr, -1));
  consumerA.join();
  consumerB.join();

  EXPECT_EQ(2 * kPerProducer, received.load());
  EXPECT_TRUE(ordered.load());
  for (int i = 0; i < 2 * kPerProducer; ++i) ASSERT_EQ(1, seen[i].load()) << "item " << i;
}

}  // namespace
