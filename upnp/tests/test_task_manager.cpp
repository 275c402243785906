#include "upnp/core/FRW_TaskManager.h"

// Everything else after the header under test, which must compile on its own.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "runtime/net/TMV_BsdSocketFd.h"
#include "runtime/tests/support/Wait.h"
#include "upnp/tests/support/ProbeTask.h"

namespace {

using quorbel_test::ProbeTask;
using quorbel_test::TaskCounters;
using quorbel_test::WaitUntil;
using Work = quorbel_test::ProbeTask::Work;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Bounds waits that must end, so a fault fails instead of hanging. Not a
// timing assertion.
constexpr auto kHangBound = std::chrono::seconds(10);

// Marks, as a thread exits, that it has: thread-local destructors run in
// the thread's exit, after its body has returned.
struct ThreadExitMark {
  std::atomic<bool>* exited = nullptr;
  ~ThreadExitMark() {
    if (exited != nullptr) exited->store(true);
  }
};
thread_local ThreadExitMark t_exitMark;

// The kernel's id of the calling thread.
pid_t KernelThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// Whether the kernel no longer lists the thread: its exit is over, so a
// join of it cannot wait.
bool ThreadGone(pid_t tid) {
  return access(("/proc/self/task/" + std::to_string(tid)).c_str(), F_OK) != 0;
}

// What a test holds an ExitWatchTask to and learns of its thread; outlives
// the task.
struct ThreadWatch {
  // DoRun lasts until it opens (1).
  TMV_SharedVariable work{1};
  // Once the task has left the manager, its thread stays until this opens
  // (1): an ended task whose thread has not exited.
  TMV_SharedVariable exit{1};
  std::atomic<pid_t> tid{0};
  std::atomic<bool> left{false};  // the task has left the manager
};

// Counts a deletion that came before its thread had exited.
class ExitWatchTask : public FRW_ThreadTask {
 public:
  ExitWatchTask(std::atomic<int>& early, std::atomic<int>& deleted, ThreadWatch* watch = nullptr)
      : m_early(early), m_deleted(deleted), m_watch(watch) {
    DeleteAfterThreadEnds();
  }
  ~ExitWatchTask() override {
    if (!m_exited.load()) {
      ++m_early;
      // Deleted on its own thread: the mark must not write here later.
      t_exitMark.exited = nullptr;
    }
    ++m_deleted;
  }
  void Run() override {
    // Here, not in DoRun, which an abort before the body skips.
    t_exitMark.exited = &m_exited;
    if (m_watch != nullptr) m_watch->tid = KernelThreadId();
    FRW_ThreadTask::Run();
    // Still alive: it is deleted only once this thread has been joined.
    if (m_watch == nullptr) return;
    m_watch->left = true;
    EXPECT_EQ(TMV_SUCCESS, m_watch->exit.WaitUntilEquals(1, -1));
  }
  void DoRun() override {
    if (m_watch != nullptr) {
      EXPECT_EQ(TMV_SUCCESS, m_watch->work.WaitUntilEquals(1, -1));
    }
  }

 private:
  std::atomic<int>& m_early;
  std::atomic<int>& m_deleted;
  ThreadWatch* const m_watch;  // not owned; outlives the task
  std::atomic<bool> m_exited{false};
};

TEST(TaskManager, start_task_refuses_a_null_task) {
  FRW_TaskManager manager;
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, manager.StartTask(nullptr, nullptr, true));
}

TEST(TaskManager, stop_without_tasks_returns_at_once_and_refuses_later_starts_until_reset) {
  FRW_TaskManager manager(2);
  TaskCounters counters;
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(TMV_SUCCESS, manager.StopAllTasks());
  EXPECT_LT(Clock::now() - start, kHangBound);

  // A refused auto-destroy task is deleted; another stays with its caller.
  EXPECT_EQ(TMV_ERROR_INTERRUPTED,
            manager.StartTask(new ProbeTask(counters, Work::kReturn), nullptr, true));
  EXPECT_EQ(1, counters.deleted.load());
  ProbeTask kept(counters, Work::kReturn);
  EXPECT_EQ(TMV_ERROR_INTERRUPTED, manager.StartTask(&kept, nullptr, false));
  EXPECT_EQ(1, counters.deleted.load());
  EXPECT_EQ(0, counters.ran.load());

  EXPECT_EQ(TMV_SUCCESS, manager.Reset());
  EXPECT_EQ(TMV_SUCCESS, manager.StartTask(new ProbeTask(counters, Work::kReturn), nullptr, true));
  EXPECT_TRUE(WaitUntil([&] { return counters.deleted.load() == 2; }));
  EXPECT_EQ(1, counters.ran.load());
}

