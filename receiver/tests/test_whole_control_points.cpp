// Real control points against the running quorbel program, from the peer
// namespace over the veth pair: a GSSDP browser, curl and GUPnP with
// GUPnP-AV's LastChange parser, over IPv4 and IPv6, and the npm
// upnp-mediarenderer-client.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "receiver/tests/support/ReceiverProcess.h"
#include "receiver/tests/support/WholeNotifySink.h"
#include "receiver/tests/support/WholeReceiver.h"
#include "runtime/tests/support/Wait.h"
#include "upnp/eventing/FRW_EventingConfig.h"

namespace quorbel_test {
namespace {

const std::string kUdn = std::string("uuid:") + kWholeUuid;

class WholeSsdpControlPoints : public testing::Test {
 protected:
  static void SetUpTestSuite() { media_.Make(); }
  static void TearDownTestSuite() { media_.Remove(); }

  void SetUp() override {
    QUORBEL_REQUIRE_TEST_VETH();
    ASSERT_TRUE(media_.ready()) << "ffmpeg could not make the test media";
    server_ = std::make_unique<MediaServer>(media_.path(), scratch_.path());
    media_url_ = server_->Start();
    ASSERT_FALSE(media_url_.empty());
    receiver_ = std::make_unique<WholeReceiver>(scratch_.path());
    ASSERT_FALSE(receiver_->WaitReady().empty()) << receiver_->log();
  }

  void TearDown() override {
    if (receiver_ && !stopped_) {
      EXPECT_EQ(0, receiver_->Stop()) << receiver_->log();
    }
  }

