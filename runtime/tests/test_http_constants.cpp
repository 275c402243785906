#include <gtest/gtest.h>

#include "runtime/http/TMV_HttpConstants.h"
#include "runtime/streams/TMV_BufferedInputStream.h"

namespace {

TEST(HttpConstants, bounds_fit_one_another) {
  // A head of one longest line and its terminator passes the head bound;
  // so do a size line and the longest trailer line.
  static_assert(TMV_HTTP_MAX_LINE_CHARS + 2 < TMV_HTTP_MAX_HEAD_BYTES);
  static_assert(2 * (TMV_HTTP_MAX_CHUNK_LINE_CHARS + 2) < TMV_HTTP_MAX_HEAD_BYTES);
  // Eight hexadecimal digits are what a 32-bit chunk size holds.
  static_assert(TMV_HTTP_MAX_CHUNK_SIZE_DIGITS * 4 == 32u);
  static_assert(TMV_HTTP_HEAD_BUFFER_SIZE == TMV_BUFFERED_INPUT_STREAM_DEFAULT_BUFFER_SIZE);
}

}  // namespace
