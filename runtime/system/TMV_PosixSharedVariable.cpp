#include "runtime/system/TMV_PosixSharedVariable.h"

#include "runtime/system/TMV_Deadline.h"
#include "runtime/system/TMV_PosixSystem.h"

TMV_PosixSharedVariable::TMV_PosixSharedVariable(int32_t value) : m_value(value) {
  pthread_mutex_init(&m_mutex, nullptr);
  m_initResult = TMV_PosixSystem::InitMonotonicCondition(&m_changed);
}

TMV_PosixSharedVariable::~TMV_PosixSharedVariable() {
  if (TMV_Succeeded(m_initResult)) pthread_cond_destroy(&m_changed);
  pthread_mutex_destroy(&m_mutex);
}

void TMV_PosixSharedVariable::SetValue(int32_t value) {
  pthread_mutex_lock(&m_mutex);
  m_value.store(value);
  // Every waiter wakes: each waits for a value of its own and re-tests it.
  if (TMV_Succeeded(m_initResult)) pthread_cond_broadcast(&m_changed);
  pthread_mutex_unlock(&m_mutex);
}

int32_t TMV_PosixSharedVariable::GetValue() { return m_value.load(); }

TMV_Result TMV_PosixSharedVariable::WaitUntilEquals(int32_t value, int32_t timeoutMs) {
  return WaitFor(value, true, timeoutMs);
}

TMV_Result TMV_PosixSharedVariable::WaitWhileEquals(int32_t value, int32_t timeoutMs) {
  return WaitFor(value, false, timeoutMs);
}

TMV_Result TMV_PosixSharedVariable::WaitFor(int32_t value, bool untilEqual, int32_t timeoutMs) {
  // The deadline is taken before the lock, so time spent waiting for the
  // lock counts against the time-out.
  const TMV_Deadline deadline = TMV_Deadline::AfterMilliseconds(timeoutMs);
  TMV_Result result = TMV_SUCCESS;
  // Always under the lock, even when the value already matches: a waiter
  // that returned while a setter was still inside SetValue could let its
  // owner delete the variable under the setter's feet.
  pthread_mutex_lock(&m_mutex);
  while ((m_value.load() == value) != untilEqual) {
    if (TMV_Failed(m_initResult)) {
      result = m_initResult;
      break;
    }
    // A time-out of 0 only tests. A timed wait on a deadline already passed
    // is a system call that the kernel's timer slack (50 us by default)
    // turns into a sleep, which a loop testing an abort flag pays each turn.
    if (deadline.HasPassed()) {
      result = TMV_ERROR_TIMEOUT;
      break;
    }
    const TMV_Result waited = TMV_PosixSystem::WaitCondition(&m_changed, &m_mutex, deadline);
    if (waited == TMV_ERROR_TIMEOUT) {
      // A value set just as the time ran out still counts.
      if ((m_value.load() == value) != untilEqual) result = TMV_ERROR_TIMEOUT;
      break;
    }
    if (TMV_Failed(waited)) {
      result = waited;
      break;
    }
    // A wake-up, spurious or for another value: the loop re-tests.
  }
  pthread_mutex_unlock(&m_mutex);
  return result;
}
