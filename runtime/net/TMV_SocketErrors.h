// The conversion of socket error numbers into results. Every socket call of
// the runtime turns its errno into a TMV_Result here and nowhere else.
#pragma once

#include "runtime/TMV_Result.h"

// Maps an errno value from a socket call to its result: the named socket and
// general codes where one fits, TMV_ErrnoResult otherwise. Any thread may call.
TMV_Result TMV_MapSocketErrorCode(int error);
