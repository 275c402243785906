#include "receiver/app/ReceiverPlayback.h"

// The header under test comes first, so it is seen to compile on its own.
#include <gtest/gtest.h>
#include <mpv/client.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "receiver/tests/support/ReceiverProcess.h"
#include "receiver/tests/support/RendererTesting.h"
#include "runtime/tests/support/TestNetwork.h"
#include "runtime/tests/support/Wait.h"
#include "upnp/tests/support/EventReceiver.h"

// libmpv runs inside this test program: ThreadSanitizer takes the
// suppressions for its uninstrumented libraries from here unless
// TSAN_OPTIONS names others. GCC says so with a macro, clang by feature.
#if defined(__SANITIZE_THREAD__)
#define QUORBEL_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUORBEL_UNDER_TSAN 1
#endif
#endif
#if defined(QUORBEL_UNDER_TSAN)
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

struct TransportStep {
  int line;
  const char* action;  // "play", "pause", "stop", or "cast" of the URI
  const char* uri;
  const char* state;  // the stored state after the action
};

TEST_F(AppPlaybackState, transport_follows_the_actions) {
  const TransportStep steps[] = {
      // Nothing was cast: Play has nothing to play, Pause nothing to pause.
      {__LINE__, "play", nullptr, "STOPPED"},
      {__LINE__, "pause", nullptr, "STOPPED"},
      {__LINE__, "cast", "", "STOPPED"},
      {__LINE__, "cast", "http://10.77.0.2/a.mp3", "TRANSITIONING"},
      // Play while loading waits for the load.
      {__LINE__, "play", nullptr, "TRANSITIONING"},
      {__LINE__, "pause", nullptr, "PAUSED_PLAYBACK"},
      {__LINE__, "stop", nullptr, "STOPPED"},
      // Stopped, nothing is loaded: nothing to pause.
      {__LINE__, "pause", nullptr, "STOPPED"},
      // Play after Stop loads the cast again.
      {__LINE__, "play", nullptr, "TRANSITIONING"},
  };
  testing::internal::CaptureStderr();
  for (const TransportStep& step : steps) {
    const std::string action = step.action;
    if (action == "play") {
      handle_play(nullptr);
    } else if (action == "pause") {
      handle_pause(nullptr);
    } else if (action == "stop") {
      handle_stop(nullptr);
    } else {
      handle_set_uri(nullptr, step.uri, "");
    }
    EXPECT_EQ(step.state, stored_state()) << "line " << step.line;
  }
  // The empty cast is not logged.
  EXPECT_EQ("[quorbel] cast: http://10.77.0.2/a.mp3\n", testing::internal::GetCapturedStderr());
  TMV_MutexLocker lock(load_lock);
  EXPECT_EQ("http://10.77.0.2/a.mp3", current_uri);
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

// The application in process as the program runs it: libmpv (no outputs)
// behind a main loop of its own, the renderer started (it binds UDP 1900,
// hence "Ssdp"), and media served from the peer namespace.
class AppSsdpPlaybackInProcess : public AppPlaybackPlayer {
 protected:
  static constexpr const char* kUuid = "5f2a1c3e-7b4d-4e8f-9a10-00000000d005";

  static void SetUpTestSuite() { media_.Make(); }
  static void TearDownTestSuite() { media_.Remove(); }

  void SetUp() override {
    QUORBEL_REQUIRE_TEST_VETH();
    ASSERT_TRUE(media_.ready()) << "ffmpeg could not make the test media";
    ASSERT_NO_FATAL_FAILURE(AppPlaybackPlayer::SetUp());
    dlna_callbacks callbacks = receiver_callbacks();
    renderer = dlna_create("Quorbel test", kUuid, 0, &callbacks);
    ASSERT_NE(nullptr, renderer);
    ASSERT_EQ(0, dlna_start(renderer));
    media_server_ = std::make_unique<quorbel_test::MediaServer>(media_.path(), scratch_.path());
    media_url_ = media_server_->Start();
    ASSERT_FALSE(media_url_.empty());
    loop_ = std::thread([this] {
      std::time_t last_poll = 0;
      while (!stop_loop_.load()) run_main_loop_pass(last_poll);
    });
  }

  void TearDown() override {
    stop_loop_.store(true);
    if (loop_.joinable()) loop_.join();
    // In the program's order: no callback may reach a destroyed player.
    take_down_player_and_renderer();
    AppPlaybackPlayer::TearDown();
  }

  quorbel_test::Answer Act(const std::string& action, const std::string& arguments = "") {
    return quorbel_test::Query(dlna_get_http_port(renderer), kUuid, FRW_AV_TRANSPORT_TYPE, action,
                               "<InstanceID>0</InstanceID>" + arguments);
  }

  static quorbel_test::SuiteMedia media_;
  quorbel_test::ScratchDir scratch_;
  std::unique_ptr<quorbel_test::MediaServer> media_server_;
  std::string media_url_;
  std::atomic<bool> stop_loop_{false};
  std::thread loop_;
};

quorbel_test::SuiteMedia AppSsdpPlaybackInProcess::media_;

// The value of the last AVTransportURI in the LastChange events, or empty.
std::string LastEventedUri(const std::vector<quorbel_test::ReceivedRequest>& events) {
  const std::string mark = "&lt;AVTransportURI val=\"";
  std::string uri;
  for (const quorbel_test::ReceivedRequest& event : events) {
    for (size_t at = event.body.find(mark); at != std::string::npos;
         at = event.body.find(mark, at + 1)) {
      size_t start = at + mark.size();
      uri = event.body.substr(start, event.body.find('"', start) - start);
    }
  }
  return uri;
}

// Controllers cast at once: the URI the renderer reports, asked for and
// evented, must be the one libmpv was given last, never one it skipped.
TEST_F(AppSsdpPlaybackInProcess, casts_at_once_report_the_uri_loaded_last) {
  quorbel_test::EventReceiver events("127.0.0.1");
  ASSERT_TRUE(events.IsListening());
  ASSERT_FALSE(quorbel_test::Subscribe(dlna_get_http_port(renderer), kUuid, FRW_AV_TRANSPORT_TYPE,
                                       events.Url())
                   .empty());
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    size_t events_before = events.Count();
    std::vector<std::thread> casts;
    for (int cast = 0; cast < 8; ++cast) {
      casts.emplace_back([&, cast] {
        std::string uri =
            media_url_ + "/long.mp4?r" + std::to_string(round) + "c" + std::to_string(cast);
        EXPECT_EQ(200, Act("SetAVTransportURI", "<CurrentURI>" + uri +
                                                    "</CurrentURI><CurrentURIMetaData>"
                                                    "</CurrentURIMetaData>")
                           .status);
      });
    }
    for (std::thread& cast : casts) cast.join();
    ASSERT_TRUE(quorbel_test::WaitUntil([] { return stored_state() == "PLAYING"; }));
    std::string fetched = media_url_ + media_server_->LastRequest();
    EXPECT_EQ(fetched, quorbel_test::ElementText(Act("GetMediaInfo").body, "CurrentURI"));
    // Events come in the order of the changes: once the pause is evented,
    // every URI pushed before it has been too.
    ASSERT_EQ(200, Act("Pause").status);
    ASSERT_TRUE(quorbel_test::WaitUntil([&] {
      std::vector<quorbel_test::ReceivedRequest> all = events.Received();
      for (size_t i = events_before; i < all.size(); ++i) {
        if (all[i].body.find("PAUSED_PLAYBACK") != std::string::npos) return true;
      }
      return false;
    }));
    EXPECT_EQ(fetched, LastEventedUri(events.Received()));
  }
}

}  // namespace