TEST(TaskManager, stop_aborts_every_running_task_and_returns_once_all_have_ended) {
  FRW_TaskManager manager;
  TaskCounters counters;
  constexpr int kTasks = 10;
  for (int i = 0; i < kTasks; ++i) {
    ASSERT_EQ(TMV_SUCCESS,
              manager.StartTask(new ProbeTask(counters, Work::kUntilAborted), nullptr, true));
  }
  ASSERT_TRUE(WaitUntil([&] { return counters.running.load() == kTasks; }));
  const Clock::time_point stop = Clock::now();
  EXPECT_EQ(TMV_SUCCESS, manager.StopAllTasks());
  EXPECT_LT(Clock::now() - stop, kHangBound);
  EXPECT_EQ(kTasks, counters.ended.load());
  EXPECT_EQ(kTasks, counters.aborts.load());
  // Deleted too: a task's destructor may use what the owner tears down next.
  EXPECT_EQ(kTasks, counters.deleted.load());
}

TEST(TaskManager, deleting_a_manager_stops_and_waits_for_its_tasks) {
  FRW_TaskManager* manager = new FRW_TaskManager(3);
  TaskCounters counters;
  ProbeTask owned(counters, Work::kUntilAborted);
  ASSERT_EQ(TMV_SUCCESS, manager->StartTask(&owned, nullptr, false));
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(TMV_SUCCESS,
              manager->StartTask(new ProbeTask(counters, Work::kUntilAborted), nullptr, true));
  }
  delete manager;
  EXPECT_EQ(counters.ran.load(), counters.ended.load());
  EXPECT_EQ(0, counters.running.load());
  EXPECT_EQ(2, counters.deleted.load());
}

TEST(TaskManager, a_task_that_ends_as_its_manager_goes_touches_nothing_of_it_after) {
  // The owner's task is the last to leave, so the delete may return and
  // free the manager the moment it is unlisted; anything the ending thread
  // still did to the manager would be a use after free, which the
  // sanitizer build reports. The moment is short, hence the rounds.
  constexpr int kRounds = 1500;
  TaskCounters counters;
  for (int round = 0; round < kRounds; ++round) {
    FRW_TaskManager* manager = new FRW_TaskManager(round % 2 == 0 ? 0 : 1);
    ProbeTask owned(counters, round % 4 < 2 ? Work::kUntilAborted : Work::kReturn);
    ASSERT_EQ(TMV_SUCCESS, manager->StartTask(&owned, nullptr, false));
    delete manager;
    ASSERT_EQ(TMV_SUCCESS, owned.Stop(true));
  }
  EXPECT_EQ(counters.ran.load(), counters.ended.load());
}

TEST(TaskManager, a_start_at_the_limit_waits_until_a_running_task_ends) {
  FRW_TaskManager manager(2);
  TaskCounters counters;
  TMV_SharedVariable firstGate(0);
  TMV_SharedVariable otherGate(0);
  ASSERT_EQ(TMV_SUCCESS, manager.StartTask(new ProbeTask(counters, Work::kUntilGate, &firstGate),
                                           nullptr, true));
  ASSERT_EQ(TMV_SUCCESS, manager.StartTask(new ProbeTask(counters, Work::kUntilGate, &otherGate),
                                           nullptr, true));
  std::atomic<bool> returned{false};
  std::atomic<TMV_Result> third{TMV_FAILURE};
  std::thread starter([&] {
    third.store(
        manager.StartTask(new ProbeTask(counters, Work::kUntilGate, &otherGate), nullptr, true));
    returned = true;
  });
  // A negative check needs some time to be meaningful; the limit bounds it.
  EXPECT_FALSE(WaitUntil([&] { return returned.load(); }, milliseconds(100)));
  EXPECT_EQ(2, counters.ran.load());

  firstGate.SetValue(1);
  starter.join();
  EXPECT_EQ(TMV_SUCCESS, third.load());
  EXPECT_TRUE(WaitUntil([&] { return counters.ran.load() == 3; }));
  EXPECT_EQ(2, counters.maxRunning.load());
  otherGate.SetValue(1);
  EXPECT_EQ(TMV_SUCCESS, manager.StopAllTasks());
  EXPECT_EQ(3, counters.deleted.load());
}

