// The running quorbel program while its network changes under a playing
// clip: the renderer's interface gains an address and loses its old one.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "receiver/tests/support/ReceiverProcess.h"
#include "receiver/tests/support/WholeGroupListener.h"
#include "receiver/tests/support/WholeReceiver.h"
#include "runtime/tests/support/Wait.h"

namespace quorbel_test {
namespace {

// A unicast M-SEARCH from the peer to the address; whether an answer naming
// the renderer and a location at that address came.
bool AnswersSearchAt(const std::string& address) {
  bool answered = false;
  std::thread peer([&] {
    int ns = open(TestPeerNamespace().c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) return;
    close(ns);
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(1900);
    inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    const std::string search =
        "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
        "MX: 1\r\nST: upnp:rootdevice\r\n\r\n";
    (void)sendto(fd, search.data(), search.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd ready{fd, POLLIN, 0};
    char buffer[2048];
    while (!answered && poll(&ready, 1, 2000) == 1) {
      ssize_t got = recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      std::string text(buffer, static_cast<size_t>(got));
      answered = text.find(kWholeUuid) != std::string::npos &&
                 text.find("http://" + address + ":" + std::to_string(kWholePort) + "/") !=
                     std::string::npos;
    }
    close(fd);
  });
  peer.join();
  return answered;
}

class WholeSsdpNetworkChange : public testing::Test {
 protected:
  void SetUp() override { QUORBEL_REQUIRE_TEST_VETH(); }
  void TearDown() override {
    // The namespace outlives this test: put its old address back.
    if (moved_) {
      std::system("ip addr add 10.77.0.1/24 dev qv0 2>/dev/null");
      std::system("ip addr del 10.77.0.20/24 dev qv0 2>/dev/null");
      std::system("sysctl -qw net.ipv4.conf.qv0.promote_secondaries=0");
    }
  }
  ScratchDir scratch_;
  bool moved_ = false;
};

TEST_F(WholeSsdpNetworkChange, a_moved_address_is_announced_and_playback_goes_on) {
  ScratchDir media;
  ASSERT_TRUE(MakeTestMedia(media.path(), 2));
  MediaServer server(media.path(), scratch_.path());
  std::string media_url = server.Start();
  ASSERT_FALSE(media_url.empty());
  WholeReceiver receiver(scratch_.path());
  std::string base = receiver.WaitReady();
  ASSERT_FALSE(base.empty()) << receiver.log();
  SoapClient client(base);
  ASSERT_TRUE(client.Discover());
  ASSERT_EQ(200, client.Cast(media_url + "/long.mp4"));
  ASSERT_TRUE(client.WaitForState("PLAYING")) << receiver.log();
  GroupListener listener;
  ASSERT_TRUE(listener.joined());

  moved_ = true;
  // Without promotion, deleting the first address of a subnet deletes the
  // others of it too.
  ASSERT_EQ(0, std::system("sysctl -qw net.ipv4.conf.qv0.promote_secondaries=1"));
  ASSERT_EQ(0, std::system("ip addr add 10.77.0.20/24 dev qv0"));
  const std::string new_location = "http://10.77.0.20:" + std::to_string(kWholePort) + "/";
  // The monitor looks every 2 s and restarts 1 s after a change: the
  // device says byebye and alive again (still at its first address). The
  // limits only bound a failing run.
  ASSERT_TRUE(
      WaitUntil([&] { return listener.Heard(0, {"ssdp:byebye"}); }, std::chrono::seconds(30)));
  ASSERT_TRUE(
      WaitUntil([&] { return listener.Heard(0, {"ssdp:alive"}); }, std::chrono::seconds(30)));
  // That restart's alives may still be going out: every byebye from here
  // on is the removal's restart, which ends them first.
  size_t before_removal = listener.Count();
  ASSERT_EQ(0, std::system("ip addr del 10.77.0.1/24 dev qv0"));
  size_t removal_byebye = std::string::npos;
  ASSERT_TRUE(WaitUntil(
      [&] {
        removal_byebye = listener.Find(before_removal, {"ssdp:byebye"});
        return removal_byebye != std::string::npos;
      },
      std::chrono::seconds(30)));
  EXPECT_TRUE(WaitUntil(
      [&] {
        return listener.Heard(removal_byebye, {"ssdp:alive", new_location});
      },
      std::chrono::seconds(30)));
  EXPECT_FALSE(listener.Heard(removal_byebye, {"ssdp:alive", "http://10.77.0.1:"}))
      << listener.All();
  // A search may go unanswered like any datagram: asked again until it is.
  EXPECT_TRUE(WaitUntil([&] { return AnswersSearchAt("10.77.0.20"); }, std::chrono::seconds(30)));

  // Playback goes on, seen through the new address.
  SoapClient moved("http://10.77.0.20:" + std::to_string(kWholePort));
  ASSERT_TRUE(moved.Discover());
  EXPECT_EQ("PLAYING", moved.TransportState()) << receiver.log();
  std::string first = moved.RelTime();
  EXPECT_TRUE(WaitUntil(
      [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return moved.RelTime() > first;
      },
      std::chrono::seconds(5)))
      << first;
  EXPECT_EQ(0, receiver.Stop()) << receiver.log();
}

}  // namespace
}  // namespace quorbel_test
