#include "receiver/app/ReceiverLog.h"

// The header under test comes first, so it is seen to compile on its own.
#include <gtest/gtest.h>

#include <string>

namespace {

struct UriCase {
  int line;
  std::string uri;
  std::string shown;
};

TEST(AppLog, cast_uris_lose_user_info_and_control_bytes) {
  const UriCase cases[] = {
      {__LINE__, "http://10.0.0.2:8200/a.mp4", "http://10.0.0.2:8200/a.mp4"},
      {__LINE__, "http://user:secret@10.0.0.2/a.mp4", "http://10.0.0.2/a.mp4"},
      {__LINE__, "https://token@host", "https://host"},
      {__LINE__, "http://a@b@host/x?y=1@2", "http://host/x?y=1@2"},
      {__LINE__, "http://host/path@not-user-info", "http://host/path@not-user-info"},
      {__LINE__, "http://host?q=@x", "http://host?q=@x"},
      {__LINE__, "http://host/a\r\n[quorbel] forged", "http://host/a\\x0D\\x0A[quorbel] forged"},
      {__LINE__, std::string("http://host/\x1b[2J\x7f", 17), "http://host/\\x1B[2J\\x7F"},
      {__LINE__, "no scheme@here", "no scheme@here"},
      {__LINE__, "", ""},
      // Bytes above 0x7f (UTF-8 names) pass as they are.
      {__LINE__, "http://host/\xe6\x8a\x95.mp4", "http://host/\xe6\x8a\x95.mp4"},
  };
  for (const UriCase& c : cases) {
    EXPECT_EQ(c.shown, format_log_uri(c.uri.c_str())) << "line " << c.line;
  }
  EXPECT_EQ("", format_log_uri(nullptr));
}

TEST(AppLog, long_cast_uris_are_cut_at_1024_bytes) {
  std::string uri = "http://host/" + std::string(2000, 'a');
  std::string shown = format_log_uri(uri.c_str());
  EXPECT_EQ(uri.substr(0, 1024) + "...", shown);
  std::string exact = "http://host/" + std::string(1024 - 12, 'b');
  EXPECT_EQ(exact, format_log_uri(exact.c_str()));
}

TEST(AppLog, lines_carry_the_prefix_and_end_with_a_newline) {
  testing::internal::CaptureStderr();
  log_message("cast: %s", "x");
  log_message("%s", std::string(3000, 'z').c_str());
  std::string written = testing::internal::GetCapturedStderr();
  EXPECT_EQ("[quorbel] cast: x\n[quorbel] " + std::string(3000, 'z') + "\n", written);
}

}  // namespace