TEST(TaskManager, a_free_slot_can_be_awaited_without_a_start) {
  FRW_TaskManager unlimited;
  EXPECT_EQ(TMV_SUCCESS, unlimited.WaitForFreeSlot(0));
  FRW_TaskManager manager(1);
  EXPECT_EQ(TMV_SUCCESS, manager.WaitForFreeSlot(0));
  TaskCounters counters;
  TMV_SharedVariable gate(0);
  ASSERT_EQ(TMV_SUCCESS,
            manager.StartTask(new ProbeTask(counters, Work::kUntilGate, &gate), nullptr, true));
  EXPECT_EQ(TMV_ERROR_TIMEOUT, manager.WaitForFreeSlot(0));
  EXPECT_EQ(TMV_ERROR_TIMEOUT, manager.WaitForFreeSlot(20));
  // The task's end wakes the wait.
  std::thread opener([&] { gate.SetValue(1); });
  EXPECT_EQ(TMV_SUCCESS, manager.WaitForFreeSlot(-1));
  opener.join();

  ASSERT_EQ(TMV_SUCCESS,
            manager.StartTask(new ProbeTask(counters, Work::kUntilAborted), nullptr, true));
  std::atomic<TMV_Result> waiting{TMV_SUCCESS};
  std::thread waiter([&] { waiting.store(manager.WaitForFreeSlot(-1)); });
  // Whether it already waits or comes after the stop, the wait gives up.
  EXPECT_EQ(TMV_SUCCESS, manager.StopAllTasks());
  waiter.join();
  EXPECT_EQ(TMV_ERROR_INTERRUPTED, waiting.load());
}

TEST(TaskManager, stop_while_a_start_waits_for_a_slot_refuses_that_start_and_deletes_its_task) {
  FRW_TaskManager manager(1);
  TaskCounters counters;
  ASSERT_EQ(TMV_SUCCESS,
            manager.StartTask(new ProbeTask(counters, Work::kUntilAborted), nullptr, true));
  ASSERT_TRUE(WaitUntil([&] { return counters.running.load() == 1; }));
  std::atomic<TMV_Result> waiting{TMV_SUCCESS};
  std::thread starter([&] {
    waiting.store(manager.StartTask(new ProbeTask(counters, Work::kReturn), nullptr, true));
  });
  // Whether the start already waits or comes after the stop, it is refused.
  EXPECT_EQ(TMV_SUCCESS, manager.StopAllTasks());
  starter.join();
  EXPECT_EQ(TMV_ERROR_INTERRUPTED, waiting.load());
  EXPECT_EQ(2, counters.deleted.load());
  EXPECT_EQ(1, counters.ran.load());
}

TEST(TaskManager, a_long_start_delay_is_cut_short_by_stop_and_the_work_skipped) {
  FRW_TaskManager manager(4);
  TaskCounters counters;
  const TMV_TimeStamp delay = TMV_TimeStamp::FromSeconds(60);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(TMV_SUCCESS, manager.StartTask(new ProbeTask(counters, Work::kReturn), &delay, true));
  }
  const Clock::time_point stop = Clock::now();
  EXPECT_EQ(TMV_SUCCESS, manager.StopAllTasks());
  EXPECT_LT(Clock::now() - stop, kHangBound);
  EXPECT_EQ(0, counters.prepared.load());
  EXPECT_EQ(0, counters.ran.load());
  EXPECT_EQ(3, counters.deleted.load());
}

