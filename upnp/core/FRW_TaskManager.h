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
  // when one is given: 0 once its thread has entered Run (one deleted after
  // its thread ends: once its thread exists); a limited manager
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
  // ends (FRW_ThreadTask::DeleteAfterThreadEnds) goes on the ended list
  // instead, as no thread can join itself. Then the listed ended tasks
  // whose threads have exited by now are joined without waiting and
  // deleted, here on this thread with no lock held: an ending task never
  // waits for another. Always 0.
  TMV_Result RemoveTask(FRW_ThreadTask* task) TMV_EXCLUDES(m_lock);

  // A count that changes whenever a task ends or is deleted, an AddTask
  // ends or stopping begins. Read it before looking at what ended tasks
  // still hold and hand it to JoinEndedTasks, so that no change between
  // the look and the wait is missed.
  int32_t GetChangeCount();
  // For a caller that needs what ended tasks still hold (an SSDP answer's
  // place): joins the thread of the first task on the ended list, the one
  // that ended first, waiting for it, and those of the others that have
  // exited by then, without waiting, and deletes those tasks on this
  // thread. Each of them has left the manager and only returns, so the
  // join is short; waiting for the first alone keeps it so while later
  // ones are still ending. With the list empty and nothing changed since
  // seenChanges, it first waits for a change. All within timeoutMs
  // milliseconds: 0 once tasks were deleted or the manager changed (look
  // again); TMV_ERROR_TIMEOUT when neither came in time (a thread not
  // joined in time leaves its task on the list); TMV_ERROR_INTERRUPTED
  // once the manager is stopping (StopAllTasks deletes them then). Holds
  // the lock only briefly and never while it waits or joins, so a caller
  // may hold locks of its own that no task needs to end and no deleted
  // task's destructor takes.
  TMV_Result JoinEndedTasks(int32_t seenChanges, int32_t timeoutMs) TMV_EXCLUDES(m_lock);
  // The same without waiting at all: joins the threads of the ended tasks
  // that have exited and deletes those tasks, on this thread. How many
  // were deleted; 0 too once the manager is stopping.
  int32_t JoinExitedTasks() TMV_EXCLUDES(m_lock);

  // Accepts tasks again after StopAllTasks. Always 0.
  TMV_Result Reset() TMV_EXCLUDES(m_lock);

  // Waits at most timeoutMs milliseconds (0 only tests) until a task could
  // start without waiting for a slot: 0 once one could (at once for a
  // manager without limit), TMV_ERROR_TIMEOUT while every slot stays taken,
  // TMV_ERROR_INTERRUPTED once the manager is stopping. For a starter that
  // would rather make room than wait (the HTTP accept loop).
  TMV_Result WaitForFreeSlot(int32_t timeoutMs) TMV_EXCLUDES(m_lock);

 private:
  // Moves the ended tasks whose threads have exited, joined without
  // waiting, to claimed and counts them as being deleted.
  void ClaimExitedLocked(TMV_List<FRW_ThreadTask*>& claimed) TMV_REQUIRES(m_lock);
  // Deletes claimed tasks, whose threads were joined, with no lock held,
  // then uncounts them, under the lock it lets go last: once an ending
  // task's thread has let go, the manager may be gone.
  void DeleteClaimed(TMV_List<FRW_ThreadTask*>& claimed) TMV_EXCLUDES(m_lock);
  // Wakes waiting starts and StopAllTasks: something they wait for changed.
  void NotifyChange() TMV_REQUIRES(m_lock);

  // Lock order: m_lock is held while a new task's thread is started (until
  // it has entered Run, or only made for a task deleted after its thread
  // ends) and while StopAllTasks calls each task's DoAbort.
  // So DoAbort hooks take no lock a starting task could hold, and nothing
  // waits for a slot or for a task to end while holding it: waiting starts
  // and StopAllTasks wait on m_changes with m_lock released, so ending tasks
  // can always take it to give their slot back. Ended threads are only
  // tried (TMV_Thread::TryJoin, which never waits) under it, and joined
  // without it. m_changes is taken under m_lock, never the reverse.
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
  // The ended tasks of those deleted after their thread ends: unlisted,
  // their threads may still be finishing. A task leaves this list under
  // the lock before its thread is joined, so one thread alone joins it:
  // RemoveTask (once the thread has exited, without waiting),
  // JoinEndedTasks or StopAllTasks.
  TMV_List<FRW_ThreadTask*> m_ended TMV_GUARDED_BY(m_lock);
  // A counter bumped under m_lock whenever a slot frees, a task leaves or
  // has been deleted, an AddTask ends or stopping begins; waiters wait
  // while it keeps the value they read under m_lock (or, for
  // JoinEndedTasks, before they looked), so no change is missed.
  TMV_SharedVariable m_changes;
};
