#include "runtime/system/TMV_Thread.h"

// Everything else after the header under test, which must compile on its own.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "runtime/net/TMV_BsdSocketFd.h"
#include "runtime/system/TMV_SharedVariable.h"
#include "runtime/tests/support/TestSockets.h"
#include "runtime/tests/support/Wait.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Bounds waits that must end, so a fault fails instead of hanging. Not a
// timing assertion.
constexpr auto kHangBound = std::chrono::seconds(10);

// A body that reports it has begun, then blocks until its gate opens.
class GatedBody : public TMV_Runnable {
 public:
  void Run() override {
    ++runs;
    entered.SetValue(1);
    EXPECT_EQ(TMV_SUCCESS, gate.WaitUntilEquals(1, -1));
    finished = true;
  }

  TMV_SharedVariable entered{0};
  TMV_SharedVariable gate{0};
  std::atomic<int> runs{0};
  std::atomic<bool> finished{false};
};

TEST(ThreadWait, joins_a_finished_body_and_answers_again_at_once) {
  GatedBody body;
  body.gate.SetValue(1);
  TMV_Thread thread(body, false);
  ASSERT_EQ(TMV_SUCCESS, thread.Start());
  EXPECT_EQ(TMV_SUCCESS, thread.Wait(-1));
  EXPECT_TRUE(body.finished.load());
  EXPECT_EQ(TMV_SUCCESS, thread.Wait(-1));
  EXPECT_EQ(TMV_SUCCESS, thread.Wait(0));
}

TEST(ThreadWait, a_time_out_on_a_running_body_fails_and_leaves_it_joinable) {
  GatedBody body;
  TMV_Thread thread(body, false);
  ASSERT_EQ(TMV_SUCCESS, thread.Start());
  ASSERT_EQ(TMV_SUCCESS, body.entered.WaitUntilEquals(1, 10000));
  EXPECT_EQ(TMV_FAILURE, thread.Wait(0));
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(TMV_FAILURE, thread.Wait(50));
  EXPECT_GE(Clock::now() - start, milliseconds(50));
  body.gate.SetValue(1);
  EXPECT_EQ(TMV_SUCCESS, thread.Wait(-1));
  EXPECT_TRUE(body.finished.load());
}

TEST(ThreadWait, a_timed_wait_keeps_its_time_out_while_another_thread_joins) {
  GatedBody body;
  TMV_Thread thread(body, false);
  ASSERT_EQ(TMV_SUCCESS, thread.Start());
  std::atomic<TMV_Result> joined{TMV_FAILURE};
  std::thread joiner([&] { joined.store(thread.Wait(-1)); });
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(TMV_FAILURE, thread.Wait(30));
  EXPECT_LT(Clock::now() - start, kHangBound);
  body.gate.SetValue(1);
  joiner.join();
  EXPECT_EQ(TMV_SUCCESS, joined.load());
  EXPECT_EQ(TMV_SUCCESS, thread.Wait(0));
}

TEST(ThreadWait, fails_before_start_and_for_a_detached_thread) {
  GatedBody body;
  TMV_Thread idle(body, false);
  EXPECT_EQ(TMV_FAILURE, idle.Wait(-1));
  EXPECT_EQ(TMV_FAILURE, idle.Wait(0));
  EXPECT_EQ(TMV_FAILURE, idle.TryJoin());

  // A detached thread may be touched after Start only while its body is
  // held at the gate: it deletes its object as soon as the body returns.
  TMV_Thread* detached = new TMV_Thread(body, true);
  ASSERT_EQ(TMV_SUCCESS, detached->Start());
  ASSERT_EQ(TMV_SUCCESS, body.entered.WaitUntilEquals(1, 10000));
  EXPECT_EQ(TMV_FAILURE, detached->Wait(-1));
  EXPECT_EQ(TMV_FAILURE, detached->TryJoin());
  body.gate.SetValue(1);
  EXPECT_TRUE(quorbel_test::WaitUntil([&] { return body.finished.load(); }));
}