TEST(TaskManager, kill_ends_and_deletes_a_task_that_is_not_auto_destroy) {
  FRW_TaskManager manager(2);
  TaskCounters counters;
  ProbeTask* task = new ProbeTask(counters, Work::kUntilAborted);
  ASSERT_EQ(TMV_SUCCESS, manager.StartTask(task, nullptr, false));
  ASSERT_TRUE(WaitUntil([&] { return counters.running.load() == 1; }));
  EXPECT_EQ(TMV_SUCCESS, task->Kill());
  EXPECT_EQ(1, counters.ended.load());
  EXPECT_EQ(1, counters.deleted.load());
  // Its slot came back: two more fit at once.
  TMV_SharedVariable gate(0);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(TMV_SUCCESS,
              manager.StartTask(new ProbeTask(counters, Work::kUntilGate, &gate), nullptr, true));
  }
  gate.SetValue(1);
  EXPECT_EQ(TMV_SUCCESS, manager.StopAllTasks());
  EXPECT_EQ(3, counters.deleted.load());
}

// Blocks in a socket wait without limit; its abort cancels the socket.
class SocketTask : public FRW_ThreadTask {
 public:
  SocketTask(TMV_BsdSocketFd& record, std::atomic<TMV_Result>& result, std::atomic<int>& deleted)
      : m_record(record), m_result(result), m_deleted(deleted) {}
  ~SocketTask() override { ++m_deleted; }
  void DoAbort() override { (void)m_record.Cancel(true); }  // the wait reports it
  void DoRun() override {
    working = true;
    m_result.store(m_record.WaitForCondition(true, false, false, -1));
  }

  std::atomic<bool> working{false};

 private:
  TMV_BsdSocketFd& m_record;  // outlives the task
  std::atomic<TMV_Result>& m_result;
  std::atomic<int>& m_deleted;
};

TEST(TaskManager, a_task_blocked_in_a_cancellable_socket_wait_ends_on_stop) {
  for (const bool cancellable : {true, false}) {
    SCOPED_TRACE(cancellable ? "cancellable record" : "record without a wake-up pair");
    // AF_UNIX: no network involved.
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    TMV_BsdSocketFd record(fds[0], cancellable);
    std::atomic<TMV_Result> result{TMV_SUCCESS};
    std::atomic<int> deleted{0};
    FRW_TaskManager manager(3);
    SocketTask* task = new SocketTask(record, result, deleted);
    ASSERT_EQ(TMV_SUCCESS, manager.StartTask(task, nullptr, true));
    // An abort before the work would skip it; wait until it works. The task
    // cannot go meanwhile: it waits on its socket until the stop.
    ASSERT_TRUE(WaitUntil([&] { return task->working.load(); }));
    const Clock::time_point stop = Clock::now();
    EXPECT_EQ(TMV_SUCCESS, manager.StopAllTasks());
    EXPECT_LT(Clock::now() - stop, kHangBound);
    // The abort may still come just before the wait begins; the record
    // stays cancelled, so the wait ends at once either way.
    EXPECT_EQ(TMV_ERROR_CANCELLED, result.load());
    EXPECT_EQ(1, deleted.load());
    close(fds[1]);
  }
}

// Works until aborted; its first run then takes a while to return, so its
// thread has still to leave the manager when the task is started again.
class LingeringTask : public FRW_ThreadTask {
 public:
  void DoRun() override {
    const int run = ++runs;
    working = true;
    IsAborting(-1);
    // Lets the restart reach the manager first; the assertions hold either way.
    if (run == 1) std::this_thread::sleep_for(milliseconds(50));
  }

  std::atomic<int> runs{0};
  std::atomic<bool> working{false};
};

// What such a task's destructor gives back (an answer place) then bounds its
// threads.
TEST(TaskManager, a_task_deleted_after_its_thread_ends_goes_only_once_that_thread_has) {
  FRW_TaskManager manager;
  std::atomic<int> early{0};
  std::atomic<int> deleted{0};
  constexpr int kTasks = 20;
  for (int i = 0; i < kTasks; ++i) {
    ASSERT_EQ(TMV_SUCCESS, manager.StartTask(new ExitWatchTask(early, deleted), nullptr, true));
  }
  // Ending threads join those that have exited before them; whatever is
  // left is joined on request.
  EXPECT_TRUE(WaitUntil([&] {
    const TMV_Result joined = manager.JoinEndedTasks(manager.GetChangeCount(), 100);
    EXPECT_TRUE(joined == TMV_SUCCESS || joined == TMV_ERROR_TIMEOUT) << joined;
    return deleted.load() == kTasks;
  }));
  EXPECT_EQ(0, early.load());
  EXPECT_EQ(TMV_SUCCESS, manager.StopAllTasks());
  EXPECT_EQ(kTasks, deleted.load());
  EXPECT_EQ(0, early.load());
}

