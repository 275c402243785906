#include "upnp/core/FRW_ThreadTask.h"

#include "runtime/system/TMV_Deadline.h"
#include "runtime/system/TMV_System.h"
#include "upnp/core/FRW_TaskManager.h"

namespace {

// Delays up to this long are slept in one piece; longer ones wait on the
// abort flag, so stopping a task does not wait out its delay.
constexpr int64_t kLongestPlainDelayNs = 100 * 1000 * 1000;

}  // namespace

FRW_ThreadTask::FRW_ThreadTask()
    : m_taskManager(nullptr),
      m_started(0),
      m_aborted(0),
      m_thread(nullptr),
      m_autoDestroy(false),
      m_startDelay() {}

// m_thread only ever holds a thread this task owns: a detached thread
// deletes itself.
FRW_ThreadTask::~FRW_ThreadTask() { delete m_thread; }

void FRW_ThreadTask::Run() {
  m_started.SetValue(1);

  if (m_startDelay.ToNanoseconds() > kLongestPlainDelayNs) {
    const TMV_Deadline deadline = TMV_Deadline::After(m_startDelay);
    while (!deadline.HasPassed()) {
      if (IsAborting(deadline.GetRemainingMilliseconds())) break;
    }
  } else if (m_startDelay.ToNanoseconds() > 0) {
    (void)TMV_System::Sleep(m_startDelay);  // always 0
  }

  if (!IsAborting(0)) {
    DoPrepare();
    DoRun();
  }

  // Either call may delete this task; nothing touches it afterwards.
  FRW_TaskManager* const manager = m_taskManager;
  if (manager != nullptr) {
    (void)manager->RemoveTask(this);  // always 0
  } else if (m_autoDestroy.load()) {
    delete this;
  }
}

bool FRW_ThreadTask::IsAborting(int32_t timeoutMs) {
  return TMV_Succeeded(m_aborted.WaitUntilEquals(1, timeoutMs));
}

void FRW_ThreadTask::DoPrepare() {}

void FRW_ThreadTask::DoAbort() {}

void FRW_ThreadTask::DoRun() {}

TMV_Result FRW_ThreadTask::Start(FRW_TaskManager* manager, const TMV_TimeStamp* startDelay,
                                 bool autoDestroy) {
  // A thread from an earlier run is joined first: it still reads the fields
  // set below until it has left its manager, and it may need the manager's
  // lock to leave, so joining it later, under that lock, would wait for ever.
  delete m_thread;
  m_thread = nullptr;
  m_aborted.SetValue(0);
  m_autoDestroy.store(autoDestroy);
  m_startDelay = startDelay != nullptr ? *startDelay : TMV_TimeStamp();
  m_taskManager = manager;
  if (manager != nullptr) return manager->AddTask(this);

  const TMV_Result result = StartThread();
  if (TMV_Failed(result) && autoDestroy) delete this;
  return result;
}

TMV_Result FRW_ThreadTask::StartThread() {
  m_started.SetValue(0);
  const bool autoDestroy = m_autoDestroy.load();
  // A thread the manager joins before deleting the task stays joinable.
  const bool detached = autoDestroy && !IsDeletedAfterThreadEnds();
  // An auto-destroy task without a manager may end and delete itself as
  // soon as its thread runs, with nothing to hold it back, so waiting on its
  // started flag could read freed memory. Under a manager the task cannot
  // leave before the manager's lock, which the caller holds, is released.
  // The wait makes sure a listed task's body runs, since deleting a thread
  // object whose body has not begun skips the body, and the task would
  // never leave its manager. A task deleted after its thread ends is
  // deleted only once its thread has left the manager, so its body always
  // runs: its starter need not wait for a core to run it (a listener
  // starting answers to a flood would wait for each).
  const bool waitForRun = (!autoDestroy || m_taskManager != nullptr) && !IsDeletedAfterThreadEnds();

  // A thread from an earlier run when called without Start; deleting it
  // joins it.
  delete m_thread;
  m_thread = nullptr;
  TMV_Thread* const thread = new TMV_Thread(*this, detached);
  if (!detached) m_thread = thread;
  const TMV_Result result = thread->Start();
  if (TMV_Failed(result)) {
    // A thread of its own is kept until the task goes, as after a run.
    if (detached) delete thread;
    return result;
  }
  if (!waitForRun) return TMV_SUCCESS;
  return m_started.WaitUntilEquals(1, -1);
}

TMV_Result FRW_ThreadTask::JoinEndedThread(int32_t timeoutMs) {
  if (m_thread == nullptr) return TMV_FAILURE;
  return m_thread->Wait(timeoutMs);
}

TMV_Result FRW_ThreadTask::TryJoinEndedThread() {
  if (m_thread == nullptr) return TMV_FAILURE;
  return m_thread->TryJoin();
}

TMV_Result FRW_ThreadTask::Stop(bool wait) {
  // Read first: once aborted, an auto-destroy task may end and go.
  const bool autoDestroy = m_autoDestroy.load();
  m_aborted.SetValue(1);
  DoAbort();
  if (!wait) return TMV_SUCCESS;
  if (autoDestroy) return TMV_FAILURE;
  if (m_thread == nullptr) return TMV_SUCCESS;
  return m_thread->Wait(-1);
}

TMV_Result FRW_ThreadTask::Kill() {
  const bool autoDestroy = m_autoDestroy.load();
  m_aborted.SetValue(1);
  DoAbort();
  if (autoDestroy) return TMV_SUCCESS;
  // The wait's result does not matter: a thread that cannot be waited for
  // was never started, and the deletion joins whatever remains.
  if (m_thread != nullptr) (void)m_thread->Wait(-1);
  delete this;
  return TMV_SUCCESS;
}
