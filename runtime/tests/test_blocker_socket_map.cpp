#include "runtime/net/TMV_BlockerSocketMap.h"

// Everything else after the header under test, which must compile on its own.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "runtime/net/TMV_BsdSocketFd.h"
#include "runtime/tests/support/Wait.h"

namespace {

constexpr auto kHangBound = std::chrono::seconds(10);

// Thread ids no real thread has (POSIX ids are addresses), for entries made
// by hand.
constexpr uint64_t kFakeThread = 0x5a5a0001;
constexpr uint64_t kOtherFakeThread = 0x5a5a0002;

struct StreamPair {
  StreamPair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
      mine = fds[0];
      peer = fds[1];
    }
  }
  ~StreamPair() {
    if (peer >= 0) close(peer);
  }
  StreamPair(const StreamPair&) = delete;
  StreamPair& operator=(const StreamPair&) = delete;
  int mine = -1;  // handed to a record, which closes it
  int peer = -1;
};

bool PeerSeesEnd(int peer) {
  char byte;
  return recv(peer, &byte, 1, MSG_DONTWAIT) == 0;
}

// A read wait without limit on its own thread.
struct BackgroundWait {
  explicit BackgroundWait(TMV_BsdSocketFd& record) : m_record(record) {
    result = std::async(std::launch::async, [this] {
      threadId = static_cast<uint64_t>(pthread_self());
      tid = static_cast<pid_t>(syscall(SYS_gettid));
      return m_record.WaitForCondition(true, false, false, -1);
    });
  }

  // Waits until the thread sleeps inside its wait; false when the wait ended
  // by itself.
  bool WaitUntilBlocked() {
    quorbel_test::WaitUntil([&] { return Ended() || (tid != 0 && Sleeping()); });
    return !Ended();
  }

  TMV_Result Finish() {
    if (result.wait_for(kHangBound) != std::future_status::ready) {
      ADD_FAILURE() << "the wait did not end";

      (void)m_record.Cancel(true);  // only to free the hung wait
    }
    return result.get();
  }

  std::atomic<uint64_t> threadId{0};
  std::atomic<pid_t> tid{0};
  std::future<TMV_Result> result;

 private:
  bool Ended() {
    return result.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
  }
  bool Sleeping() {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid.load()) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t name_end = line.rfind(')');
    return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'S';
  }

  TMV_BsdSocketFd& m_record;
};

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
  TMV_BsdSocketFd record(pair.mine, true);
  EXPECT_EQ(TMV_ERROR_NO_SUCH_ITEM, TMV_SetBlockerSocket(kFakeThread, nullptr));
  EXPECT_EQ(TMV_SUCCESS, TMV_SetBlockerSocket(kFakeThread, &record));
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
  EXPECT_EQ(TMV_SUCCESS, TMV_SetBlockerSocket(kFakeThread, &firstRecord));
  EXPECT_EQ(TMV_SUCCESS, TMV_SetBlockerSocket(kOtherFakeThread, &secondRecord));
  EXPECT_EQ(TMV_SUCCESS, TMV_CancelBlockerSocket(kFakeThread));
  EXPECT_TRUE(firstRecord.IsCancelled());
  EXPECT_TRUE(PeerSeesEnd(first.peer));
  EXPECT_FALSE(secondRecord.IsCancelled());
  EXPECT_FALSE(PeerSeesEnd(second.peer));
  EXPECT_EQ(TMV_SUCCESS, TMV_SetBlockerSocket(kFakeThread, nullptr));
  EXPECT_EQ(TMV_SUCCESS, TMV_SetBlockerSocket(kOtherFakeThread, nullptr));
}

TEST(BlockerSocketMap, repeated_cancels_of_a_thread_never_block) {
  StreamPair pair;
  TMV_BsdSocketFd record(pair.mine, true);
  EXPECT_EQ(TMV_SUCCESS, TMV_SetBlockerSocket(kFakeThread, &record));
  auto cancels = std::async(std::launch::async, [] {
    for (int i = 0; i < 1000; ++i) {
      if (TMV_CancelBlockerSocket(kFakeThread) != TMV_SUCCESS) return false;
    }
    return true;
  });
  ASSERT_EQ(std::future_status::ready, cancels.wait_for(kHangBound));
  EXPECT_TRUE(cancels.get());
  EXPECT_EQ(TMV_SUCCESS, TMV_SetBlockerSocket(kFakeThread, nullptr));
  EXPECT_EQ(TMV_ERROR_CANCELLED, record.WaitForCondition(true, false, false, -1));
}

class CancelWaitingThread : public ::testing::TestWithParam<bool> {};

TEST_P(CancelWaitingThread, ends_the_wait_and_unregisters_the_thread) {
  const bool cancellable = GetParam();
  StreamPair pair;
  TMV_BsdSocketFd record(pair.mine, cancellable);
  BackgroundWait wait(record);
  ASSERT_TRUE(wait.WaitUntilBlocked()) << "the wait ended by itself";
  EXPECT_EQ(TMV_SUCCESS, TMV_CancelBlockerSocket(wait.threadId));
  EXPECT_EQ(TMV_ERROR_CANCELLED, wait.Finish());
  EXPECT_TRUE(PeerSeesEnd(pair.peer)) << "the connection was not shut down";
  EXPECT_EQ(TMV_ERROR_NO_SUCH_ITEM, TMV_CancelBlockerSocket(wait.threadId));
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
      // Only the waiting matters, not how each wait ends.
      for (int round = 0; round < 50; ++round) (void)record.WaitForCondition(false, true, false, 1);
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
