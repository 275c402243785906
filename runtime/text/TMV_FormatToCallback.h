// printf-style formatting handed to a callback. Any thread may call it; the
// callback runs on the calling thread before the call returns.
#pragma once

#include <cstdarg>

#include "runtime/TMV_Result.h"

// Receives the whole formatted text, NUL-terminated; the text lives only for
// the duration of the call.
typedef void (*TMV_FormatCallback)(void* context, const char* text);

// Formats the arguments and calls the callback once with the complete text,
// however long: the text is never cut. Returns TMV_SUCCESS;
// TMV_ERROR_INVALID_PARAMETERS for a null callback or format; TMV_FAILURE,
// without calling the callback, when the formatter rejects the format or the
// text is longer than an int can count. Formats are always literals.
TMV_Result TMV_FormatToCallback(TMV_FormatCallback callback, void* context, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The same over an argument list, which the call leaves untouched (it works
// on copies), so the caller still ends it with va_end.
TMV_Result TMV_FormatToCallbackV(TMV_FormatCallback callback, void* context, const char* format,
                                 va_list arguments) __attribute__((format(printf, 3, 0)));
