// The POSIX half of TMV_Environment.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "runtime/system/TMV_Environment.h"
#include "runtime/system/TMV_Mutex.h"

namespace {

// setenv may move the block that getenv's answer points into, so the runtime's
// own reads and writes are serialised. Leaked on purpose: a read during exit
// still finds it.
TMV_Mutex& EnvironmentLock() {
  static TMV_Mutex* const lock = new TMV_Mutex();
  return *lock;
}

TMV_Result MapError(int error) {
  return error == EINVAL ? TMV_ERROR_INVALID_PARAMETERS : TMV_ErrnoResult(error);
}

}  // namespace

TMV_Result TMV_Environment::Get(const char* name, TMV_String& value) {
  value.Clear();
  if (name == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  TMV_MutexLocker lock(EnvironmentLock());
  const char* text = getenv(name);
  if (text == nullptr) return TMV_ERROR_NO_SUCH_ITEM;
  return value.Assign(text);
}

TMV_Result TMV_Environment::Set(const char* name, const char* value) {
  // Checked here so that setting and removing answer alike: the
  // environment's "name=value" entries cannot hold such a name.
  if (name == nullptr || name[0] == '\0' || strchr(name, '=') != nullptr) {
    return TMV_ERROR_INVALID_PARAMETERS;
  }
  TMV_MutexLocker lock(EnvironmentLock());
  int rc = value != nullptr ? setenv(name, value, 1) : unsetenv(name);
  return rc == 0 ? TMV_SUCCESS : MapError(errno);
}
