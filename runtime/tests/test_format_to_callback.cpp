/*
 * Checks that TMV_FormatToCallback formats its printf-style arguments and passes the finished text
 * to the callback in exactly one call. This holds for a short text, an empty text, and texts
 * longer than the function's local buffer. A null callback is refused with
 * TMV_ERROR_INVALID_PARAMETERS.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/text/TMV_FormatToCallback.h"

namespace {

// Test callback. The context must point at a std::vector<std::string>. Each call appends a copy of
// the text, so the vector's size counts the calls and its elements show what each call received.
void Collect(void* context, const char* text) {
  static_cast<std::vector<std::string>*>(context)->push_back(text);
}

TEST(FormatToCallback, calls_back_once_with_the_formatted_text) {
  std::vector<std::string> calls;
  EXPECT_EQ(TMV_SUCCESS, TMV_FormatToCallback(Collect, &calls, "%s=%d", "port", 1900));
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ("port=1900", calls[0]);
}

TEST(FormatToCallback, texts_at_and_beyond_the_local_buffer_arrive_whole) {
  // Lengths 1022 to 1025 sit on either side of 1024, with and without room for a terminator. The
  // two large lengths check that a text far beyond that size still arrives whole in a single call.
  for (size_t length : {1022u, 1023u, 1024u, 1025u, 70000u, 300000u}) {
    SCOPED_TRACE(length);
    std::string expected(length, 'x');
    std::vector<std::string> calls;
    EXPECT_EQ(TMV_SUCCESS, TMV_FormatToCallback(Collect, &calls, "%s", expected.c_str()));
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(expected, calls[0]);
  }
}

TEST(FormatToCallback, an_empty_text_is_still_delivered) {
  std::vector<std::string> calls;
  EXPECT_EQ(TMV_SUCCESS, TMV_FormatToCallback(Collect, &calls, "%s", ""));
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ("", calls[0]);
}

TEST(FormatToCallback, a_null_callback_is_refused) {
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, TMV_FormatToCallback(nullptr, nullptr, "%d", 1));
}

}  // namespace
