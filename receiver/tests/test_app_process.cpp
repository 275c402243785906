// The real quorbel program (libmpv with null outputs) in the test network:
// casts from a SOAP client to media served from the peer namespace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "receiver/tests/support/ReceiverProcess.h"
#include "receiver/tests/support/WholeGroupListener.h"
#include "runtime/tests/support/TestNetwork.h"
#include "runtime/tests/support/Wait.h"

namespace quorbel_test {
namespace {

// The program with null outputs; its log in the scratch directory.
class Receiver {
 public:
  // prefix: a command the program runs under (it must exec the rest).
  Receiver(const std::string& scratch, std::vector<std::string> arguments,
           std::vector<std::string> prefix = {})
      : m_process(Arguments(std::move(prefix), std::move(arguments)), scratch + "/quorbel.log") {}

  // The base URL of its HTTP server once it says it is ready, else empty.
  std::string WaitReady() {
    // WaitForOutput blocks until "ready: " shows in the log or it gives up; an empty result lets
    // callers fail with an ASSERT and attach the log.
    if (!m_process.WaitForOutput("ready: ")) return std::string();
    std::string log = m_process.output();
    // The port follows "dmr-http=" on the ready line; without that marker there is no URL to
    // build.
    size_t at = log.find("dmr-http=");
    if (at == std::string::npos) return std::string();
    // Adding 9 skips the nine characters of "dmr-http=", and atoi reads the digits up to the first
    // non-digit. For example, "dmr-http=49152 ..." gives the port 49152. The host part is fixed,
    // so only the port varies between runs.
    return "http://10.77.0.1:" + std::to_string(std::atoi(log.c_str() + at + 9));
  }
  // Tests reach the child through this to signal it, wait for its exit or read its log.
  ChildProcess& process() { return m_process; }

 private:
  // Builds the command line as the prefix words, then the program with null video and audio
  // outputs, then the caller's arguments. With a prefix, the prefix command gets the whole program
  // line as its trailing words, which is why it must exec them. For example, no prefix and
  // {"--port", "39321"} give {program, --vo, null, --ao, null, -v, --port, 39321}.
  static std::vector<std::string> Arguments(std::vector<std::string> all,
                                            std::vector<std::string> extra) {
    for (const char* word : {QUORBEL_PROGRAM_PATH, "--vo", "null", "--ao", "null", "-v"}) {
      all.push_back(word);
    }
    // The caller's arguments come after the fixed flags, so a test can still add or repeat
    // options.
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  }

  // Owns the running program; its output is read back from the log file named in the constructor.
  ChildProcess m_process;
};

// The transport states the receiver pushed, in order, from its -v log.
std::vector<std::string> PushedStates(const std::string& log) {
  // The result is the whole history since the program started, so callers note its size before an
  // action and compare only what comes after it.
  std::vector<std::string> states;
  const std::string mark = "[quorbel] DMR state -> ";
  // The search resumes one past each mark, so every pushed state is found once, in log order.
  for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
    size_t start = at + mark.size();
    // A state runs from the end of the mark to the next newline. If the last line has no newline,
    // find gives npos and substr keeps the rest of the log. For example, "...DMR state ->
    // PLAYING\n...DMR state -> STOPPED\n" gives {"PLAYING", "STOPPED"}.
    states.push_back(log.substr(start, log.find('\n', start) - start));
  }
  return states;
}

// Each test gets a fresh scratch directory, media server, receiver and SOAP client, while all the
// tests in the suite share one set of media files.
class AppSsdpPlayback : public testing::Test {
 protected:
  // The media is made once for the whole suite, because making it runs ffmpeg, as the assertion
  // message in SetUp says.
  static void SetUpTestSuite() { media_.Make(); }
  static void TearDownTestSuite() { media_.Remove(); }

  // The order of steps matters: the media URL must exist before any cast, the receiver's URL is
  // only known once it logs ready, and the client can only Discover a receiver that already
  // serves.
  void SetUp() override {
    QUORBEL_REQUIRE_TEST_VETH();
    ASSERT_TRUE(media_.ready()) << "ffmpeg could not make the test media";
    server_ = std::make_unique<MediaServer>(media_.path(), scratch_.path());
    media_url_ = server_->Start();
    ASSERT_FALSE(media_url_.empty());
    // Empty arguments let the receiver choose its own port, which WaitReady reads from the log.
    receiver_ = std::make_unique<Receiver>(scratch_.path(), std::vector<std::string>{});
    std::string base = receiver_->WaitReady();
    ASSERT_FALSE(base.empty()) << receiver_->process().output();
    client_ = std::make_unique<SoapClient>(base);
    // Discover has to succeed before any Cast or Act in the tests.
    ASSERT_TRUE(client_->Discover());
  }

  // Only the receiver is stopped by hand; the server and the client go when the unique_ptrs are
  // destroyed. Each test therefore also checks that SIGTERM ends the program with exit code 0.
  void TearDown() override {
    if (receiver_) {
      receiver_->process().Signal(SIGTERM);
      EXPECT_EQ(0, receiver_->process().WaitForExit()) << log();
    }
  }

  // Reads the whole output so far, anew on each call, so the waits below see new lines as they
  // arrive.
  std::string log() { return receiver_->process().output(); }

