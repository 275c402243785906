#include "runtime/system/TMV_SingletonLock.h"

TMV_Mutex& TMV_SingletonLock::GetInstance() {
  // Leaked on purpose, see the declaration. A function-local static is built
  // on first use under the compiler's own guard, independent of the order in
  // which the files' static initialisers run.
  static TMV_Mutex* const lock = new TMV_Mutex();
  return *lock;
}