// Such a task's start returns without waiting for its thread to run; a
// stop right after still finds it listed, and its body still runs, leaves
// the manager and is joined.
TEST(TaskManager, a_task_deleted_after_its_thread_ends_runs_and_goes_when_stopped_at_once) {
  FRW_TaskManager manager;
  std::atomic<int> early{0};
  std::atomic<int> deleted{0};
  constexpr int kRounds = 50;
  for (int round = 1; round <= kRounds; ++round) {
    ThreadWatch watch;
    ASSERT_EQ(TMV_SUCCESS,
              manager.StartTask(new ExitWatchTask(early, deleted, &watch), nullptr, true));
    EXPECT_EQ(TMV_SUCCESS, manager.StopAllTasks());
    EXPECT_TRUE(watch.left.load());
    EXPECT_EQ(round, deleted.load());
    EXPECT_EQ(TMV_SUCCESS, manager.Reset());
  }
  EXPECT_EQ(0, early.load());
}

// An ending task never waits for another's thread, yet joins every ended
// thread that has exited, whichever ended first.
TEST(TaskManager, an_ending_task_joins_the_exited_threads_and_waits_for_none) {
  FRW_TaskManager manager;
  std::atomic<int> early{0};
  std::atomic<int> deleted{0};
  ThreadWatch held;
  held.exit.SetValue(0);
  ThreadWatch free;
  ASSERT_EQ(TMV_SUCCESS,
            manager.StartTask(new ExitWatchTask(early, deleted, &held), nullptr, true));
  ASSERT_TRUE(WaitUntil([&] { return held.left.load(); }));
  // The second thread ends after the first has left the manager, and
  // exits though the first, which ended before it, cannot.
  ASSERT_EQ(TMV_SUCCESS,
            manager.StartTask(new ExitWatchTask(early, deleted, &free), nullptr, true));
  ASSERT_TRUE(WaitUntil([&] { return free.left.load() && ThreadGone(free.tid.load()); }));
  EXPECT_EQ(0, deleted.load());

  held.exit.SetValue(1);
  ASSERT_TRUE(WaitUntil([&] { return ThreadGone(held.tid.load()); }));
  // Both have exited: the next task to end joins and deletes them, and
  // stays on the list itself.
  ASSERT_EQ(TMV_SUCCESS, manager.StartTask(new ExitWatchTask(early, deleted), nullptr, true));
  EXPECT_TRUE(WaitUntil([&] { return deleted.load() == 2; }));
  EXPECT_EQ(TMV_SUCCESS, manager.StopAllTasks());
  EXPECT_EQ(3, deleted.load());
  EXPECT_EQ(0, early.load());
}

