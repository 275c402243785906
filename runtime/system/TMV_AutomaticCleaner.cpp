#include "runtime/system/TMV_AutomaticCleaner.h"

TMV_AutomaticCleaner& TMV_AutomaticCleaner::GetInstance() {
  // A function-local static registers its destructor with the exit handlers
  // when first built, so it needs no static initialiser and cannot depend on
  // the order of other files' initialisers.
  static TMV_AutomaticCleaner instance;
  return instance;
}

TMV_AutomaticCleaner::~TMV_AutomaticCleaner() {
  // The lock is taken only so that a late Register from a thread the
  // application failed to stop cannot tear the list; the deletions run
  // outside it, since a singleton's destructor may call back into the
  // runtime.
  Singleton* manager;
  TMV_List<Singleton*> singletons;
  {
    TMV_MutexLocker lock(m_lock);
    manager = m_httpConnectionManager;
    m_httpConnectionManager = nullptr;
    singletons.Swap(m_singletons);
  }
  delete manager;
  for (Singleton* singleton : singletons) delete singleton;
}

TMV_Result TMV_AutomaticCleaner::Register(Singleton* singleton) {
  if (singleton == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  TMV_MutexLocker lock(m_lock);
  // Not listed yet is the usual case, not a failure.
  (void)m_singletons.Remove(singleton);
  return m_singletons.Insert(singleton, m_singletons.GetFirstNode());
}

TMV_Result TMV_AutomaticCleaner::RegisterHttpConnectionManager(Singleton* manager) {
  TMV_MutexLocker lock(m_lock);
  m_httpConnectionManager = manager;
  return TMV_SUCCESS;
}