// Runs checks on its own thread against itself.
class SelfWaitingThread : public TMV_Thread {
 public:
  SelfWaitingThread() : TMV_Thread(false) {}
  ~SelfWaitingThread() override { JoinForDestruction(); }
  void Run() override {
    unlimited.store(Wait(-1));
    timed.store(Wait(20));
    tried.store(TryJoin());
  }
  std::atomic<TMV_Result> unlimited{TMV_SUCCESS};
  std::atomic<TMV_Result> timed{TMV_SUCCESS};
  std::atomic<TMV_Result> tried{TMV_SUCCESS};
};

TEST(ThreadWait, a_thread_waiting_for_itself_fails_instead_of_hanging) {
  SelfWaitingThread thread;
  ASSERT_EQ(TMV_SUCCESS, thread.Start());
  EXPECT_EQ(TMV_SUCCESS, thread.Wait(-1));
  EXPECT_EQ(TMV_FAILURE, thread.unlimited.load());
  EXPECT_EQ(TMV_FAILURE, thread.timed.load());
  EXPECT_EQ(TMV_FAILURE, thread.tried.load());
}

// A reaper tries the join again and again and never waits: the thread is
// joined once it has exited, and only then may it start again.
TEST(ThreadTryJoin, never_waits_for_a_running_body_and_joins_the_thread_once_it_has_exited) {
  GatedBody body;
  TMV_Thread thread(body, false);
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(testing::Message() << "run " << run);
    body.entered.SetValue(0);
    body.gate.SetValue(0);
    ASSERT_EQ(TMV_SUCCESS, thread.Start());
    ASSERT_EQ(TMV_SUCCESS, body.entered.WaitUntilEquals(1, 10000));
    EXPECT_EQ(TMV_ERROR_WOULD_BLOCK, thread.TryJoin());
    EXPECT_EQ(TMV_ERROR_INVALID_STATE, thread.Start());
    body.gate.SetValue(1);
    // Would block until the thread has left the system, however briefly.
    EXPECT_TRUE(quorbel_test::WaitUntil([&] {
      const TMV_Result tried = thread.TryJoin();
      EXPECT_TRUE(tried == TMV_SUCCESS || tried == TMV_ERROR_WOULD_BLOCK) << tried;
      return tried == TMV_SUCCESS;
    }));
    EXPECT_EQ(TMV_SUCCESS, thread.TryJoin());
    EXPECT_EQ(TMV_SUCCESS, thread.Wait(0));
  }
  EXPECT_EQ(2, body.runs.load());
}

TEST(ThreadStart, a_joinable_thread_starts_again_only_after_it_was_joined) {
  GatedBody body;
  TMV_Thread thread(body, false);
  ASSERT_EQ(TMV_SUCCESS, thread.Start());
  EXPECT_EQ(TMV_ERROR_INVALID_STATE, thread.Start());
  body.gate.SetValue(1);
  ASSERT_EQ(TMV_SUCCESS, thread.Wait(-1));
  ASSERT_EQ(TMV_SUCCESS, thread.Start());
  ASSERT_EQ(TMV_SUCCESS, thread.Wait(-1));
  EXPECT_EQ(2, body.runs.load());
}

TEST(ThreadDestruction, deleting_a_running_joinable_thread_waits_for_its_body) {
  GatedBody body;
  TMV_Thread* thread = new TMV_Thread(body, false);
  ASSERT_EQ(TMV_SUCCESS, thread->Start());
  ASSERT_EQ(TMV_SUCCESS, body.entered.WaitUntilEquals(1, 10000));
  std::thread opener([&] {
    // Gives the delete below a chance to be blocked first; the assertion
    // holds either way.
    std::this_thread::sleep_for(milliseconds(30));
    body.gate.SetValue(1);
  });
  delete thread;
  EXPECT_TRUE(body.finished.load());
  opener.join();
}