// A caller that needs what ended tasks hold waits for their threads, and
// for tasks still to end, within its time; a stop ends the wait.
TEST(TaskManager, join_ended_tasks_waits_for_ending_threads_within_its_time) {
  FRW_TaskManager manager;
  std::atomic<int> early{0};
  std::atomic<int> deleted{0};
  // Nothing ended and nothing changes: the time runs out.
  EXPECT_EQ(TMV_ERROR_TIMEOUT, manager.JoinEndedTasks(manager.GetChangeCount(), 20));

  // An ended task whose thread has not exited stays listed past the time.
  ThreadWatch held;
  held.exit.SetValue(0);
  ASSERT_EQ(TMV_SUCCESS,
            manager.StartTask(new ExitWatchTask(early, deleted, &held), nullptr, true));
  ASSERT_TRUE(WaitUntil([&] { return held.left.load(); }));
  EXPECT_EQ(TMV_ERROR_TIMEOUT, manager.JoinEndedTasks(manager.GetChangeCount(), 20));
  EXPECT_EQ(0, deleted.load());
  // The result of a wait without limit during which the gate opens. The
  // pause only makes it likely that the wait has begun; the result is the
  // same either way.
  auto joinWhileOpening = [&](TMV_SharedVariable& gate) {
    std::thread opener([&] {
      std::this_thread::sleep_for(milliseconds(20));
      gate.SetValue(1);
    });
    const TMV_Result joined = manager.JoinEndedTasks(manager.GetChangeCount(), -1);
    opener.join();
    return joined;
  };
  // Its thread exits while the caller waits.
  EXPECT_EQ(TMV_SUCCESS, joinWhileOpening(held.exit));
  EXPECT_EQ(1, deleted.load());

  // A task that ends only after the wait has begun is waited for too.
  ThreadWatch working;
  working.work.SetValue(0);
  ASSERT_EQ(TMV_SUCCESS,
            manager.StartTask(new ExitWatchTask(early, deleted, &working), nullptr, true));
  EXPECT_EQ(TMV_SUCCESS, joinWhileOpening(working.work));
  EXPECT_EQ(2, deleted.load());

  // A stop ends a wait at once; the stop deletes what is left.
  std::atomic<TMV_Result> stopped{TMV_SUCCESS};
  std::thread waiter([&] { stopped.store(manager.JoinEndedTasks(manager.GetChangeCount(), -1)); });
  EXPECT_EQ(TMV_SUCCESS, manager.StopAllTasks());
  waiter.join();
  EXPECT_EQ(TMV_ERROR_INTERRUPTED, stopped.load());
  EXPECT_EQ(TMV_ERROR_INTERRUPTED, manager.JoinEndedTasks(manager.GetChangeCount(), -1));
  EXPECT_EQ(0, early.load());
}

// A caller that needs a place of an ended task waits for the task that
// ended first alone, and joins the others only once they have exited: one
// slow to end behind it must not hold the caller. Without waiting, only
// those that have exited are joined.
TEST(TaskManager, joining_ended_tasks_waits_for_the_first_to_end_and_no_other) {
  FRW_TaskManager manager;
  std::atomic<int> early{0};
  std::atomic<int> deleted{0};
  ThreadWatch watches[3];
  for (ThreadWatch& watch : watches) {
    watch.exit.SetValue(0);
    ASSERT_EQ(TMV_SUCCESS,
              manager.StartTask(new ExitWatchTask(early, deleted, &watch), nullptr, true));
    // One after another, so they end in this order.
    ASSERT_TRUE(WaitUntil([&] { return watch.left.load(); }));
  }
  watches[0].exit.SetValue(1);
  ASSERT_TRUE(WaitUntil([&] { return ThreadGone(watches[0].tid.load()); }));
  EXPECT_EQ(1, manager.JoinExitedTasks());
  EXPECT_EQ(1, deleted.load());
  EXPECT_EQ(0, manager.JoinExitedTasks());

  // The second opens; the third stays held until the join has returned,
  // or, should the join wait for it, until a watchdog lets it go.
  watches[1].exit.SetValue(1);
  std::atomic<bool> joinReturned{false};
  std::atomic<bool> thirdHeldThroughTheJoin{true};
  std::thread watchdog([&] {
    (void)WaitUntil([&] { return joinReturned.load(); });
    if (!joinReturned.load()) thirdHeldThroughTheJoin = false;
    watches[2].exit.SetValue(1);
  });
  EXPECT_EQ(TMV_SUCCESS, manager.JoinEndedTasks(manager.GetChangeCount(), -1));
  joinReturned = true;
  watchdog.join();
  EXPECT_TRUE(thirdHeldThroughTheJoin.load());
  EXPECT_EQ(2, deleted.load());
  EXPECT_EQ(TMV_SUCCESS, manager.StopAllTasks());
  EXPECT_EQ(3, deleted.load());
  EXPECT_EQ(0, early.load());
}

