#include "upnp/core/FRW_TaskManager.h"

#include <utility>

#include "runtime/system/TMV_Deadline.h"
#include "upnp/core/FRW_ThreadTask.h"

FRW_TaskManager::FRW_TaskManager(int32_t maxTasks)
    : m_slots(nullptr),
      m_maxTasks(maxTasks > 0 ? maxTasks : 0),
      m_stopping(false),
      m_adding(0),
      m_removing(0),
      m_changes(0) {}

FRW_TaskManager::~FRW_TaskManager() { (void)StopAllTasks(); }  // always 0

TMV_Result FRW_TaskManager::StartTask(FRW_ThreadTask* task, const TMV_TimeStamp* startDelay,
                                      bool autoDestroy) {
  if (task == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  return task->Start(this, startDelay, autoDestroy);
}

void FRW_TaskManager::NotifyChange() {
  // Unsigned, so the counter wraps instead of overflowing.
  m_changes.SetValue(static_cast<int32_t>(static_cast<uint32_t>(m_changes.GetValue()) + 1u));
}

// Here and below: a wait without limit that fails only means one more look
// round the loop, and a list add cannot fail.
TMV_Result FRW_TaskManager::AddTask(FRW_ThreadTask* task) {
  const bool autoDestroy = task->IsAutoDestroy();
  int* token = nullptr;  // owned until the slot queue takes it

  // Lets go last, once the result is taken: nothing of the manager is
  // touched after it, since StopAllTasks may have seen the last AddTask
  // leave and the manager may be going.
  TMV_MutexLocker lock(m_lock);
  ++m_adding;
  TMV_Result result = TMV_SUCCESS;
  while (m_maxTasks > 0) {
    if (m_stopping) break;
    if (token == nullptr) token = new int(0);
    if (m_slots == nullptr) m_slots = new TMV_Queue<int>(static_cast<uint32_t>(m_maxTasks));
    result = m_slots->Push(token, 0);
    if (TMV_Succeeded(result)) {
      token = nullptr;
      break;
    }
    if (result != TMV_ERROR_TIMEOUT) break;
    // Full: wait for a task to end without the lock, which that task needs
    // to give its slot back. The change count is read under the lock, so a
    // change between here and the wait is not missed.
    result = TMV_SUCCESS;
    const int32_t seen = m_changes.GetValue();
    TMV_MutexUnlocker unlock(m_lock);
    (void)m_changes.WaitWhileEquals(seen, -1);
  }
  if (m_stopping) result = TMV_ERROR_INTERRUPTED;

  if (TMV_Succeeded(result)) {
    // With the lock held, so the task is listed before it can try to leave
    // the list (RemoveTask needs the lock) and StopAllTasks sees it.
    result = task->StartThread();
    if (TMV_Succeeded(result)) {
      (void)m_tasks.Add(task);
    } else if (m_slots != nullptr) {
      // Give back the slot just taken; tokens are all alike.
      int* taken = nullptr;
      if (TMV_Succeeded(m_slots->Pop(taken, 0))) delete taken;
    }
  }
  if (TMV_Failed(result)) {
    // Still counted as adding while the refused task goes, so StopAllTasks
    // (and with it the owner's teardown) waits for its destructor too.
    TMV_MutexUnlocker unlock(m_lock);
    delete token;
    if (autoDestroy) delete task;
  }
  --m_adding;
  NotifyChange();
  return result;
}

void FRW_TaskManager::ClaimExitedLocked(TMV_List<FRW_ThreadTask*>& claimed) {
  TMV_List<FRW_ThreadTask*>::Node* node = m_ended.GetFirstNode();
  while (node != nullptr) {
    TMV_List<FRW_ThreadTask*>::Node* const next = node->GetNext();
    FRW_ThreadTask* const task = node->GetItem();
    // Never waits: a thread that has not exited yet stays for a later look.
    if (TMV_Succeeded(task->TryJoinEndedThread())) {
      (void)m_ended.Erase(node);  // a node of this list: always 0
      (void)claimed.Add(task);
      ++m_removing;
    }
    node = next;
  }
}

void FRW_TaskManager::DeleteClaimed(TMV_List<FRW_ThreadTask*>& claimed) {
  const int32_t count = claimed.GetItemCount();
  if (count == 0) return;
  // Outside the lock, as the task list promises, but counted, so
  // StopAllTasks returns only once the destructors are over: a destructor
  // may still use what the manager's owner tears down after the stop.
  for (FRW_ThreadTask* task : claimed) delete task;
  claimed.Clear();
  // Lets go last: nothing of the manager is touched after it.
  TMV_MutexLocker lock(m_lock);
  m_removing -= count;
  NotifyChange();
}

TMV_Result FRW_TaskManager::RemoveTask(FRW_ThreadTask* task) {
  const bool autoDestroy = task->IsAutoDestroy();
  const bool afterThreadEnds = task->IsDeletedAfterThreadEnds();
  TMV_List<FRW_ThreadTask*> toDelete;
  {
    TMV_MutexLocker lock(m_lock);
    // Only a listed task holds a slot; freeing one for anything else would
    // let more tasks run than the limit.
    if (TMV_Succeeded(m_tasks.Remove(task)) && m_slots != nullptr) {
      int* token = nullptr;
      if (TMV_Succeeded(m_slots->Pop(token, 0))) delete token;
    }
    // The tasks that ended before this one and whose threads have exited
    // since: joined now rather than when a later task ends. This thread
    // cannot join itself, so a task of its kind waits on the list for the
    // next look.
    ClaimExitedLocked(toDelete);
    if (afterThreadEnds) {
      (void)m_ended.Add(task);
    } else if (autoDestroy) {
      (void)toDelete.Add(task);
      ++m_removing;
    }
    NotifyChange();
  }
  // With nothing claimed, the lock just let go was this task's last hold
  // on the manager: once unlisted, StopAllTasks may return and the manager
  // go, so not even a call that would do nothing may follow.
  if (toDelete.GetItemCount() > 0) DeleteClaimed(toDelete);
  return TMV_SUCCESS;
}

int32_t FRW_TaskManager::GetChangeCount() { return m_changes.GetValue(); }

TMV_Result FRW_TaskManager::JoinEndedTasks(int32_t seenChanges, int32_t timeoutMs) {
  const TMV_Deadline deadline = TMV_Deadline::AfterMilliseconds(timeoutMs);
  TMV_List<FRW_ThreadTask*> claimed;
  {
    TMV_MutexLocker lock(m_lock);
    for (;;) {
      if (m_stopping) return TMV_ERROR_INTERRUPTED;
      if (m_ended.GetItemCount() > 0) {
        claimed = std::move(m_ended);
        m_removing += claimed.GetItemCount();
        break;
      }
      if (m_changes.GetValue() != seenChanges) return TMV_SUCCESS;
      const int32_t remainingMs = deadline.GetRemainingMilliseconds();
      if (remainingMs == 0) return TMV_ERROR_TIMEOUT;
      // Ending tasks need the lock to reach the list; a failed wait only
      // means one more look.
      TMV_MutexUnlocker unlock(m_lock);
      (void)m_changes.WaitWhileEquals(seenChanges, remainingMs);
    }
  }

  // Each thread has left the manager and only deletes what it claimed
  // there, taking no lock held here, and returns: the join is short, and
  // bounded by the deadline all the same. Only the first, which ended
  // first, is waited for: one lingering thread behind it must not hold the
  // caller while the first has already given back what it held.
  TMV_List<FRW_ThreadTask*> unjoined;
  bool first = true;
  for (FRW_ThreadTask* task : claimed) {
    const int32_t remainingMs = deadline.GetRemainingMilliseconds();
    const TMV_Result joined =
        first ? (remainingMs == 0 ? TMV_ERROR_TIMEOUT : task->JoinEndedThread(remainingMs))
              : task->TryJoinEndedThread();
    first = false;
    if (TMV_Failed(joined)) (void)unjoined.Add(task);
  }
  for (FRW_ThreadTask* task : unjoined) (void)claimed.Remove(task);
  if (unjoined.GetItemCount() > 0) {
    // Back on the list for whoever looks next, ahead of any that ended
    // since and in their order, no longer counted as being deleted.
    TMV_MutexLocker lock(m_lock);
    TMV_List<FRW_ThreadTask*>::Node* const ahead = m_ended.GetFirstNode();
    for (FRW_ThreadTask* task : unjoined) (void)m_ended.Insert(task, ahead);
    m_removing -= unjoined.GetItemCount();
    NotifyChange();
  }
  const bool deleted = claimed.GetItemCount() > 0;
  DeleteClaimed(claimed);
  return deleted ? TMV_SUCCESS : TMV_ERROR_TIMEOUT;
}

int32_t FRW_TaskManager::JoinExitedTasks() {
  TMV_List<FRW_ThreadTask*> claimed;
  {
    TMV_MutexLocker lock(m_lock);
    // A stopping manager's StopAllTasks deletes them.
    if (m_stopping) return 0;
    ClaimExitedLocked(claimed);
  }
  const int32_t count = claimed.GetItemCount();
  DeleteClaimed(claimed);
  return count;
}

TMV_Result FRW_TaskManager::StopAllTasks() {
  for (;;) {
    int32_t left = 0;
    int32_t seen = 0;
    TMV_List<FRW_ThreadTask*> ended;
    {
      TMV_MutexLocker lock(m_lock);
      if (!m_stopping) {
        m_stopping = true;
        // Wakes starts waiting for a slot; they see stopping and give up.
        NotifyChange();
      }
      if (m_slots != nullptr) {
        // Nobody waits in the queue (starts wait on m_changes), so it can go
        // at once; tasks that end later find no queue to give a slot to.
        int* token = nullptr;
        while (TMV_Succeeded(m_slots->Pop(token, 0))) delete token;
        delete m_slots;
        m_slots = nullptr;
      }
      // Listed tasks are alive while the lock is held. Stop(false) only sets
      // the abort flag and calls DoAbort, which cancels blocked sockets.
      for (FRW_ThreadTask* task : m_tasks) {
        if (!task->IsAborting(0)) (void)task->Stop(false);
      }
      // The ended tasks are joined and deleted here, counted like any other
      // deletion.
      ended = std::move(m_ended);
      m_removing += ended.GetItemCount();
      left = m_tasks.GetItemCount() + m_adding + m_removing;
      seen = m_changes.GetValue();
    }
    if (ended.GetItemCount() > 0) {
      // Their threads have left the manager and only delete what they
      // claimed there (the manager's lock and their tasks' own) and
      // return, so joining them with none held cannot wait for ever.
      for (FRW_ThreadTask* task : ended) (void)task->JoinEndedThread(-1);  // always 0 after a run
      DeleteClaimed(ended);
      continue;
    }
    if (left == 0) return TMV_SUCCESS;
    // Every task that ends or goes and every start that gives up changes the
    // count.
    (void)m_changes.WaitWhileEquals(seen, -1);
  }
}

TMV_Result FRW_TaskManager::Reset() {
  TMV_MutexLocker locker(m_lock);
  m_stopping = false;
  return TMV_SUCCESS;
}

TMV_Result FRW_TaskManager::WaitForFreeSlot(int32_t timeoutMs) {
  const TMV_Deadline deadline = TMV_Deadline::AfterMilliseconds(timeoutMs);
  TMV_MutexLocker lock(m_lock);
  for (;;) {
    if (m_stopping) return TMV_ERROR_INTERRUPTED;
    // A listed task holds a slot, and only a listed one: tasks are listed
    // and unlisted together with their token.
    if (m_maxTasks == 0 || m_tasks.GetItemCount() < m_maxTasks) return TMV_SUCCESS;
    const int32_t remainingMs = deadline.GetRemainingMilliseconds();
    if (remainingMs == 0) return TMV_ERROR_TIMEOUT;
    // Read under the lock, so an end between here and the wait is not
    // missed; a failed wait only means one more look.
    const int32_t seen = m_changes.GetValue();
    TMV_MutexUnlocker unlock(m_lock);
    (void)m_changes.WaitWhileEquals(seen, remainingMs);
  }
}
