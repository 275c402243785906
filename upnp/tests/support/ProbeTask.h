// A task for the task tests: counts what happens to it and works in one of a
// few ways.
#pragma once

#include <atomic>

#include "runtime/system/TMV_SharedVariable.h"
#include "upnp/core/FRW_ThreadTask.h"

namespace quorbel_test {

// Shared by many tasks; outlives them all.
struct TaskCounters {
  std::atomic<int> prepared{0};
  std::atomic<int> ran{0};
  std::atomic<int> ended{0};
  std::atomic<int> aborts{0};
  std::atomic<int> deleted{0};
  std::atomic<int> running{0};
  std::atomic<int> maxRunning{0};
  std::atomic<int> unprepared{0};  // DoRun without DoPrepare first
};

class ProbeTask : public FRW_ThreadTask {
 public:
  enum class Work {
    kReturn,        // returns at once
    kBrief,         // a millisecond, cut short by an abort
    kUntilAborted,  // until aborted
    kUntilGate,     // until the gate opens, deaf to aborts
  };

  ProbeTask(TaskCounters& counters, Work work, TMV_SharedVariable* gate = nullptr)
      : m_counters(counters), m_work(work), m_gate(gate) {}
  ~ProbeTask() override { ++m_counters.deleted; }

  void DoPrepare() override {
    m_prepared = true;
    ++m_counters.prepared;
  }
  void DoAbort() override { ++m_counters.aborts; }
  void DoRun() override {
    if (!m_prepared) ++m_counters.unprepared;
    ++m_counters.ran;
    const int now = ++m_counters.running;
    int seen = m_counters.maxRunning.load();
    while (now > seen && !m_counters.maxRunning.compare_exchange_weak(seen, now)) {
    }
    switch (m_work) {
      case Work::kReturn:
        break;
      case Work::kBrief:
        IsAborting(1);
        break;
      case Work::kUntilAborted:
        IsAborting(-1);
        break;
      case Work::kUntilGate:
        EXPECT_EQ(TMV_SUCCESS, m_gate->WaitUntilEquals(1, -1));
        break;
    }
    --m_counters.running;
    ++m_counters.ended;
  }

 private:
  TaskCounters& m_counters;
  const Work m_work;
  TMV_SharedVariable* const m_gate;  // not owned; outlives the task
  bool m_prepared = false;           // the task's thread only
};

}  // namespace quorbel_test
