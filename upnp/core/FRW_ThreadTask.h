// Thread tasks: each piece of device-stack work that runs on a thread of its
// own (listen, announce, search-response, accept, connection, event and
// notification tasks).
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/system/TMV_SharedVariable.h"
#include "runtime/system/TMV_Thread.h"
#include "runtime/system/TMV_TimeStamp.h"

class FRW_TaskManager;

// A task runs on a TMV_Thread of its own, may wait a start delay before it
// works, carries an abort flag its work polls, and deletes itself when it
// ends when started auto-destroy.
//
// Ownership: an auto-destroy task owns itself from Start on; its thread is
// detached and disposes of itself, unless the task asked to be deleted after
// its thread ends (then, once the task has left its manager, the manager
// keeps it on its list of ended tasks until it joins the thread and
// deletes it). Another task belongs to its creator, which deletes it (Kill,
// or delete after its thread ended); it owns its thread object, whose
// destruction joins the thread.
//
// Threads: Start and StartThread on the starting thread; Run on the task's
// own thread; Stop, Kill and IsAborting from any thread while the task is
// alive. An auto-destroy task may delete itself the moment its work ends, so
// other threads reach it only under its manager's lock (a task in the
// manager's list is alive while that lock is held).
class FRW_ThreadTask : public TMV_Runnable {
 public:
  FRW_ThreadTask();
  // Deletes the thread object of a task that is not auto-destroy, which
  // waits for a started thread to end.
  ~FRW_ThreadTask() override;
  FRW_ThreadTask(const FRW_ThreadTask&) = delete;
  FRW_ThreadTask& operator=(const FRW_ThreadTask&) = delete;

  // The thread body: marks the task started, waits the start delay (an abort
  // ends a delay above 0.1 s at once; a shorter one is slept whole), then,
  // unless aborted, DoPrepare and DoRun; finally leaves the manager, which
  // deletes an auto-destroy task, or, without a manager, an auto-destroy
  // task deletes itself.
  void Run() override;
  // True when the task was asked to stop, or is within timeoutMs
  // milliseconds (-1 without limit). With 0 it only tests; with more it is a
  // sleep that ends at once on an abort.
  virtual bool IsAborting(int32_t timeoutMs);
  // Called on the task's thread before DoRun. Does nothing here.
  virtual void DoPrepare();
  // Called by Stop, Kill and the manager's StopAllTasks on the stopping
  // thread, while the task's own thread may be blocked in DoRun: a task that
  // blocks in a socket or a client cancels that call here. It may run under
  // the manager's lock, so it must take no lock that a task being started
  // could hold, never the manager's, and must not wait for its own task.
  // Does nothing here.
  virtual void DoAbort();
  // The work. Polls IsAborting and returns soon after an abort. Does nothing
  // here.
  virtual void DoRun();

  // Clears the abort flag, records the manager, delay and auto-destroy flag,
  // and starts the task: through the manager (FRW_TaskManager::AddTask) when
  // one is given, else on a thread of its own. On failure an auto-destroy
  // task has been deleted: the caller must not touch it again. Starting a
  // task again first waits for the thread of its earlier run to end, so
  // the earlier work must have been stopped or have returned.
  TMV_Result Start(FRW_TaskManager* manager, const TMV_TimeStamp* startDelay, bool autoDestroy);
  // Makes the thread and starts it. With a manager it returns once the new
  // thread has entered Run, but for a task deleted after its thread ends,
  // whose thread always runs (nothing deletes the task before), at once.
  TMV_Result StartThread();
  // Sets the abort flag and calls DoAbort; with wait, then waits for the
  // thread without limit: 0 without a thread, TMV_FAILURE at once for an
  // auto-destroy task (its thread cannot be joined), else the wait's result.
  TMV_Result Stop(bool wait);
  // Aborts, waits for the thread and deletes the task, unless it is
  // auto-destroy: then it only aborts. Always 0.
  TMV_Result Kill();

  bool IsAutoDestroy() const { return m_autoDestroy.load(); }

  // Asks that an auto-destroy task started in a manager be deleted only
  // once its thread has ended: its thread is then joinable, and once the
  // task has left the manager, the manager joins the thread and deletes
  // the task (FRW_TaskManager::RemoveTask, JoinEndedTasks, StopAllTasks),
  // so what the destructor gives back stays held until the thread is gone.
  // The deletion may run on the thread of another task of the manager as
  // it ends, or on a JoinEndedTasks caller's, so the destructor takes no
  // lock but leaf ones. Before Start.
  void DeleteAfterThreadEnds() { m_deleteAfterThreadEnds = true; }
  // Whether the task's thread is joined before the task goes: asked for,
  // auto-destroy and started in a manager.
  bool IsDeletedAfterThreadEnds() const {
    return m_deleteAfterThreadEnds && m_autoDestroy.load() && m_taskManager != nullptr;
  }
  // For the manager, on another thread, once the task has left it: waits
  // up to timeoutMs milliseconds (-1 without limit) for the task's joinable
  // thread to end and joins it. 0 once joined (always, without limit,
  // after a run); TMV_FAILURE on a time-out and without such a thread.
  TMV_Result JoinEndedThread(int32_t timeoutMs);
  // The same without waiting at all (TMV_Thread::TryJoin): 0 once joined;
  // TMV_ERROR_WOULD_BLOCK while the thread has not yet exited; TMV_FAILURE
  // without such a thread.
  TMV_Result TryJoinEndedThread();
  // The manager the task was started in; null before Start or when started
  // without one. For the task's own thread, which starts further tasks
  // beside itself (an accept task starts one per connection).
  FRW_TaskManager* GetTaskManager() const { return m_taskManager; }

 private:
  // Set by Start before the thread exists; read by the task's thread after.
  // Not owned: the manager outlives its tasks (its destruction waits for
  // them).
  FRW_TaskManager* m_taskManager;
  TMV_SharedVariable m_started;  // 1 once Run has begun
  TMV_SharedVariable m_aborted;  // 1 once asked to stop; cleared by Start
  // Made by StartThread; owned unless its thread is detached (an
  // auto-destroy task's, unless deleted after its thread ends), which then
  // deletes it. Read by Stop and Kill on the owner's side, and by the
  // manager's join of an ended task.
  TMV_Thread* m_thread;
  // Written by Start, read by other threads in Stop, Kill and the manager.
  std::atomic<bool> m_autoDestroy;
  TMV_TimeStamp m_startDelay;            // set by Start before the thread exists
  bool m_deleteAfterThreadEnds = false;  // set before Start
};