// A derived thread whose body uses its members until told to stop.
class WorkerThread : public TMV_Thread {
 public:
  explicit WorkerThread(std::atomic<int>& bodies) : TMV_Thread(false), m_bodies(bodies) {}
  ~WorkerThread() override {
    m_stop.SetValue(1);
    JoinForDestruction();
  }
  void Run() override {
    ++m_bodies;
    while (m_stop.WaitUntilEquals(1, 1) != TMV_SUCCESS) m_samples.push_back(m_samples.size());
  }

 private:
  std::atomic<int>& m_bodies;
  TMV_SharedVariable m_stop{0};
  std::vector<size_t> m_samples;  // the body's alone until it is joined
};

TEST(ThreadDestruction, a_derived_thread_ends_its_body_before_its_members_go) {
  // Deleted at once after Start, so many bodies have not begun yet when the
  // destructor runs; under the sanitizers any body that ran on a destroyed
  // object is reported.
  std::atomic<int> bodies{0};
  constexpr int kThreads = 200;
  for (int i = 0; i < kThreads; ++i) {
    WorkerThread* thread = new WorkerThread(bodies);
    ASSERT_EQ(TMV_SUCCESS, thread->Start());
    if (i % 2 == 0) std::this_thread::yield();
    delete thread;
  }
  EXPECT_LE(bodies.load(), kThreads);
}

// Records on which thread its body and its destructor ran.
class SelfDeletingThread : public TMV_Thread {
 public:
  SelfDeletingThread(std::atomic<uint64_t>& bodyThread, std::atomic<uint64_t>& deletingThread)
      : TMV_Thread(true), m_bodyThread(bodyThread), m_deletingThread(deletingThread) {}
  ~SelfDeletingThread() override {
    JoinForDestruction();
    m_deletingThread = GetCurrentThreadId();
  }
  void Run() override { m_bodyThread = GetCurrentThreadId(); }

 private:
  std::atomic<uint64_t>& m_bodyThread;
  std::atomic<uint64_t>& m_deletingThread;
};

TEST(ThreadDestruction, a_detached_thread_deletes_its_object_on_its_own_thread) {
  std::atomic<uint64_t> bodyThread{0};
  std::atomic<uint64_t> deletingThread{0};
  ASSERT_EQ(TMV_SUCCESS, (new SelfDeletingThread(bodyThread, deletingThread))->Start());
  ASSERT_TRUE(quorbel_test::WaitUntil([&] { return deletingThread.load() != 0; }));
  EXPECT_EQ(bodyThread.load(), deletingThread.load());
  EXPECT_NE(TMV_Thread::GetCurrentThreadId(), deletingThread.load());
}

TEST(ThreadDestruction, an_idle_thread_is_deleted_without_waiting) {
  GatedBody body;
  delete new TMV_Thread(body, false);
  delete new TMV_Thread(body, true);
  EXPECT_EQ(0, body.runs.load());
}

// Blocks in a read wait without limit on its record.
class SocketWaiter : public TMV_Runnable {
 public:
  explicit SocketWaiter(TMV_BsdSocketFd& record) : m_record(record) {}
  void Run() override { result.store(m_record.WaitForCondition(true, false, false, -1)); }
  std::atomic<TMV_Result> result{TMV_SUCCESS};

 private:
  TMV_BsdSocketFd& m_record;
};

TEST(ThreadCancel, cancel_blocker_socket_ends_the_socket_wait_of_the_thread) {
  for (const bool cancellable : {true, false}) {
    SCOPED_TRACE(cancellable ? "cancellable record" : "record without a wake-up pair");
    quorbel_test::StreamPair pair;  // no network involved
    ASSERT_GE(pair.mine, 0);
    TMV_BsdSocketFd record(pair.mine, cancellable);
    SocketWaiter waiter(record);
    TMV_Thread thread(waiter, false);
    ASSERT_EQ(TMV_SUCCESS, thread.Start());
    // Not found until the thread has entered its wait, so try until then.
    EXPECT_TRUE(
        quorbel_test::WaitUntil([&] { return thread.CancelBlockerSocket() == TMV_SUCCESS; }));
    EXPECT_EQ(TMV_SUCCESS, thread.Wait(10000));
    EXPECT_EQ(TMV_ERROR_CANCELLED, waiter.result.load());
    EXPECT_TRUE(record.IsCancelled());
  }
}