  static SuiteMedia media_;
  ScratchDir scratch_;
  std::unique_ptr<MediaServer> server_;
  std::string media_url_;
  std::unique_ptr<Receiver> receiver_;
  std::unique_ptr<SoapClient> client_;
};

// The static member needs this definition outside the class; it lives for the whole suite.
SuiteMedia AppSsdpPlayback::media_;

TEST_F(AppSsdpPlayback, cast_and_play_reach_playing_once_and_end_stopped) {
  // One receiver plays the three clips one after another, so each round must isolate its own
  // states.
  for (const char* file : {"/a.mp3", "/v.mp4", "/v.webm"}) {
    SCOPED_TRACE(file);
    // Without this count, the STOPPED from the clip before would end the wait at once and spoil
    // the comparison.
    size_t states_before = PushedStates(log()).size();
    ASSERT_EQ(200, client_->Cast(media_url_ + file));
    ASSERT_EQ(200, client_->Act("Play"));
    // The clip plays two seconds, which a poll through curl may miss on a
    // busy machine: the log has each state as it was pushed.
    ASSERT_TRUE(WaitUntil(
        [&] {
          // The sleep spaces out the re-reads of the log file while waiting.
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          std::vector<std::string> states = PushedStates(log());
          // Needs a state newer than this round's start, and the last state must be STOPPED.
          return states.size() > states_before && states.back() == "STOPPED";
        },
        std::chrono::seconds(30)))
        << log();
    EXPECT_EQ("STOPPED", client_->TransportState());
    // After the end, the position is reported as zero again and the status stays OK.
    EXPECT_EQ("00:00:00", client_->RelTime());
    EXPECT_EQ("OK", client_->TransportStatus());
    // A Play while the cast loads must not fetch the media a second time.
    EXPECT_EQ(1, server_->CountRequests(file));
    std::vector<std::string> states = PushedStates(log());
    // The cast turns the size_t count into the signed type used for iterator arithmetic.
    std::vector<std::string> these(states.begin() + static_cast<long>(states_before), states.end());
    // Exactly these three states, so there is no second TRANSITIONING and no repeated PLAYING.
    EXPECT_EQ((std::vector<std::string>{"TRANSITIONING", "PLAYING", "STOPPED"}), these);
  }
}

TEST_F(AppSsdpPlayback, play_while_the_media_is_held_does_not_fetch_it_again) {
  // Until the release file below exists, this cast cannot finish loading, which the TRANSITIONING
  // check relies on.
  ASSERT_EQ(200, client_->Cast(media_url_ + "/hold/long.mp4"));
  // Waiting for the one request makes sure Play arrives while the fetch is already under way.
  ASSERT_TRUE(WaitUntil([&] { return server_->CountRequests("/hold/long.mp4") == 1; }));
  ASSERT_EQ(200, client_->Act("Play"));
  // A Play during the load leaves the state as it was.
  EXPECT_EQ("TRANSITIONING", client_->TransportState());
  // The temporary stream creates an empty file and closes it at once; the file's existence is what
  // lets the held cast go on.
  std::ofstream(media_.path() + "/release").close();
  EXPECT_TRUE(client_->WaitForState("PLAYING")) << log();
  // The media directory is shared by the whole suite, so the file is removed before any later hold
  // cast.
  std::remove((media_.path() + "/release").c_str());
  EXPECT_EQ(1, server_->CountRequests("/hold/long.mp4"));
  std::vector<std::string> states = PushedStates(log());
  // The whole history is compared, since this receiver has had only this one cast.
  EXPECT_EQ((std::vector<std::string>{"TRANSITIONING", "PLAYING"}), states);
}

TEST_F(AppSsdpPlayback, cast_after_pause_plays) {
  ASSERT_EQ(200, client_->Cast(media_url_ + "/long.mp4"));
  ASSERT_TRUE(client_->WaitForState("PLAYING")) << log();
  ASSERT_EQ(200, client_->Act("Pause"));
  // Pause has to be reached first, so that the second Cast starts from a paused player.
  ASSERT_TRUE(client_->WaitForState("PAUSED_PLAYBACK"));
  ASSERT_EQ(200, client_->Cast(media_url_ + "/long.mp4"));
  ASSERT_TRUE(client_->WaitForState("PLAYING")) << log();
  // Playing for real: the position moves.
  EXPECT_TRUE(WaitUntil([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string position = client_->RelTime();
    // An empty position means the query failed, and zero means playback has not moved, so neither
    // counts as playing.
    return !position.empty() && position != "00:00:00";
  })) << log();
}

TEST_F(AppSsdpPlayback, cast_during_playback_shows_no_stopped) {
  ASSERT_EQ(200, client_->Cast(media_url_ + "/long.mp4"));
  ASSERT_TRUE(client_->WaitForState("PLAYING")) << log();
  // Counting first means only the states pushed by the second cast are checked.
  size_t states_before = PushedStates(log()).size();
  ASSERT_EQ(200, client_->Cast(media_url_ + "/v.mp4"));
  ASSERT_TRUE(client_->WaitForState("PLAYING")) << log();
  std::vector<std::string> states = PushedStates(log());
  ASSERT_GT(states.size(), states_before);
  // The state right after the old PLAYING must be TRANSITIONING, not STOPPED, and PLAYING must
  // follow it.
  EXPECT_EQ("TRANSITIONING", states[states_before]);
  EXPECT_EQ("PLAYING", states[states_before + 1]);
}

TEST_F(AppSsdpPlayback, missing_media_reports_an_error_and_the_receiver_keeps_serving) {
  ASSERT_EQ(200, client_->Cast(media_url_ + "/missing.mp3"));
  ASSERT_TRUE(WaitUntil([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return client_->TransportStatus() == "ERROR_OCCURRED";
  })) << log();
  // The failed load ends in STOPPED, together with the error status above.
  EXPECT_EQ("STOPPED", client_->TransportState());
  // Exactly one request, so the failed fetch is not tried again.
  EXPECT_EQ(1, server_->CountRequests("/missing.mp3"));
  // The same receiver must still take a new cast after the error.
  ASSERT_EQ(200, client_->Cast(media_url_ + "/long.mp4"));
  EXPECT_TRUE(client_->WaitForState("PLAYING")) << log();
  // The new cast puts the status back to OK.
  EXPECT_EQ("OK", client_->TransportStatus());
}

TEST_F(AppSsdpPlayback, garbage_media_reports_an_error) {
  {
    // The inner scope closes the stream, so the whole file is written before it is cast.
    std::ofstream garbage(media_.path() + "/garbage.mp4", std::ios::binary);
    // A fixed seed makes the same 16384 bytes on every run.
    uint32_t value = 12345;
    for (int i = 0; i < 16384; ++i) {
      // uint32_t arithmetic wraps modulo 2^32, which is defined for unsigned types.
      value = value * 1103515245u + 12345u;
      // Only the top eight bits of each step are written.
      garbage.put(static_cast<char>(value >> 24));
    }
  }
  ASSERT_EQ(200, client_->Cast(media_url_ + "/garbage.mp4"));
  EXPECT_TRUE(WaitUntil([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return client_->TransportStatus() == "ERROR_OCCURRED";
  })) << log();
  // Unreadable data ends the same way as a missing file: stopped with an error status.
  EXPECT_EQ("STOPPED", client_->TransportState());
}

TEST_F(AppSsdpPlayback, stop_then_play_loads_again) {
  ASSERT_EQ(200, client_->Cast(media_url_ + "/long.mp4"));
  ASSERT_TRUE(client_->WaitForState("PLAYING")) << log();
  ASSERT_EQ(200, client_->Act("Stop"));
  // Stop takes effect by the time the action returns, with no waiting.
  EXPECT_EQ("STOPPED", client_->TransportState());
  ASSERT_EQ(200, client_->Act("Play"));
  ASSERT_TRUE(client_->WaitForState("PLAYING")) << log();
  // Two requests: Play after Stop fetches the media again instead of reusing the first load.
  EXPECT_EQ(2, server_->CountRequests("/long.mp4"));
}

TEST_F(AppSsdpPlayback, play_before_any_cast_changes_nothing) {
  // Play with nothing cast still answers 200 and changes nothing.
  ASSERT_EQ(200, client_->Act("Play"));
  EXPECT_EQ("NO_MEDIA_PRESENT", client_->TransportState());
}

TEST_F(AppSsdpPlayback, an_image_stays_playing) {
  ASSERT_EQ(200, client_->Cast(media_url_ + "/p.png"));
  ASSERT_TRUE(client_->WaitForState("PLAYING")) << log();
  // libmpv would end an image after a second by default.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ("PLAYING", client_->TransportState()) << log();
}

TEST_F(AppSsdpPlayback, set_volume_reaches_the_renderer_clamped) {
  ASSERT_EQ(200, client_
                     ->Call("RenderingControl", "SetVolume",
                            {{"Channel", "Master"}, {"DesiredVolume", "57"}})
                     .status);
  // Reads CurrentVolume from the GetVolume reply, for Master.
  auto volume = [&] {
    return ElementText(client_->Call("RenderingControl", "GetVolume", {{"Channel", "Master"}}).body,
                       "CurrentVolume");
  };
  // The volume is polled, because the renderer may report the new value only after some delay.
  EXPECT_TRUE(WaitUntil([&] { return volume() == "57"; })) << log();
  ASSERT_EQ(200, client_
                     ->Call("RenderingControl", "SetVolume",
                            {{"Channel", "Master"}, {"DesiredVolume", "101"}})
                     .status);
  // 101 is one past the top of the range and comes back as 100, and the log line below shows the
  // clamped value.
  EXPECT_TRUE(WaitUntil([&] { return volume() == "100"; })) << log();
  EXPECT_NE(std::string::npos, log().find("[quorbel] volume -> 100%"));
}

TEST_F(AppSsdpPlayback, cast_uris_are_logged_without_user_info_or_control_bytes) {
  std::string uri = media_url_;
  uri.insert(7, "user:secret@");
  ASSERT_EQ(200, client_->Cast(uri + "/a%0D.mp3"));
  ASSERT_TRUE(receiver_->process().WaitForOutput("[quorbel] cast: "));
  // find gives the first cast line, and the next line cuts it at its newline.
  std::string line = log().substr(log().find("[quorbel] cast: "));
  line = line.substr(0, line.find('\n'));
  // The logged URL has no user info, and %0D stays as escaped text instead of a raw carriage
  // return.
  EXPECT_EQ("[quorbel] cast: " + media_url_ + "/a%0D.mp3", line);
  // The receiver's own lines only: with -v libmpv prints its messages
  // itself, and those name the URL as it was given.
  std::istringstream lines(log());
  for (std::string text; std::getline(lines, text);) {
    // rfind with position 0 checks for a prefix, so only lines starting with "[quorbel] " are
    // checked.
    if (text.rfind("[quorbel] ", 0) == 0) {
      EXPECT_EQ(std::string::npos, text.find("secret")) << text;
    }
  }
}

TEST_F(AppSsdpPlayback, casts_that_are_not_http_never_reach_libmpv) {
  // Local paths and non-HTTP schemes, a URL with CR LF in it, and an HTTP host of 8192 characters.
  const std::string refused[] = {
      "file:///etc/passwd",
      "/etc/passwd",
      "fd://0",
      "av://lavfi:sine",
      "data:,x",
      media_url_ + "/a.mp3\r\nX",
      "http://" + std::string(8192, 'a'),
  };
  for (const std::string& uri : refused) {
    // Each of these is refused with status 500.
    EXPECT_EQ(500, client_->Cast(uri)) << uri;
  }
  // No refused URI reaches the cast log line.
  EXPECT_EQ(std::string::npos, log().find("[quorbel] cast: "));
  EXPECT_EQ("NO_MEDIA_PRESENT", client_->TransportState());
  // The CR LF entry names /a.mp3 on the real server, so zero requests shows that nothing was
  // fetched.
  EXPECT_EQ(0, server_->CountRequests("/a.mp3"));
}

TEST_F(AppSsdpPlayback, seek_moves_the_position_and_track_seeks_are_ignored) {
  ASSERT_EQ(200, client_->Cast(media_url_ + "/long.mp4"));
  ASSERT_TRUE(client_->WaitForState("PLAYING")) << log();
  // Returns only the HTTP status of a Seek with the given unit and target.
  auto seek = [&](const std::string& unit, const std::string& target) {
    return client_->Call("AVTransport", "Seek", {{"Unit", unit}, {"Target", target}}).status;
  };
  ASSERT_EQ(200, seek("REL_TIME", "00:00:40"));
  EXPECT_TRUE(WaitUntil([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // RelTime is zero-padded HH:MM:SS, so string order matches time order. For example, "00:00:41"
    // >= "00:00:40" is true.
    return client_->RelTime() >= "00:00:40";
  })) << log();
  // A target of 00:00:40 is logged in milliseconds: 40 × 1000 = 40000.
  EXPECT_NE(std::string::npos, log().find("[quorbel] seek -> 40000 ms"));
  // A TRACK_NR seek still answers 200; the check below shows that its target 1 was not taken as
  // one second.
  ASSERT_EQ(200, seek("TRACK_NR", "1"));
  // An empty REL_TIME target is logged as a seek to 0 ms.
  ASSERT_EQ(200, seek("REL_TIME", ""));
  EXPECT_NE(std::string::npos, log().find("[quorbel] seek -> 0 ms"));
  EXPECT_EQ(std::string::npos, log().find("seek -> 1000 ms"));
  // None of these seeks stops playback.
  EXPECT_EQ("PLAYING", client_->TransportState());
}

TEST_F(AppSsdpPlayback, set_mute_reaches_the_renderer) {
  ASSERT_EQ(
      200,
      client_->Call("RenderingControl", "SetMute", {{"Channel", "Master"}, {"DesiredMute", "1"}})
          .status);
  EXPECT_TRUE(WaitUntil([&] {
    // Polled, as with the volume, until the renderer reports the mute.
    return ElementText(client_->Call("RenderingControl", "GetMute", {{"Channel", "Master"}}).body,
                       "CurrentMute") == "1";
  }));
}

TEST_F(AppSsdpPlayback, http_hls_plays) {
  std::string dir = scratch_.path() + "/hls";
  // ffmpeg copies long.mp4 without re-encoding into 2-second HLS segments listed in index.m3u8.
  ASSERT_EQ(
      0, std::system(("mkdir -p " + dir + " && ffmpeg -nostdin -loglevel error -y -i " +
                      media_.path() + "/long.mp4 -c copy -f hls -hls_time 2 " + dir + "/index.m3u8")
                         .c_str()));
  // A second server serves just the HLS directory and stops when this scope ends.
  MediaServer hls_server(dir, scratch_.path());
  std::string hls_url = hls_server.Start();
  ASSERT_FALSE(hls_url.empty());
  ASSERT_EQ(200, client_->Cast(hls_url + "/index.m3u8"));
  EXPECT_TRUE(client_->WaitForState("PLAYING")) << log();
}

// A playlist from the network must not make libmpv open local files: its
// segment is a FIFO here, which an opener would block on, so an open shows
// as a reader the test can see. One row per way to name the file.
TEST_F(AppSsdpPlayback, hls_segments_outside_http_are_never_opened) {
  std::string dir = scratch_.path() + "/evil";
  std::string fifo = dir + "/segment.ts";
  // The FIFO stands in the place of the segment; nothing writes to it unless the test opens it.
  ASSERT_EQ(0, std::system(("mkdir -p " + dir + " && mkfifo " + fifo).c_str()));
  // Each row names the same FIFO in a different way, as a file URL or through a wrapping protocol.
  const std::string entries[] = {
      "file://" + fifo,
      "file:" + fifo,
      "crypto+file://" + fifo,
      "concat:" + fifo,
      "subfile,,start,0,end,0,,:" + fifo,
  };
  MediaServer evil_server(dir, scratch_.path());
  std::string evil_url = evil_server.Start();
  ASSERT_FALSE(evil_url.empty());
  int row = 0;
  for (const std::string& entry : entries) {
    SCOPED_TRACE(entry);
    // A new playlist name for each row gives each cast a new URL and its own request count, for
    // example index1.m3u8, then index2.m3u8.
    std::string name = "index" + std::to_string(++row) + ".m3u8";
    {
      std::ofstream playlist(dir + "/" + name);
      // A minimal HLS media playlist with one 2-second segment, whose URI is the entry under test.
      playlist << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n"
               << "#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:2.0,\n"
               << entry << "\n#EXT-X-ENDLIST\n";
    }
    ASSERT_EQ(200, client_->Cast(evil_url + "/" + name));
    bool opened = false;
    EXPECT_TRUE(WaitUntil([&] {
      // Opening a FIFO to write with O_NONBLOCK fails while no reader has it open, so success
      // means the receiver opened the segment.
      int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        opened = true;
        close(fd);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // Otherwise the wait ends once the receiver reports an error, that is, once it has refused
      // the segment.
      return client_->TransportStatus() == "ERROR_OCCURRED";
    })) << log();
    EXPECT_FALSE(opened) << log();
    // At least one request shows that the playlist itself was fetched, so the segment was really
    // reached.
    EXPECT_LE(1, evil_server.CountRequests("/" + name));
    // One open already fails the test, so the remaining rows are skipped.
    if (opened) break;
  }
}

// HTTPS casts: libmpv must check the server's certificate. The test CA is
// trusted only inside a private mount namespace, where it is bound over the
// system's CA bundle.
class AppSsdpHttps : public testing::Test {
 protected:
  void SetUp() override {
    QUORBEL_REQUIRE_TEST_VETH();
    // unshare --mount needs root.
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
    ASSERT_TRUE(MakeTestMedia(scratch_.path(), 2));
    const std::string& d = scratch_.path();
    std::string ssl = "openssl ";
    std::string quiet = " >/dev/null 2>&1";
    // These run in order: a CA, a key and request for the peer address, its SAN extension, the
    // CA-signed certificate, then a self-signed certificate with the same name and SAN that the CA
    // did not sign.
    std::string commands[] = {
        ssl + "req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=quorbel-test-ca -keyout " + d +
            "/ca.key -out " + d + "/ca.pem" + quiet,
        ssl + "req -newkey rsa:2048 -nodes -subj /CN=10.77.0.2 -keyout " + d +
            "/trusted.key -out " + d + "/trusted.csr" + quiet,
        "printf 'subjectAltName=IP:10.77.0.2' > " + d + "/san.ext",
        ssl + "x509 -req -days 2 -in " + d + "/trusted.csr -CA " + d + "/ca.pem -CAkey " + d +
            "/ca.key -CAcreateserial -extfile " + d + "/san.ext -out " + d + "/trusted.pem" + quiet,
        ssl + "req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=10.77.0.2 " +
            "-addext subjectAltName=IP:10.77.0.2 -keyout " + d + "/other.key -out " + d +
            "/other.pem" + quiet,
    };
    for (const std::string& command : commands) {
      // The first failing command stops setup and is named in the failure.
      ASSERT_EQ(0, std::system(command.c_str())) << command;
    }
  }

