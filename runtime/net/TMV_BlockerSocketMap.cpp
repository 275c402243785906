#include "runtime/net/TMV_BlockerSocketMap.h"

#include "runtime/net/TMV_BsdSocketFd.h"

TMV_BlockerSocketMap& TMV_BlockerSocketMap::Instance() {
  // Leaked on purpose, see the declaration. A function-local static is made
  // once even when several threads arrive together, and does not depend on the
  // order in which the files' static initialisers run.
  static TMV_BlockerSocketMap* const instance = new TMV_BlockerSocketMap();
  return *instance;
}

TMV_Result TMV_BlockerSocketMap::Set(uint64_t threadId, TMV_BsdSocketFd* record) {
  TMV_MutexLocker locker(m_lock);
  if (record == nullptr) return m_records.Remove(threadId);
  return m_records.Put(threadId, record);
}

TMV_Result TMV_BlockerSocketMap::Cancel(uint64_t threadId) {
  TMV_MutexLocker locker(m_lock);
  TMV_BsdSocketFd* record = nullptr;
  const TMV_Result found = m_records.Get(threadId, record);
  if (TMV_Failed(found)) return found;
  // Under the lock, so the waiter cannot leave its wait and release the
  // record meanwhile. The shutdown is what ends the wait of a record without a
  // wake-up pair.
  if (record != nullptr) (void)record->Cancel(true);
  return TMV_SUCCESS;
}

TMV_Result TMV_SetBlockerSocket(uint64_t threadId, TMV_BsdSocketFd* record) {
  return TMV_BlockerSocketMap::Instance().Set(threadId, record);
}

TMV_Result TMV_CancelBlockerSocket(uint64_t threadId) {
  return TMV_BlockerSocketMap::Instance().Cancel(threadId);
}
