// Task managers: start tasks, track those that run, optionally hold their
// number to a limit, and stop them all (abort, then wait) before they go.
#pragma once

#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/system/TMV_Mutex.h"
#include "runtime/system/TMV_Queue.h"
#include "runtime/system/TMV_SharedVariable.h"
#include "runtime/system/TMV_ThreadAnnotations.h"
#include "runtime/system/TMV_TimeStamp.h"
#include "runtime/text/TMV_List.h"

class FRW_ThreadTask;

// Held by its owner through a TMV_Reference; its destructor stops and waits
// for all its tasks first. Any thread may call any operation; none may be
// called from one of DoAbort's hooks.
class FRW_TaskManager {
 public:
  // maxTasks: how many tasks may run at once, 0 for no limit.
  explicit FRW_TaskManager(int32_t maxTasks = 0);
  virtual ~FRW_TaskManager();
  FRW_TaskManager(const FRW_TaskManager&) = delete;
  FRW_TaskManager& operator=(const FRW_TaskManager&) = delete;

  // Starts the task in this manager (FRW_ThreadTask::Start), after the delay
  // when one is given: 0 once its thread has entered Run; a limited manager
  // at its limit first waits until a task ends. TMV_ERROR_INVALID_PARAMETERS
  // for a null task; TMV_ERROR_INTERRUPTED once the manager is stopping. On
  // failure an auto-destroy task has been deleted.
  virtual TMV_Result StartTask(FRW_ThreadTask* task, const TMV_TimeStamp* startDelay,
                               bool autoDestroy) TMV_EXCLUDES(m_lock);

  // Stops accepting tasks, aborts every task not yet aborting and returns 0
  // once every task has ended (an auto-destroy task also been deleted, one
  // deleted after its thread ends after that thread was joined) and no
  // start is in progress. Accepting stays off until Reset.
  TMV_Result StopAllTasks() TMV_EXCLUDES(m_lock);

  // Called only from FRW_ThreadTask::Start: takes a slot (waiting, without
  // the lock, while a limited manager is full), starts the task's thread and
  // lists the task.
  TMV_Result AddTask(FRW_ThreadTask* task) TMV_EXCLUDES(m_lock);
  // Called at the end of the task's Run: gives the slot back, unlists the
  // task and deletes it when auto-destroy. A task deleted after its thread
  // ends (FRW_ThreadTask::DeleteAfterThreadEnds) is kept instead as the
  // last ended one, and the one kept before it is joined and deleted here,
  // on this thread, with no lock held; StopAllTasks deletes the last.
  // Always 0.
  TMV_Result RemoveTask(FRW_ThreadTask* task) TMV_EXCLUDES(m_lock);

  // Accepts tasks again after StopAllTasks. Always 0.
  TMV_Result Reset() TMV_EXCLUDES(m_lock);

  // Waits at most timeoutMs milliseconds (0 only tests) until a task could
  // start without waiting for a slot: 0 once one could (at once for a
  // manager without limit), TMV_ERROR_TIMEOUT while every slot stays taken,
  // TMV_ERROR_INTERRUPTED once the manager is stopping. For a starter that
  // would rather make room than wait (the HTTP accept loop).
  TMV_Result WaitForFreeSlot(int32_t timeoutMs) TMV_EXCLUDES(m_lock);

 private:
  // Joins the thread of a task deleted after its thread ends, then deletes
  // the task. Called with no lock held.
  static void DeleteEnded(FRW_ThreadTask* task);
  // Wakes waiting starts and StopAllTasks: something they wait for changed.
  void NotifyChange() TMV_REQUIRES(m_lock);

  // Lock order: m_lock is held while a new task's thread is started (until
  // it has entered Run) and while StopAllTasks calls each task's DoAbort.
  // So DoAbort hooks take no lock a starting task could hold, and nothing
  // waits for a slot or for a task to end while holding it: waiting starts
  // and StopAllTasks wait on m_changes with m_lock released, so ending tasks
  // can always take it to give their slot back. m_changes is taken under
  // m_lock, never the reverse.
  TMV_Mutex m_lock;
  // Not owning: a task leaves the list under the lock and is deleted only
  // after the lock is released, so a listed task is alive while the lock is
  // held.
  TMV_List<FRW_ThreadTask*> m_tasks TMV_GUARDED_BY(m_lock);
  // Owned, with the tokens in it: one token per running task of a limited
  // manager, so a full queue means the limit is reached. Null until the
  // first AddTask of a limited manager; deleted by StopAllTasks.
  TMV_Queue<int>* m_slots TMV_GUARDED_BY(m_lock) TMV_PT_GUARDED_BY(m_lock);
  const int32_t m_maxTasks;  // 0 = no limit
  bool m_stopping TMV_GUARDED_BY(m_lock);
  int32_t m_adding TMV_GUARDED_BY(m_lock);    // AddTask calls in progress
  int32_t m_removing TMV_GUARDED_BY(m_lock);  // unlisted tasks not yet deleted
  // The last ended task of those deleted after their thread ends: unlisted,
  // its thread may still be finishing. The next such task to end, or
  // StopAllTasks, joins that thread and deletes it. Null when none.
  FRW_ThreadTask* m_ended TMV_GUARDED_BY(m_lock);
  // A counter bumped under m_lock whenever a slot frees, a task leaves or
  // has been deleted, an AddTask ends or stopping begins; waiters wait while it keeps the value
  // they read under m_lock, so no change is missed.
  TMV_SharedVariable m_changes;
};