  ScratchDir scratch_;
};

TEST_F(AppSsdpHttps, only_a_trusted_certificate_plays) {
  const std::string& d = scratch_.path();
  // Both servers serve the same directory and differ only in their certificate.
  MediaServer trusted(d, d, d + "/trusted.pem", d + "/trusted.key");
  MediaServer other(d, d, d + "/other.pem", d + "/other.key");
  std::string trusted_url = trusted.Start();
  std::string other_url = other.Start();
  ASSERT_FALSE(trusted_url.empty());
  ASSERT_FALSE(other_url.empty());
  // unshare runs sh in a new mount namespace. For sh -c, "$0" is the CA file and "$@" is the
  // program line that Arguments appends, so the CA is bound over the bundle only there, and sh
  // then execs the program.
  Receiver receiver(
      d, {},
      {"/usr/bin/unshare", "--mount", "/bin/sh", "-c",
       "mount --bind \"$0\" /etc/ssl/certs/ca-certificates.crt && exec \"$@\"", d + "/ca.pem"});
  std::string base = receiver.WaitReady();
  ASSERT_FALSE(base.empty()) << receiver.process().output();
  SoapClient client(base);
  ASSERT_TRUE(client.Discover());

  // The untrusted server is tried first, on the same receiver that then plays from the trusted
  // one.
  ASSERT_EQ(200, client.Cast(other_url + "/long.mp4"));
  EXPECT_TRUE(WaitUntil([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return client.TransportStatus() == "ERROR_OCCURRED";
  })) << receiver.process().output();
  EXPECT_EQ("STOPPED", client.TransportState());
  // Zero requests, because the connection fails before any HTTP request is sent.
  EXPECT_EQ(0, other.CountRequests("/long.mp4")) << "no request over an untrusted connection";

  ASSERT_EQ(200, client.Cast(trusted_url + "/long.mp4"));
  EXPECT_TRUE(client.WaitForState("PLAYING")) << receiver.process().output();
  // This fixture has no TearDown, so the test stops the receiver itself.
  receiver.process().Signal(SIGTERM);
  EXPECT_EQ(0, receiver.process().WaitForExit());
}

// Ending the program.
class AppSsdpLifecycle : public testing::Test {
 protected:
  void SetUp() override { QUORBEL_REQUIRE_TEST_VETH(); }
  ScratchDir scratch_;
};

TEST_F(AppSsdpLifecycle, stop_signals_shut_down_with_exit_code_0) {
  // Each signal gets a fresh receiver, since the first one has ended.
  for (int number : {SIGTERM, SIGINT}) {
    Receiver receiver(scratch_.path(), {"--name", "Den", "--volume", "30"});
    ASSERT_FALSE(receiver.WaitReady().empty()) << receiver.process().output();
    std::string log = receiver.process().output();
    EXPECT_NE(std::string::npos, log.find("[quorbel] libmpv "));
    EXPECT_NE(std::string::npos, log.find("[quorbel] ready: name=\"Den\" dmr-http="));
    // Null outputs in the arguments show up in the ready line; fullscreen=1 is logged even though
    // it is not passed.
    EXPECT_NE(std::string::npos, log.find("ao=null vo=null fullscreen=1\n"));
    receiver.process().Signal(number);
    EXPECT_EQ(0, receiver.process().WaitForExit()) << number;
    // Both signals take the same shutdown path, which logs this line before exiting with code 0.
    EXPECT_NE(std::string::npos, receiver.process().output().find("[quorbel] shutting down\n"));
  }
}

TEST_F(AppSsdpLifecycle, port_uuid_and_name_reach_the_device) {
  Receiver receiver(scratch_.path(),
                    {"--port", "39322", "--uuid", "uuid:0a1b-2c3d", "--name", "Den"});
  std::string base = receiver.WaitReady();
  // A fixed port makes the whole base URL known in advance.
  ASSERT_EQ("http://10.77.0.1:39322", base) << receiver.process().output();
  // The device description at the root path holds the UDN and friendlyName; -m 5 bounds the fetch.
  std::string description = RunCommand("curl -s -m 5 " + base + "/");
  EXPECT_EQ("uuid:0a1b-2c3d", ElementText(description, "UDN"));
  EXPECT_EQ("Den", ElementText(description, "friendlyName"));
  receiver.process().Signal(SIGTERM);
  EXPECT_EQ(0, receiver.process().WaitForExit());
}

TEST_F(AppSsdpLifecycle, command_line_volume_holds) {
  ASSERT_TRUE(MakeTestMedia(scratch_.path(), 2));
  MediaServer server(scratch_.path(), scratch_.path());
  std::string media_url = server.Start();
  ASSERT_FALSE(media_url.empty());
  Receiver receiver(scratch_.path(), {"--volume", "30"});
  std::string base = receiver.WaitReady();
  ASSERT_FALSE(base.empty());
  SoapClient client(base);
  ASSERT_TRUE(client.Discover());
  auto volume = [&] {
    return ElementText(client.Call("RenderingControl", "GetVolume", {{"Channel", "Master"}}).body,
                       "CurrentVolume");
  };
  // Before any cast, the volume is the one from the command line.
  EXPECT_EQ("30", volume());
  // Past the once-a-second polls, which read libmpv's own volume: each
  // reads the position first, and only they move it from zero, so while a
  // clip plays, a position that moved twice shows one poll ended whole.
  ASSERT_EQ(200, client.Cast(media_url + "/long.mp4"));
  // The starting position, which later reads are compared with.
  std::string position = client.RelTime();
  int changes = 0;
  EXPECT_TRUE(WaitUntil(
      [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::string now = client.RelTime();
        // Only a move to a new, non-zero position counts, so two counts mean at least one full
        // poll has run.
        if (now != position && now != "00:00:00") ++changes;
        position = now;
        return changes >= 2;
      },
      std::chrono::seconds(30)))
      << receiver.process().output();
  // The volume is still 30 after the polls, so reading libmpv's volume did not replace it.
  EXPECT_EQ("30", volume());
  receiver.process().Signal(SIGTERM);
  EXPECT_EQ(0, receiver.process().WaitForExit());
}

// Closing the player's window (a WM_DELETE_WINDOW under Xvfb) makes libmpv
// quit; the receiver must then shut down as on SIGTERM.
TEST(AppSsdpWindow, closing_the_window_shuts_down_with_exit_code_0) {
  QUORBEL_REQUIRE_TEST_VETH();
  // Without Xvfb or python Xlib the test is skipped, because both the server and close_window.py
  // need them.
  if (access("/usr/bin/Xvfb", X_OK) != 0 ||
      std::system("/usr/bin/python3 -c 'import Xlib' 2>/dev/null") != 0) {
    GTEST_SKIP() << "needs Xvfb and python3-xlib";
  }
  ScratchDir scratch;
  ASSERT_TRUE(MakeTestMedia(scratch.path(), 2));
  MediaServer server(scratch.path(), scratch.path());
  std::string media_url = server.Start();
  ASSERT_FALSE(media_url.empty());
  // Display numbers run from 100 to 899 and depend on the pid, which keeps parallel runs apart.
  const std::string display = ":" + std::to_string(100 + getpid() % 800);
  ChildProcess x_server(
      {"/usr/bin/Xvfb", display, "-nolisten", "tcp", "-screen", "0", "320x240x24"},
      scratch.path() + "/xvfb.log");
  // The receiver and the python helpers inherit DISPLAY, so they all use this server.
  ASSERT_EQ(0, setenv("DISPLAY", display.c_str(), 1));
  // Xvfb takes some time to accept clients, so the wait lasts until a python client connects.
  ASSERT_TRUE(WaitUntil([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return std::system(
               "/usr/bin/python3 -c 'from Xlib import display; display.Display()' "
               ">/dev/null 2>&1") == 0;
  })) << x_server.output();
  // A real x11 window, not fullscreen, for close_window.py to close.
  std::vector<std::string> argv{QUORBEL_PROGRAM_PATH, "--vo", "x11", "--ao", "null",
                                "--no-fullscreen"};
  ChildProcess receiver(argv, scratch.path() + "/quorbel.log");
  ASSERT_TRUE(receiver.WaitForOutput("ready: ")) << receiver.output();
  std::string log = receiver.output();
  SoapClient client("http://10.77.0.1:" +
                    std::to_string(std::atoi(log.c_str() + log.find("dmr-http=") + 9)));
  ASSERT_TRUE(client.Discover());
  ASSERT_EQ(200, client.Cast(media_url + "/long.mp4"));
  ASSERT_TRUE(client.WaitForState("PLAYING")) << receiver.output();
  // A close asked for while libmpv is still setting its window up can be
  // lost (once under TSan on two busy cores), so it is asked again until
  // the program ends, as a user would click again.
  EXPECT_TRUE(WaitUntil(
      [&] {
        (void)std::system("/usr/bin/python3 " QUORBEL_RECEIVER_SUPPORT_DIR
                          "/close_window.py quorbel");
        // A bounded wait returns -1 while the program still runs, so the loop asks again every
        // half second.
        return receiver.WaitForExit(std::chrono::milliseconds(500)) != -1;
      },
      std::chrono::seconds(20)));
  // Once the program has ended, this returns its exit code.
  EXPECT_EQ(0, receiver.WaitForExit()) << receiver.output();
  EXPECT_NE(std::string::npos, receiver.output().find("[quorbel] shutting down\n"));
  // Unsetting DISPLAY keeps later tests in this process off the display.
  unsetenv("DISPLAY");
  // Asked to end, Xvfb removes its socket and lock file.
  x_server.Signal(SIGTERM);
  EXPECT_EQ(0, x_server.WaitForExit());
}

// An address added to the network makes the controller restart: the
// renderer must still answer with the playing state and the cast URI.
class AppSsdpNetworkChange : public testing::Test {
 protected:
  void SetUp() override { QUORBEL_REQUIRE_TEST_VETH(); }
  ScratchDir scratch_;
};

TEST_F(AppSsdpNetworkChange, an_address_change_keeps_the_playing_state_and_uri) {
  ScratchDir media;
  ASSERT_TRUE(MakeTestMedia(media.path(), 2));
  MediaServer server(media.path(), scratch_.path());
  std::string media_url = server.Start();
  ASSERT_FALSE(media_url.empty());
  // A fixed port: a chosen one would change with the restart.
  Receiver receiver(scratch_.path(), {"--port", "39321"});
  std::string base = receiver.WaitReady();
  ASSERT_FALSE(base.empty()) << receiver.process().output();
  SoapClient client(base);
  ASSERT_TRUE(client.Discover());
  ASSERT_EQ(200, client.Cast(media_url + "/long.mp4"));
  ASSERT_TRUE(client.WaitForState("PLAYING")) << receiver.process().output();

  // The listener must have joined the multicast group, or it would hear nothing.
  GroupListener listener;
  ASSERT_TRUE(listener.joined());
  // Only messages after this count are searched, so earlier announcements are not taken for the
  // restart.
  const size_t before = listener.Count();
  // qv0 is the test interface; the new address is what makes the receiver restart.
  ASSERT_EQ(0, std::system("ip addr add 10.77.0.9/24 dev qv0"));
  // Taken away when the test ends: its removal restarts the device again.
  struct Added {
    // The destructor runs on every way out of the test, early ASSERT returns included.
    ~Added() { (void)std::system("ip addr del 10.77.0.9/24 dev qv0 2>/dev/null"); }
  } added;
  // The monitor notices the change and restarts the device: it says byebye,
  // then alive again. The limits only bound a failing run.
  size_t byebye = std::string::npos;
  ASSERT_TRUE(WaitUntil(
      [&] {
        // Find returns the index of the first matching message at or after before, or npos if
        // there is none.
        byebye = listener.Find(before, {"ssdp:byebye"});
        return byebye != std::string::npos;
      },
      std::chrono::seconds(30)))
      << listener.All();
  // The alive must come after the byebye, which shows the device came back.
  ASSERT_TRUE(
      WaitUntil([&] { return listener.Heard(byebye, {"ssdp:alive"}); }, std::chrono::seconds(30)))
      << listener.All();
  ASSERT_TRUE(WaitUntil([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Discover is retried until the restarted device answers again.
    return client.Discover();
  }));
  EXPECT_EQ("PLAYING", client.TransportState()) << receiver.process().output();
  // The cast URI is still reported after the restart.
  EXPECT_EQ(media_url + "/long.mp4",
            ElementText(client.Call("AVTransport", "GetMediaInfo").body, "CurrentURI"));
  receiver.process().Signal(SIGTERM);
  EXPECT_EQ(0, receiver.process().WaitForExit());
}

// Binds UDP port 1900 of a family without address reuse, so the receiver
// cannot bind it beside.
int HoldPort1900(int family) {
  // Close-on-exec, or the receiver started after would hold the port too.
  int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // Every failure returns -1; on success the caller owns the descriptor and must close it.
  if (fd < 0) return -1;
  int result;
  if (family == AF_INET) {
    // The zeroed address binds the wildcard address.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(1900);
    result = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    // V6ONLY keeps the IPv6 socket to IPv6 alone, so it does not clash with the IPv4 bind and both
    // families are held.
    int only = 1;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(1900);
    result = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  // The descriptor is closed on a failed bind, so nothing leaks.
  if (result != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST_F(AppSsdpLifecycle, start_is_retried_while_port_1900_is_held) {
  // Both families are held, so neither one is left free for the receiver.
  int held4 = HoldPort1900(AF_INET);
  int held6 = HoldPort1900(AF_INET6);
  ASSERT_GE(held4, 0);
  ASSERT_GE(held6, 0);
  Receiver receiver(scratch_.path(), {});
  // With the port taken, start fails and is retried instead of ending the program.
  ASSERT_TRUE(receiver.process().WaitForOutput("[quorbel] dlna_start failed; retrying\n"))
      << receiver.process().output();
  // While it is retrying, the program has not said it is ready.
  EXPECT_EQ(std::string::npos, receiver.process().output().find("ready: "));
  close(held4);
  close(held6);
  // Freeing both ports lets the next retry succeed, so the same process becomes ready.
  std::string base = receiver.WaitReady();
  ASSERT_FALSE(base.empty()) << receiver.process().output();
  SoapClient client(base);
  EXPECT_TRUE(client.Discover());
  receiver.process().Signal(SIGTERM);
  EXPECT_EQ(0, receiver.process().WaitForExit());
}

// Command lines the program refuses; no network needed.
struct RefusedCase {
  // Filled from __LINE__, so a failing row names its own line in this file.
  int line;
  std::vector<std::string> words;
  // The whole expected output, newline included.
  std::string message;
};

TEST(AppProgramCommandLine, bad_values_exit_2_with_the_message) {
  ScratchDir scratch;
  // The last row shows that a bad value before -h still exits 2.
  const RefusedCase cases[] = {
      {__LINE__, {"--port", "70000"}, "[quorbel] invalid value for --port: \"70000\" (0-65535)\n"},
      {__LINE__, {"--port", "abc"}, "[quorbel] invalid value for --port: \"abc\" (0-65535)\n"},
      {__LINE__, {"--port", "-1"}, "[quorbel] invalid value for --port: \"-1\" (0-65535)\n"},
      {__LINE__, {"--volume", "150"}, "[quorbel] invalid value for --volume: \"150\" (0-100)\n"},
      {__LINE__,
       {"--uuid", "a/b"},
       "[quorbel] invalid value for --uuid: \"a/b\" (1-64 letters, digits or -)\n"},
      {__LINE__, {"--port", "x", "-h"}, "[quorbel] invalid value for --port: \"x\" (0-65535)\n"},
  };
  for (const RefusedCase& c : cases) {
    std::vector<std::string> argv{QUORBEL_PROGRAM_PATH};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    // The program exits on its own, so it needs no network.
    ChildProcess process(argv, scratch.path() + "/out.log");
    EXPECT_EQ(2, process.WaitForExit()) << "line " << c.line;
    // The message is the whole output; nothing else is printed.
    EXPECT_EQ(c.message, process.output()) << "line " << c.line;
  }
}

TEST(AppProgramCommandLine, help_exits_0_before_starting_anything) {
  ScratchDir scratch;
  // -h comes before the bad --port, so the program exits 0 and the later "abc" is never refused.
  // With the last refused row, this shows the words are read left to right and -h ends the
  // reading.
  ChildProcess process({QUORBEL_PROGRAM_PATH, "--port", "8080", "-h", "--port", "abc"},
                       scratch.path() + "/out.log");
  EXPECT_EQ(0, process.WaitForExit());
  std::string text = process.output();
  EXPECT_NE(std::string::npos, text.find("usage: " QUORBEL_PROGRAM_PATH " [options]\n"));
  // No "[quorbel]" line shows that nothing was started before the help was printed.
  EXPECT_EQ(std::string::npos, text.find("[quorbel]"));
}

}  // namespace
}  // namespace quorbel_test
