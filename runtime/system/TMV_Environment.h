// The process environment: how the runtime reads its proxy settings.
// Any thread may call Get. Set changes the process environment, which the C
// library and other libraries read without any lock: call it only while no
// other thread reads the environment (tests, start-up).
#pragma once

#include "runtime/TMV_Result.h"
#include "runtime/text/TMV_String.h"

class TMV_Environment {
 public:
  // Empties value, then copies the variable's value into it:
  // TMV_ERROR_NO_SUCH_ITEM when the variable is not set (a variable set to
  // the empty text succeeds with an empty value),
  // TMV_ERROR_INVALID_PARAMETERS for a null name.
  static TMV_Result Get(const char* name, TMV_String& value);

  // Sets the variable, overwriting it, or removes it when value is null
  // (removing one that is not set succeeds). TMV_ERROR_INVALID_PARAMETERS
  // for a null or empty name or one holding "=", which the environment
  // cannot hold; the system's error when it refuses.
  static TMV_Result Set(const char* name, const char* value);

 private:
  TMV_Environment() = delete;
};
