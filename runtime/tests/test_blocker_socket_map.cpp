/*
 * Checks the process-wide map from a thread id to the descriptor record that thread waits on.
 * TMV_SetBlockerSocket adds or replaces an entry, or removes it when given null.
 * TMV_CancelBlockerSocket cancels the record listed for a thread, and that shuts its connection
 * down, so the peer end of an AF_UNIX pair reads end of stream. Tests that register by hand use
 * made-up ids and remove their entries before they return, because the map outlives each test.
 */
#include "runtime/net/TMV_BlockerSocketMap.h"

// Everything else after the header under test, which must compile on its own.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "runtime/net/TMV_BsdSocketFd.h"
#include "runtime/tests/support/TestSockets.h"
#include "runtime/tests/support/Wait.h"

namespace {

using quorbel_test::BackgroundCall;
using quorbel_test::kHangBound;
using quorbel_test::StreamPair;

// Thread ids no real thread has (POSIX ids are addresses), for entries made
// by hand.
constexpr uint64_t kFakeThread = 0x5a5a0001;
// It differs from kFakeThread, so a test can show that a cancel of one leaves the other alone.
constexpr uint64_t kOtherFakeThread = 0x5a5a0002;

bool PeerSeesEnd(int peer) {
  char byte;
  // recv returns 0 only at end of stream; with nothing pending on an open connection, MSG_DONTWAIT
  // makes it fail instead of blocking.
  return recv(peer, &byte, 1, MSG_DONTWAIT) == 0;
}

TEST(BlockerSocketMap, instance_is_one_map_for_every_thread) {
  TMV_BlockerSocketMap* seen[4] = {};
  std::vector<std::thread> threads;
  for (auto& slot : seen)
    threads.emplace_back([&slot] { slot = &TMV_BlockerSocketMap::Instance(); });
  for (auto& thread : threads) thread.join();
  for (auto* map : seen) EXPECT_EQ(&TMV_BlockerSocketMap::Instance(), map);
}

TEST(BlockerSocketMap, removing_an_absent_thread_reports_no_such_item) {
  StreamPair pair;
  // Declared after the pair, so it is destroyed first; it closes pair.mine itself.
  TMV_BsdSocketFd record(pair.mine, true);
  EXPECT_EQ(TMV_ERROR_NO_SUCH_ITEM, TMV_SetBlockerSocket(kFakeThread, nullptr));
  EXPECT_EQ(TMV_SUCCESS, TMV_SetBlockerSocket(kFakeThread, &record));
  // Setting the same record twice succeeds, and one removal then empties the entry.
  EXPECT_EQ(TMV_SUCCESS, TMV_SetBlockerSocket(kFakeThread, &record));
  EXPECT_EQ(TMV_SUCCESS, TMV_SetBlockerSocket(kFakeThread, nullptr));
  EXPECT_EQ(TMV_ERROR_NO_SUCH_ITEM, TMV_SetBlockerSocket(kFakeThread, nullptr));
}

TEST(BlockerSocketMap, cancel_of_a_thread_that_is_not_waiting_reports_no_such_item) {
  EXPECT_EQ(TMV_ERROR_NO_SUCH_ITEM, TMV_CancelBlockerSocket(kFakeThread));
  EXPECT_EQ(-20005, TMV_CancelBlockerSocket(static_cast<uint64_t>(pthread_self())));
}

TEST(BlockerSocketMap, cancel_reaches_only_the_named_thread_and_shuts_its_connection_down) {
  StreamPair first, second;
  TMV_BsdSocketFd firstRecord(first.mine, true), secondRecord(second.mine, true);
  TMV_SetBlockerSocket(kFakeThread, &firstRecord);
  TMV_SetBlockerSocket(kOtherFakeThread, &secondRecord);
  EXPECT_EQ(TMV_SUCCESS, TMV_CancelBlockerSocket(kFakeThread));
  EXPECT_TRUE(firstRecord.IsCancelled());
  EXPECT_TRUE(PeerSeesEnd(first.peer.get()));
  EXPECT_FALSE(secondRecord.IsCancelled());
  EXPECT_FALSE(PeerSeesEnd(second.peer.get()));
  TMV_SetBlockerSocket(kFakeThread, nullptr);
  TMV_SetBlockerSocket(kOtherFakeThread, nullptr);
}

TEST(BlockerSocketMap, repeated_cancels_of_a_thread_never_block) {
  StreamPair pair;
  TMV_BsdSocketFd record(pair.mine, true);
  TMV_SetBlockerSocket(kFakeThread, &record);
  auto cancels = std::async(std::launch::async, [] {
    for (int i = 0; i < 1000; ++i) {
      // Every cancel after the first finds the record already cancelled, and it must still succeed
      // without blocking; kHangBound bounds the whole loop.
      if (TMV_CancelBlockerSocket(kFakeThread) != TMV_SUCCESS) return false;
    }
    return true;
  });
  ASSERT_EQ(std::future_status::ready, cancels.wait_for(kHangBound));
  EXPECT_TRUE(cancels.get());
  TMV_SetBlockerSocket(kFakeThread, nullptr);
  // The record stays cancelled after its entry is removed, so a later wait answers
  // TMV_ERROR_CANCELLED.
  EXPECT_EQ(TMV_ERROR_CANCELLED, record.WaitForCondition(true, false, false, -1));
}

class CancelWaitingThread : public ::testing::TestWithParam<bool> {};

TEST_P(CancelWaitingThread, ends_the_wait_and_unregisters_the_thread) {
  const bool cancellable = GetParam();
  StreamPair pair;
  // The parameter is the record's second constructor argument, and the cancel by thread must end
  // the wait either way.
  TMV_BsdSocketFd record(pair.mine, cancellable);
  BackgroundCall wait([&] { return record.WaitForCondition(true, false, false, -1); });
  ASSERT_NO_FATAL_FAILURE(wait.WaitUntilBlocked());
  EXPECT_EQ(TMV_SUCCESS, TMV_CancelBlockerSocket(wait.ThreadId()));
  // If the cancel by thread does not end the wait, Finish fails the test and cancels the record
  // directly, so the thread can still be joined.
  EXPECT_EQ(TMV_ERROR_CANCELLED, wait.Finish([&] { record.Cancel(true); }));
  EXPECT_TRUE(PeerSeesEnd(pair.peer.get())) << "the connection was not shut down";
  // Once the wait has ended, the thread has no entry left.
  EXPECT_EQ(TMV_ERROR_NO_SUCH_ITEM, TMV_CancelBlockerSocket(wait.ThreadId()));
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutWakePair, CancelWaitingThread, ::testing::Bool());

TEST(BlockerSocketMap, waits_finishing_on_many_threads_leave_no_entries) {
  // Each thread waits, is released by its data or times out, and must leave
  // the map as it found it; a cancel for any of them afterwards finds nothing.
  constexpr int kThreads = 8;
  std::vector<StreamPair> pairs(kThreads);
  std::vector<std::future<uint64_t>> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.push_back(std::async(std::launch::async, [&pairs, i] {
      TMV_BsdSocketFd record(pairs[i].mine, true);
      // Each thread makes fifty waits with a timeout of 1; whatever a wait registers must be gone
      // when it returns.
      for (int round = 0; round < 50; ++round) record.WaitForCondition(false, true, false, 1);
      return static_cast<uint64_t>(pthread_self());
    }));
  }
  std::vector<uint64_t> ids;
  for (auto& thread : threads) {
    ASSERT_EQ(std::future_status::ready, thread.wait_for(kHangBound));
    ids.push_back(thread.get());
  }
  for (uint64_t id : ids) EXPECT_EQ(TMV_ERROR_NO_SUCH_ITEM, TMV_CancelBlockerSocket(id));
}

}  // namespace
