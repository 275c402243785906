#include "runtime/text/TMV_FormatToCallback.h"

#include <cstdio>
#include <memory>

TMV_Result TMV_FormatToCallbackV(TMV_FormatCallback callback, void* context, const char* format,
                                 va_list arguments) {
  if (callback == nullptr || format == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  // Most texts fit the local buffer; the formatter then reports the exact
  // length of a longer one, so one heap attempt always suffices.
  char local[1024];
  va_list attempt;
  va_copy(attempt, arguments);
  int length = vsnprintf(local, sizeof(local), format, attempt);
  va_end(attempt);
  if (length < 0) return TMV_FAILURE;
  if (static_cast<size_t>(length) < sizeof(local)) {
    callback(context, local);
    return TMV_SUCCESS;
  }
  size_t size = static_cast<size_t>(length) + 1;
  std::unique_ptr<char[]> heap(new char[size]);
  va_copy(attempt, arguments);
  int second = vsnprintf(heap.get(), size, format, attempt);
  va_end(attempt);
  // The same arguments must give the same length; anything else would mean a
  // cut text, which is never handed on.
  if (second != length) return TMV_FAILURE;
  callback(context, heap.get());
  return TMV_SUCCESS;
}

TMV_Result TMV_FormatToCallback(TMV_FormatCallback callback, void* context, const char* format,
                                ...) {
  va_list arguments;
  va_start(arguments, format);
  TMV_Result result = TMV_FormatToCallbackV(callback, context, format, arguments);
  va_end(arguments);
  return result;
}
