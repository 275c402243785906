/*
 * Tests FRW_ThreadTask running without a manager, with ProbeTask counters recording which phases a
 * run reached: prepared, ran, ended, aborted and deleted. The test thread calls Start, Stop, Kill
 * or IsAborting while the task's own thread moves independently, so counters are polled with
 * WaitUntil rather than read at once. A task started as auto-destroy deletes itself when it ends.
 * A test therefore touches such a task only while a gate still holds its work.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "runtime/tests/support/Wait.h"
#include "upnp/core/FRW_ThreadTask.h"
#include "upnp/tests/support/ProbeTask.h"

namespace {

using quorbel_test::ProbeTask;
using quorbel_test::TaskCounters;
using Work = quorbel_test::ProbeTask::Work;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Only bounds waits that must end, so a fault fails instead of hanging.
constexpr auto kHangBound = std::chrono::seconds(10);

TEST(ThreadTask, a_task_without_manager_prepares_then_works) {
  TaskCounters counters;
  ProbeTask* task = new ProbeTask(counters, Work::kReturn);
  // No manager and no delay; passing false leaves the task for the test to delete.
  ASSERT_EQ(TMV_SUCCESS, task->Start(nullptr, nullptr, false));
  ASSERT_TRUE(quorbel_test::WaitUntil([&] { return counters.ended.load() == 1; }));
  // Stop(true) waits for the thread, and deleted stays 0 until the explicit delete below, so
  // stopping never deletes a task that is not auto-destroy.
  EXPECT_EQ(TMV_SUCCESS, task->Stop(true));
  EXPECT_EQ(1, counters.prepared.load());
  EXPECT_EQ(1, counters.ran.load());
  EXPECT_EQ(0, counters.unprepared.load());
  EXPECT_EQ(0, counters.deleted.load());
  delete task;
  EXPECT_EQ(1, counters.deleted.load());
}

TEST(ThreadTask, an_auto_destroy_task_without_manager_deletes_itself_when_it_ends) {
  TaskCounters counters;
  // The pointer is dropped at once: the task deletes itself when its thread ends, so only the
  // counters are read after this.
  ASSERT_EQ(TMV_SUCCESS, (new ProbeTask(counters, Work::kReturn))->Start(nullptr, nullptr, true));
  EXPECT_TRUE(quorbel_test::WaitUntil([&] { return counters.deleted.load() == 1; }));
  EXPECT_EQ(1, counters.ran.load());
}

TEST(ThreadTask, is_aborting_sleeps_its_time_out_and_ends_at_once_on_stop) {
  TaskCounters counters;
  ProbeTask task(counters, Work::kReturn);
  // With 0 it only checks; with 50 and no stop it must sleep the whole 50 ms.
  EXPECT_FALSE(task.IsAborting(0));
  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(task.IsAborting(50));
  EXPECT_GE(Clock::now() - start, milliseconds(50));

  std::atomic<bool> aborted{false};
  std::thread sleeper([&] { aborted = task.IsAborting(60000); });
  const Clock::time_point stop = Clock::now();
  // Stop(false) aborts without waiting, which must cut the 60000 ms sleep short with true; the
  // abort stays set, as the next check shows.
  EXPECT_EQ(TMV_SUCCESS, task.Stop(false));
  sleeper.join();
  EXPECT_LT(Clock::now() - stop, kHangBound);
  EXPECT_TRUE(aborted.load());
  EXPECT_TRUE(task.IsAborting(0));
  EXPECT_EQ(1, counters.aborts.load());
}

TEST(ThreadTask, stop_with_wait_on_an_auto_destroy_task_fails_at_once) {
  TaskCounters counters;
  TMV_SharedVariable gate(0);
  // Held at the gate inside its work, the task cannot end and go while it
  // is stopped here; an abort before the work began would end it at once.
  ProbeTask* task = new ProbeTask(counters, Work::kUntilGate, &gate);
  ASSERT_EQ(TMV_SUCCESS, task->Start(nullptr, nullptr, true));
  ASSERT_TRUE(quorbel_test::WaitUntil([&] { return counters.ran.load() == 1; }));
  // Waiting on an auto-destroy task is refused, since it may delete itself, but the abort still
  // lands: this call and the Kill give two aborts.
  EXPECT_EQ(TMV_FAILURE, task->Stop(true));
  EXPECT_EQ(TMV_SUCCESS, task->Kill());  // only aborts: the task stays
  EXPECT_EQ(2, counters.aborts.load());
  EXPECT_EQ(0, counters.deleted.load());
  gate.SetValue(1);
  // Opening the gate lets the work end, after which the task deletes itself.
  EXPECT_TRUE(quorbel_test::WaitUntil([&] { return counters.deleted.load() == 1; }));
}

TEST(ThreadTask, kill_waits_for_the_thread_and_deletes_a_task_that_is_not_auto_destroy) {
  TaskCounters counters;
  ProbeTask* task = new ProbeTask(counters, Work::kUntilAborted);
  ASSERT_EQ(TMV_SUCCESS, task->Start(nullptr, nullptr, false));
  // Kill may come before the work begins; either way it returns only once the task is deleted.
  EXPECT_EQ(TMV_SUCCESS, task->Kill());
  EXPECT_EQ(1, counters.deleted.load());
  EXPECT_EQ(1, counters.aborts.load());
  // The work either ran to the abort or was skipped, but it is over.
  EXPECT_EQ(counters.ran.load(), counters.ended.load());
}

TEST(ThreadTask, a_short_start_delay_is_slept_whole_and_the_work_then_skipped) {
  TaskCounters counters;
  ProbeTask task(counters, Work::kReturn);
  const TMV_TimeStamp delay = TMV_TimeStamp::FromMilliseconds(100);
  const Clock::time_point start = Clock::now();
  ASSERT_EQ(TMV_SUCCESS, task.Start(nullptr, &delay, false));
  // Start returned once Run began, so the abort lands inside the delay.
  EXPECT_EQ(TMV_SUCCESS, task.Stop(true));
  // Both the delay and the preparation count: the whole 100 ms passes and nothing is prepared.
  EXPECT_GE(Clock::now() - start, milliseconds(100));
  EXPECT_EQ(0, counters.prepared.load());
  EXPECT_EQ(0, counters.ran.load());
}

TEST(ThreadTask, a_long_start_delay_ends_at_once_on_an_abort) {
  TaskCounters counters;
  ProbeTask task(counters, Work::kReturn);
  const TMV_TimeStamp delay = TMV_TimeStamp::FromSeconds(60);
  ASSERT_EQ(TMV_SUCCESS, task.Start(nullptr, &delay, false));
  const Clock::time_point stop = Clock::now();
  // Returning well inside kHangBound shows the 60 s delay wakes on the abort.
  EXPECT_EQ(TMV_SUCCESS, task.Stop(true));
  EXPECT_LT(Clock::now() - stop, kHangBound);
  EXPECT_EQ(0, counters.ran.load());
}

TEST(ThreadTask, start_clears_an_earlier_abort_so_a_task_runs_again) {
  TaskCounters counters;
  ProbeTask task(counters, Work::kUntilAborted);
  // The abort left here would stop every run unless each Start clears it.
  EXPECT_EQ(TMV_SUCCESS, task.Stop(false));  // aborted before it ever ran
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(TMV_SUCCESS, task.Start(nullptr, nullptr, false));
    // The work begins only when the earlier abort was cleared.
    ASSERT_TRUE(quorbel_test::WaitUntil([&] { return counters.ran.load() == run; }));
    // Stop(true) waits for the thread, so ended already equals run before the next Start.
    EXPECT_EQ(TMV_SUCCESS, task.Stop(true));
    EXPECT_EQ(run, counters.ended.load());
  }
}

}  // namespace
