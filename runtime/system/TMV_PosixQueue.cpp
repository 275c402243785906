#include "runtime/system/TMV_PosixQueue.h"

#include "runtime/system/TMV_Deadline.h"
#include "runtime/system/TMV_PosixSystem.h"

TMV_PosixQueue::TMV_PosixQueue(uint32_t maxItems)
    : m_maxItems(maxItems),
      m_pushersWaiting(0),
      m_poppersWaiting(0),
      m_aborting(false),
      m_callers(0),
      m_initResult(TMV_SUCCESS) {
  // Default attributes cannot fail on this platform, and only the
  // destructor waits on it, without a deadline.
  pthread_cond_init(&m_drained, nullptr);
  m_initResult = TMV_PosixSystem::InitMonotonicCondition(&m_canPush);
  if (TMV_Failed(m_initResult)) return;
  m_initResult = TMV_PosixSystem::InitMonotonicCondition(&m_canPop);
  if (TMV_Failed(m_initResult)) pthread_cond_destroy(&m_canPush);
}

TMV_PosixQueue::~TMV_PosixQueue() {
  // Without the mutex nothing can be woken or waited for; the lock of a
  // valid default mutex only fails on misuse, which leaves nothing better
  // to do than to free the queue.
  if (pthread_mutex_lock(m_mutex.Native()) == 0) {
    m_aborting = true;
    if (TMV_Succeeded(m_initResult)) {
      pthread_cond_broadcast(&m_canPop);
      pthread_cond_broadcast(&m_canPush);
    }
    // Each call still inside sees m_aborting as soon as it holds the mutex
    // and leaves; the last one signals m_drained. Freeing earlier would pull
    // the mutex and the conditions from under them.
    while (m_callers.load() != 0) pthread_cond_wait(&m_drained, m_mutex.Native());
    pthread_mutex_unlock(m_mutex.Native());
  }
  if (TMV_Succeeded(m_initResult)) {
    pthread_cond_destroy(&m_canPop);
    pthread_cond_destroy(&m_canPush);
  }
  pthread_cond_destroy(&m_drained);
  // The mutex goes with its member, after this.
}

// Enter and Leave take and release the native mutex, which the analysis
// cannot see.
bool TMV_PosixQueue::Enter(TMV_Result& refused) TMV_NO_THREAD_SAFETY_ANALYSIS {
  refused = TMV_SUCCESS;
  m_callers.fetch_add(1);
  if (pthread_mutex_lock(m_mutex.Native()) != 0) {
    // Only misuse of the mutex fails here, never while the destructor
    // waits, so counting out without the mutex cannot strand it.
    m_callers.fetch_sub(1);
    refused = TMV_FAILURE;
    return false;
  }
  if (m_aborting) {
    Leave();
    refused = TMV_ERROR_INTERRUPTED;
    return false;
  }
  if (TMV_Failed(m_initResult)) {
    refused = m_initResult;
    Leave();
    return false;
  }
  return true;
}

void TMV_PosixQueue::Leave() TMV_NO_THREAD_SAFETY_ANALYSIS {
  const uint32_t left = m_callers.fetch_sub(1) - 1;
  if (m_aborting && left == 0) pthread_cond_signal(&m_drained);
  pthread_mutex_unlock(m_mutex.Native());
}

bool TMV_PosixQueue::HasRoom() const {
  return m_maxItems == 0 || static_cast<uint32_t>(m_items.GetItemCount()) < m_maxItems;
}

bool TMV_PosixQueue::HasItem() const { return m_items.GetItemCount() > 0; }

TMV_Result TMV_PosixQueue::WaitUntil(bool (TMV_PosixQueue::*ready)() const,
                                     pthread_cond_t* condition, uint32_t& waiting,
                                     const TMV_Deadline& deadline) {
  while (!(this->*ready)()) {
    ++waiting;
    const TMV_Result waited = TMV_PosixSystem::WaitCondition(condition, m_mutex.Native(), deadline);
    --waiting;
    if (m_aborting) return TMV_ERROR_INTERRUPTED;
    // Readiness that came just as the time ran out still counts.
    if (waited == TMV_ERROR_TIMEOUT) return (this->*ready)() ? TMV_SUCCESS : TMV_ERROR_TIMEOUT;
    if (TMV_Failed(waited)) return waited;
  }
  return TMV_SUCCESS;
}

TMV_Result TMV_PosixQueue::Push(void* item, int32_t timeoutMs) {
  const TMV_Deadline deadline = TMV_Deadline::AfterMilliseconds(timeoutMs);
  TMV_Result refused;
  if (!Enter(refused)) return refused;

  const TMV_Result result =
      WaitUntil(&TMV_PosixQueue::HasRoom, &m_canPush, m_pushersWaiting, deadline);
  if (TMV_Succeeded(result)) {
    (void)m_items.Add(item);  // a list add cannot fail
    // Broadcast, not signal: Peek waiters do not take the item, so a signal
    // could wake only a Peek and leave a Pop asleep beside a full queue.
    if (m_poppersWaiting > 0) pthread_cond_broadcast(&m_canPop);
  }
  Leave();
  return result;
}

TMV_Result TMV_PosixQueue::Pop(void*& item, int32_t timeoutMs) {
  return Take(item, timeoutMs, true);
}

TMV_Result TMV_PosixQueue::Peek(void*& item, int32_t timeoutMs) {
  return Take(item, timeoutMs, false);
}

TMV_Result TMV_PosixQueue::Take(void*& item, int32_t timeoutMs, bool remove) {
  if (!remove) item = nullptr;
  const TMV_Deadline deadline = TMV_Deadline::AfterMilliseconds(timeoutMs);
  TMV_Result refused;
  if (!Enter(refused)) return refused;

  const TMV_Result result =
      timeoutMs == 0 && !HasItem()
          ? TMV_ERROR_QUEUE_EMPTY
          : WaitUntil(&TMV_PosixQueue::HasItem, &m_canPop, m_poppersWaiting, deadline);
  if (TMV_Succeeded(result)) {
    TMV_List<void*>::Node* head = m_items.GetFirstNode();
    item = head->GetItem();
    if (remove) {
      (void)m_items.Erase(head);  // the head exists: erasing cannot fail
      if (m_maxItems > 0 && m_pushersWaiting > 0) pthread_cond_broadcast(&m_canPush);
    }
  }
  Leave();
  return result;
}

uint32_t TMV_PosixQueue::GetWaiterCount() {
  TMV_Result refused;
  if (!Enter(refused)) return 0;
  const uint32_t waiting = m_pushersWaiting + m_poppersWaiting;
  Leave();
  return waiting;
}
