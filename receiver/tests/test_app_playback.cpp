#include "receiver/app/ReceiverPlayback.h"

// The header under test comes first, so it is seen to compile on its own.
#include <gtest/gtest.h>
#include <mpv/client.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "runtime/tests/support/TestNetwork.h"
#include "runtime/tests/support/Wait.h"

// libmpv runs inside this test program: ThreadSanitizer takes the
// suppressions for its uninstrumented libraries from here unless
// TSAN_OPTIONS names others.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_options() {
  return "suppressions=" QUORBEL_RECEIVER_SUPPORT_DIR "/tsan-libmpv.supp";
}
#endif

namespace {

std::string stored_state() {
  TMV_MutexLocker lock(state_lock);
  return transport_state;
}

struct HmsCase {
  int line;
  double seconds;
  const char* text;
};

TEST(AppFormatHms, writes_hours_minutes_seconds_truncated) {
  const HmsCase cases[] = {
      {__LINE__, 0, "00:00:00"},      {__LINE__, 59.999, "00:00:59"},
      {__LINE__, 3723.5, "01:02:03"}, {__LINE__, 360000, "100:00:00"},
      {__LINE__, -5, "00:00:00"},     {__LINE__, 0.0 / 0.0, "00:00:00"},
      {__LINE__, 1e300, "00:00:00"},
  };
  for (const HmsCase& c : cases) {
    EXPECT_EQ(c.text, format_hms(c.seconds)) << "line " << c.line;
  }
}

// Without libmpv or a renderer: only the application's own state moves.
class AppPlaybackState : public testing::Test {
 protected:
  void SetUp() override {
    player = nullptr;
    renderer = nullptr;
    reset_playback_state();
  }
  void TearDown() override { reset_playback_state(); }
};

TEST_F(AppPlaybackState, transport_follows_the_actions) {
  handle_play(nullptr);
  EXPECT_EQ("STOPPED", stored_state()) << "Play with nothing cast reports nothing";
  handle_set_uri(nullptr, "", "");
  EXPECT_EQ("STOPPED", stored_state()) << "an empty cast changes nothing";

  testing::internal::CaptureStderr();
  handle_set_uri(nullptr, "http://10.77.0.2/a.mp3", "");
  EXPECT_EQ("[quorbel] cast: http://10.77.0.2/a.mp3\n", testing::internal::GetCapturedStderr());
  EXPECT_EQ("TRANSITIONING", stored_state());
  {
    TMV_MutexLocker lock(load_lock);
    EXPECT_EQ("http://10.77.0.2/a.mp3", current_uri);
  }
  handle_play(nullptr);
  EXPECT_EQ("TRANSITIONING", stored_state()) << "Play while loading waits for the load";
  handle_pause(nullptr);
  EXPECT_EQ("PAUSED_PLAYBACK", stored_state());
  handle_stop(nullptr);
  EXPECT_EQ("STOPPED", stored_state());
  handle_play(nullptr);
  EXPECT_EQ("TRANSITIONING", stored_state()) << "Play after Stop loads the cast again";
}

TEST_F(AppPlaybackState, set_volume_is_clamped_and_the_last_one_wins) {
  std::time_t last_poll = 0;
  handle_set_volume(nullptr, 150);
  EXPECT_EQ(100, volume_percent());
  handle_set_volume(nullptr, -3);
  handle_set_volume(nullptr, 42);
  EXPECT_EQ(1, volume_dirty.load());
  run_main_loop_pass(last_poll);
  EXPECT_EQ(0, volume_dirty.load());
  EXPECT_EQ(42, volume_percent());
  handle_set_volume(nullptr, -3);
  EXPECT_EQ(0, volume_percent());
  handle_set_mute(nullptr, true);
  EXPECT_EQ(1, mute_dirty.load());
  run_main_loop_pass(last_poll);
  EXPECT_EQ(0, mute_dirty.load());
  EXPECT_EQ(1, mute.load());
}

// With a real libmpv (no outputs) behind the main loop.
class AppPlaybackPlayer : public testing::Test {
 protected:
  void SetUp() override {
    reset_playback_state();
    renderer = nullptr;
    audio_output = "null";
    video_output = "null";
    player = mpv_create();
    ASSERT_NE(nullptr, player);
    configure_player(player);
    ASSERT_GE(mpv_initialize(player), 0);
  }
  void TearDown() override {
    if (player != nullptr) mpv_terminate_destroy(player);
    player = nullptr;
    audio_output = "auto";
    video_output = "auto";
    reset_playback_state();
  }

  double player_volume() {
    double value = -1;
    (void)mpv_get_property(player, "volume", MPV_FORMAT_DOUBLE, &value);
    return value;
  }
};

TEST_F(AppPlaybackPlayer, starts_at_the_command_line_volume) {
  // configure_player gave libmpv the stored volume (70 after the reset):
  // the first poll must not replace it with libmpv's own 100.
  EXPECT_EQ(70.0, player_volume());
  std::time_t last_poll = 0;
  run_main_loop_pass(last_poll);
  EXPECT_EQ(70, volume_percent());
}

TEST_F(AppPlaybackPlayer, polls_never_overwrite_a_set_volume) {
  std::atomic<bool> done{false};
  std::atomic<int32_t> last{-1};
  std::thread controller([&] {
    std::mt19937 random(7);
    for (int i = 0; i < 200; ++i) {
      int32_t value = static_cast<int32_t>(random() % 101);
      handle_set_volume(nullptr, value);
      last.store(value);
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 10000));
    }
    done.store(true);
  });
  std::time_t last_poll = 0;
  while (!done.load()) {
    run_main_loop_pass(last_poll);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  controller.join();
  // Apply what is pending, then let at least one more poll pass.
  run_main_loop_pass(last_poll);
  std::time_t polled = last_poll;
  EXPECT_TRUE(quorbel_test::WaitUntil([&] {
    run_main_loop_pass(last_poll);
    return last_poll != polled;
  }));
  EXPECT_EQ(last.load(), volume_percent());
  EXPECT_EQ(static_cast<double>(last.load()), player_volume());
}

TEST_F(AppPlaybackPlayer, libmpv_quitting_ends_the_main_loop) {
  // As when its window is closed: the receiver must leave its loop and say
  // byebye rather than stay announced with no player.
  const char* quit[] = {"quit", nullptr};
  ASSERT_GE(mpv_command(player, quit), 0);
  std::time_t last_poll = 0;
  EXPECT_TRUE(quorbel_test::WaitUntil([&] {
    run_main_loop_pass(last_poll);
    return running.load() == 0;
  }));
}

TEST_F(AppPlaybackPlayer, no_builtin_script_is_loaded) {
  // Each would keep a Lua state and a thread for key bindings that are off.
  // A message to a script that is not loaded fails.
  for (const char* script : {"stats", "console", "auto_profiles"}) {
    const char* message[] = {"script-message-to", script, "ping", nullptr};
    EXPECT_LT(mpv_command(player, message), 0) << script;
  }
}

TEST_F(AppPlaybackPlayer, a_failed_load_reports_stopped) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  // Nothing listens there: the load fails at once.
  handle_set_uri(nullptr, "http://127.0.0.1:1/none.mp3", "");
  EXPECT_TRUE(quorbel_test::WaitUntil([&] {
    std::time_t last_poll = 0;
    run_main_loop_pass(last_poll);
    return stored_state() == "STOPPED";
  }));
}

}  // namespace