TEST(ThreadCancel, cancel_blocker_socket_finds_nothing_outside_a_socket_wait) {
  GatedBody body;
  TMV_Thread thread(body, false);
  EXPECT_EQ(TMV_ERROR_NO_SUCH_ITEM, thread.CancelBlockerSocket());
  ASSERT_EQ(TMV_SUCCESS, thread.Start());
  ASSERT_EQ(TMV_SUCCESS, body.entered.WaitUntilEquals(1, 10000));
  EXPECT_EQ(TMV_ERROR_NO_SUCH_ITEM, thread.CancelBlockerSocket());
  body.gate.SetValue(1);
  ASSERT_EQ(TMV_SUCCESS, thread.Wait(-1));
  EXPECT_EQ(TMV_ERROR_NO_SUCH_ITEM, thread.CancelBlockerSocket());
}

TEST(ThreadCancel, interrupt_is_not_implemented) {
  GatedBody body;
  TMV_Thread thread(body, false);
  EXPECT_EQ(TMV_ERROR_NOT_IMPLEMENTED, thread.Interrupt());
  TMV_Interruptible& interruptible = thread;
  EXPECT_EQ(TMV_ERROR_NOT_IMPLEMENTED, interruptible.Interrupt());
}

// Records the ids its body sees.
class IdProbe : public TMV_Runnable {
 public:
  void Run() override {
    own = TMV_Thread::GetCurrentThreadId();
    posix = static_cast<uint64_t>(pthread_self());
  }
  std::atomic<uint64_t> own{0};
  std::atomic<uint64_t> posix{0};
};

TEST(ThreadIdentity, the_current_thread_id_is_the_posix_id) {
  EXPECT_EQ(static_cast<uint64_t>(pthread_self()), TMV_Thread::GetCurrentThreadId());
  IdProbe probe;
  TMV_Thread thread(probe, false);
  ASSERT_EQ(TMV_SUCCESS, thread.Start());
  ASSERT_EQ(TMV_SUCCESS, thread.Wait(-1));
  EXPECT_EQ(probe.posix.load(), probe.own.load());
  EXPECT_NE(TMV_Thread::GetCurrentThreadId(), probe.own.load());
}

TEST(ThreadPriority, reads_and_writes_within_the_default_policy) {
  GatedBody body;
  TMV_Thread thread(body, false);
  int32_t priority = -7;
  EXPECT_EQ(TMV_FAILURE, thread.GetPriority(priority));
  EXPECT_EQ(TMV_FAILURE, thread.SetPriority(0));
  ASSERT_EQ(TMV_SUCCESS, thread.Start());
  // The default policy knows only priority 0.
  EXPECT_EQ(TMV_SUCCESS, thread.GetPriority(priority));
  EXPECT_EQ(0, priority);
  EXPECT_EQ(TMV_SUCCESS, thread.SetPriority(0));
  EXPECT_NE(TMV_SUCCESS, thread.SetPriority(50));
  body.gate.SetValue(1);
  ASSERT_EQ(TMV_SUCCESS, thread.Wait(-1));
  EXPECT_EQ(TMV_FAILURE, thread.GetPriority(priority));
}

TEST(ThreadPriority, static_forms_refuse_the_null_id) {
  int32_t priority = -7;
  EXPECT_EQ(TMV_FAILURE, TMV_Thread::GetThreadPriority(0, priority));
  EXPECT_EQ(TMV_FAILURE, TMV_Thread::SetThreadPriority(0, 0));
  EXPECT_EQ(TMV_SUCCESS, TMV_Thread::GetCurrentThreadPriority(priority));
  EXPECT_EQ(0, priority);
  EXPECT_EQ(TMV_SUCCESS, TMV_Thread::SetCurrentThreadPriority(0));
  EXPECT_EQ(TMV_SUCCESS, TMV_Thread::GetThreadPriority(TMV_Thread::GetCurrentThreadId(), priority));
}

}  // namespace