  static SuiteMedia media_;
  ScratchDir scratch_;
  std::unique_ptr<MediaServer> server_;
  std::string media_url_;
  std::unique_ptr<WholeReceiver> receiver_;
  bool stopped_ = false;
};

SuiteMedia WholeSsdpControlPoints::media_;

TEST_F(WholeSsdpControlPoints, gssdp_sees_the_device_and_its_services_then_their_byebye) {
  const std::string types[] = {
      "upnp:rootdevice",
      "urn:schemas-upnp-org:device:MediaRenderer:1",
      "urn:schemas-upnp-org:service:AVTransport:1",
      "urn:schemas-upnp-org:service:ConnectionManager:1",
      "urn:schemas-upnp-org:service:RenderingControl:1",
  };
  struct Browser {
    int family;
    std::string location;
    std::unique_ptr<ChildProcess> process;
    size_t before_stop = 0;
  };
  Browser browsers[] = {{4, "http://10.77.0.1:" + std::to_string(kWholePort) + "/", nullptr, 0},
                        {6, "http://[", nullptr, 0}};
  for (Browser& browser : browsers) {
    browser.process = std::make_unique<ChildProcess>(
        PeerArguments({"/usr/bin/python3", QUORBEL_RECEIVER_SUPPORT_DIR "/whole_ssdp_discover.py",
                       "--family", std::to_string(browser.family), "--seconds", "30"}),
        scratch_.path() + "/gssdp-" + std::to_string(browser.family) + ".log");
  }
  for (Browser& browser : browsers) {
    SCOPED_TRACE(browser.family);
    // The bare UUID and each type, with the device's location.
    EXPECT_TRUE(browser.process->WaitForOutput("available " + kUdn + " " + browser.location))
        << browser.process->output();
    for (const std::string& type : types) {
      EXPECT_TRUE(browser.process->WaitForOutput("available " + kUdn + "::" + type + " " +
                                                 browser.location))
          << type << "\n"
          << browser.process->output();
    }
  }
  // Only a leave printed after the stop is the stop's byebye: a device may
  // also leave and come back while it starts.
  for (Browser& browser : browsers) browser.before_stop = browser.process->output().size();
  EXPECT_EQ(0, receiver_->Stop()) << receiver_->log();
  stopped_ = true;
  for (Browser& browser : browsers) {
    SCOPED_TRACE(browser.family);
    const auto left = [&](const std::string& usn) {
      const std::string line = "unavailable " + usn + "\n";
      return WaitUntil(
          [&] {
            return browser.process->output().find(line, browser.before_stop) != std::string::npos;
          },
          std::chrono::seconds(15));
    };
    EXPECT_TRUE(left(kUdn + "::upnp:rootdevice")) << browser.process->output();
    for (const std::string& type : types) {
      EXPECT_TRUE(left(kUdn + "::" + type)) << type;
    }
    browser.process->Signal(SIGTERM);
    EXPECT_EQ(0, browser.process->WaitForExit());
  }
}

// The status and body of a GET by curl from the peer namespace.
struct Fetched {
  int status = 0;
  std::string body;
};

Fetched CurlFromPeer(const std::string& url, const std::string& scratch) {
  std::string file = scratch + "/curl-body";
  std::remove(file.c_str());
  std::string code =
      RunCommand(PeerShell("curl -g -s -m 5 -o '" + file + "' -w '%{http_code}' '" + url + "'"));
  return Fetched{std::atoi(code.c_str()), ReadWholeFile(file)};
}

TEST_F(WholeSsdpControlPoints, curl_reads_description_and_scpds_and_gets_404_for_other_paths) {
  std::string link_local = LinkLocalOf("qv0");
  ASSERT_FALSE(link_local.empty());
  const std::string bases[] = {
      "http://10.77.0.1:" + std::to_string(kWholePort),
      "http://[" + link_local + "%25qv1]:" + std::to_string(kWholePort),
  };
  for (const std::string& base : bases) {
    SCOPED_TRACE(base);
    Fetched description = CurlFromPeer(base + "/", scratch_.path());
    ASSERT_EQ(200, description.status);
    EXPECT_NE(std::string::npos, description.body.find("<UDN>" + kUdn + "</UDN>"));
    int scpds = 0;
    for (size_t at = description.body.find("<SCPDURL>"); at != std::string::npos;
         at = description.body.find("<SCPDURL>", at + 1)) {
      std::string path = ElementText(description.body.substr(at), "SCPDURL");
      if (!path.empty() && path[0] != '/') path = "/" + path;
      Fetched scpd = CurlFromPeer(base + path, scratch_.path());
      EXPECT_EQ(200, scpd.status) << path;
      EXPECT_NE(std::string::npos, scpd.body.find("<actionList>")) << path;
      ++scpds;
    }
    EXPECT_EQ(3, scpds);
    EXPECT_EQ(404, CurlFromPeer(base + "/no/such/path.xml", scratch_.path()).status);
  }
}

TEST_F(WholeSsdpControlPoints, gupnp_sees_each_change_in_answers_and_parsed_last_change) {
  for (int family : {4, 6}) {
    SCOPED_TRACE(family);
    std::string output = RunCommand(PeerShell(
        "/usr/bin/python3 " QUORBEL_RECEIVER_SUPPORT_DIR "/whole_gupnp_control_point.py --family " +
        std::to_string(family) + " --udn " + kUdn + " --media " + media_url_ +
        "/long.mp4 2>&1; echo exit=$?"));
    EXPECT_NE(std::string::npos, output.find("\ndone: ")) << output << receiver_->log();
    EXPECT_NE(std::string::npos, output.find("exit=0")) << output;
  }
}

TEST_F(WholeSsdpControlPoints, node_client_plays_pauses_and_stops_and_holds_back_no_one) {
  const std::string client_dir = std::string(QUORBEL_TESTDATA_DIR) + "/../receiver/tests/node";
  // The test command installs both: missing, they are a fault of the set-up.
  ASSERT_EQ(0, access("/usr/bin/node", X_OK)) << "needs /usr/bin/node (nodejs)";
  ASSERT_EQ(0, access((client_dir + "/node_modules/upnp-mediarenderer-client").c_str(), R_OK))
      << "the client is not installed (scripts/install-deps test runs npm ci in " << client_dir
      << ")";
  // An answering subscriber beside the node client, which answers none.
  std::string base = "http://10.77.0.1:" + std::to_string(kWholePort);
  std::string description = RunCommand(PeerShell("curl -s -m 5 " + base + "/"));
  size_t at = description.find("service:AVTransport:1<");
  ASSERT_NE(std::string::npos, at) << description;
  std::string events = ElementText(description.substr(at), "eventSubURL");
  NotifySink sink(39386);
  std::string code =
      RunCommand(PeerShell("curl -s -o /dev/null -m 5 -w '%{http_code}' -X SUBSCRIBE -H "
                           "'CALLBACK: <http://10.77.0.2:39386/>' -H 'NT: upnp:event' -H "
                           "'TIMEOUT: Second-300' " +
                           base + events));
  ASSERT_EQ(200, std::atoi(code.c_str()));
  ASSERT_TRUE(WaitUntil([&] { return !sink.Bodies().empty(); }));

  // The node client waits after its own PLAYING event until the test lets
  // it go on, so no later action of it puts an event behind its unanswered
  // NOTIFYs meanwhile.
  const std::string release = scratch_.path() + "/release";
  ChildProcess node(
      PeerArguments({"/usr/bin/node", client_dir + "/whole_client.js", "--udn", kUdn, "--media",
                     media_url_ + "/long.mp4", "--timeout", "60", "--hold", release}),
      scratch_.path() + "/node.log");
  ASSERT_TRUE(node.WaitForOutput("step: loaded", std::chrono::seconds(30))) << node.output();
  // libmpv fetches and starts the media in its own time.
  ASSERT_TRUE(receiver_->process().WaitForOutput("DMR state -> PLAYING")) << receiver_->log();
  // The PLAYING event reaches the answering subscriber though the node
  // client's deliveries go unanswered. Held behind them, it would come only
  // once the node client's PLAYING NOTIFY was given up: with no action of
  // the node client to queue an event behind it, at its deadline, long
  // after this wait ends.
  EXPECT_TRUE(WaitUntil(
      [&] {
        for (const std::string& body : sink.Bodies()) {
          if (body.find("TransportState val=&quot;PLAYING&quot;") != std::string::npos ||
              body.find("TransportState val=\"PLAYING\"") != std::string::npos) {
            return true;
          }
        }
        return false;
      },
      std::chrono::milliseconds(FRW_EventingConfig().deliveryDeadlineMs / 2)))
      << receiver_->log();
  std::ofstream(release).close();
  EXPECT_EQ(0, node.WaitForExit(std::chrono::seconds(60))) << node.output();
  // Its own events reached it too, each after the action that caused it.
  std::string output = node.output();
  size_t from = 0;
  for (const char* step :
       {"step: initial event NO_MEDIA_PRESENT", "step: loaded", "step: event playing",
        "step: released", "step: position ", "step: Pause", "step: event paused", "step: Stop",
        "step: event stopped"}) {
    const size_t found = output.find(step, from);
    EXPECT_NE(std::string::npos, found) << step << "\n" << output;
    if (found != std::string::npos) from = found;
  }
}

}  // namespace
}  // namespace quorbel_test