TEST(TaskManager, a_task_restarted_while_its_last_thread_still_leaves_starts_again) {
  FRW_TaskManager manager(2);
  LingeringTask task;
  ASSERT_EQ(TMV_SUCCESS, manager.StartTask(&task, nullptr, false));
  ASSERT_TRUE(WaitUntil([&] { return task.working.load(); }));
  task.working = false;
  EXPECT_EQ(TMV_SUCCESS, task.Stop(false));
  // The start must wait for the earlier thread without holding what that
  // thread needs to leave the manager.
  std::atomic<bool> restarted{false};
  std::thread restarter([&] {
    EXPECT_EQ(TMV_SUCCESS, manager.StartTask(&task, nullptr, false));
    restarted = true;
  });
  EXPECT_TRUE(WaitUntil([&] { return restarted.load(); }, kHangBound));
  restarter.join();
  EXPECT_TRUE(WaitUntil([&] { return task.working.load(); }));
  EXPECT_EQ(2, task.runs.load());
  EXPECT_EQ(TMV_SUCCESS, manager.StopAllTasks());
  EXPECT_EQ(TMV_SUCCESS, task.Stop(true));
}

TEST(TaskManager, many_short_tasks_never_exceed_the_limit_and_none_is_lost) {
  constexpr int kLimit = 4;
  constexpr int kStarters = 6;
  constexpr int kPerStarter = 60;
  FRW_TaskManager manager(kLimit);
  TaskCounters counters;
  std::atomic<int> failures{0};
  std::vector<std::thread> starters;
  for (int s = 0; s < kStarters; ++s) {
    starters.emplace_back([&, s] {
      for (int i = 0; i < kPerStarter; ++i) {
        const Work work = (i + s) % 3 == 0 ? Work::kReturn : Work::kBrief;
        if (manager.StartTask(new ProbeTask(counters, work), nullptr, true) != TMV_SUCCESS) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& starter : starters) starter.join();
  EXPECT_EQ(0, failures.load());
  EXPECT_TRUE(WaitUntil([&] { return counters.ended.load() == kStarters * kPerStarter; }));
  EXPECT_EQ(TMV_SUCCESS, manager.StopAllTasks());
  EXPECT_EQ(kStarters * kPerStarter, counters.deleted.load());
  EXPECT_EQ(kStarters * kPerStarter, counters.ran.load());
  EXPECT_LE(counters.maxRunning.load(), kLimit);
  EXPECT_EQ(0, counters.unprepared.load());
}

TEST(TaskManager, stop_during_churn_ends_every_task_and_refuses_the_rest) {
  // Starters keep starting a mix of tasks (each first one working until
  // aborted, then brief ones, some after a start delay) until the manager
  // refuses; the stop comes while many run, delay or wait for a slot.
  constexpr int kLimit = 8;
  constexpr int kStarters = 4;
  FRW_TaskManager manager(kLimit);
  TaskCounters counters;
  std::atomic<int> created{0};
  std::atomic<int> started{0};
  std::atomic<int> refused{0};
  std::atomic<int> otherFailures{0};
  const TMV_TimeStamp delay = TMV_TimeStamp::FromMilliseconds(150);
  std::vector<std::thread> starters;
  for (int s = 0; s < kStarters; ++s) {
    starters.emplace_back([&, s] {
      for (int i = 0;; ++i) {
        const Work work = i == 0 ? Work::kUntilAborted : Work::kBrief;
        const bool delayed = (i + s) % 5 == 1;
        ++created;
        const TMV_Result result =
            manager.StartTask(new ProbeTask(counters, work), delayed ? &delay : nullptr, true);
        if (result == TMV_SUCCESS) {
          ++started;
        } else if (result == TMV_ERROR_INTERRUPTED) {
          ++refused;
          return;
        } else {
          ++otherFailures;
          return;
        }
      }
    });
  }
  ASSERT_TRUE(WaitUntil([&] { return started.load() >= 60; }));
  EXPECT_EQ(TMV_SUCCESS, manager.StopAllTasks());
  // Every task that was started has ended or skipped its work by now.
  EXPECT_EQ(0, counters.running.load());
  EXPECT_EQ(counters.ran.load(), counters.ended.load());
  for (std::thread& starter : starters) starter.join();
  EXPECT_EQ(kStarters, refused.load());
  EXPECT_EQ(0, otherFailures.load());
  // Refused tasks are deleted before their start returns.
  EXPECT_EQ(created.load(), counters.deleted.load());
  EXPECT_LE(counters.ran.load(), started.load());
  EXPECT_LE(counters.maxRunning.load(), kLimit);
}

}  // namespace
