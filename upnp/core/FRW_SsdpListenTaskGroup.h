// The listen tasks of one controller start: one per bound SSDP socket. The
// devices register with every task of the group when they start and leave
// them when they stop.
#pragma once

#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/text/TMV_List.h"

class FRW_SsdpListenTask;

// Threads: built and changed by the controller under its lock; read by the
// device hosts' Start and Stop, which the controller calls under the same
// lock.
class FRW_SsdpListenTaskGroup {
 public:
  FRW_SsdpListenTaskGroup() = default;
  // Frees the list only: the tasks belong to the controller's task
  // manager.
  virtual ~FRW_SsdpListenTaskGroup() = default;
  FRW_SsdpListenTaskGroup(const FRW_SsdpListenTaskGroup&) = delete;
  FRW_SsdpListenTaskGroup& operator=(const FRW_SsdpListenTaskGroup&) = delete;

  // Appends a task, not owned; it must outlive the group's use. Always 0.
  TMV_Result AddTask(FRW_SsdpListenTask* task) { return m_tasks.Add(task); }
  const TMV_List<FRW_SsdpListenTask*>& GetTasks() const { return m_tasks; }
  int32_t GetCount() const { return m_tasks.GetItemCount(); }

 private:
  TMV_List<FRW_SsdpListenTask*> m_tasks;  // not owned; in the order added
};
