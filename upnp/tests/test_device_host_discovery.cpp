// Discovery across the veth: control points in the peer namespace send
// captured and crafted datagrams to the device's SSDP sockets and listen
// to what comes back, answers and announcements alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/tests/support/TestNetwork.h"
#include "runtime/tests/support/Wait.h"
#include "upnp/core/FRW_DeviceHost.h"
#include "upnp/core/FRW_NetworkHelper.h"
#include "upnp/core/FRW_SsdpListenTaskGroup.h"
#include "upnp/ssdp/FRW_SsdpConstants.h"
#include "upnp/ssdp/FRW_SsdpInterfaceIterators.h"
#include "upnp/tests/support/ProcessCounts.h"
#include "upnp/tests/support/SsdpNetwork.h"
#include "upnp/tests/support/TestDevice.h"
#include "upnp/tests/support/WireFiles.h"

namespace {

using quorbel_test::CountLiveThreads;
using quorbel_test::Datagram;
using quorbel_test::HeaderNamesOf;
using quorbel_test::HeaderOf;
using quorbel_test::HostCommand;
using quorbel_test::InPeer;
using quorbel_test::kTestAvTransportType;
using quorbel_test::kTestDeviceType;
using quorbel_test::kTestDeviceUuid;
using quorbel_test::kTestRenderingControlType;
using quorbel_test::ListenerRegistration;
using quorbel_test::LiveThreadSampler;
using quorbel_test::PeerCommand;
using quorbel_test::PeerSocket;
using quorbel_test::ReadWireFile;
using quorbel_test::RecordingListener;
using quorbel_test::SsdpListeners;
using quorbel_test::TestDevice;
using quorbel_test::WaitUntil;

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string kUdn = std::string("uuid:") + kTestDeviceUuid;
const std::string kRoot = "upnp:rootdevice";
const std::vector<std::string> kAllTargets = {kRoot, kUdn, kTestDeviceType, kTestAvTransportType,
                                              kTestRenderingControlType};

std::string Group(bool ipv6) { return ipv6 ? "ff02::c" : "239.255.255.250"; }

std::unique_ptr<PeerSocket> OpenPeer(bool ipv6, const std::string& address = "",
                                     uint16_t port = 0) {
  std::unique_ptr<PeerSocket> socket;
  InPeer([&] { socket = PeerSocket::Open(ipv6, address, port); });
  EXPECT_NE(nullptr, socket);
  return socket;
}

// Network changes for one test, undone when it ends.
class NetworkChanges {
 public:
  ~NetworkChanges() {
    for (auto undo = m_undo.rbegin(); undo != m_undo.rend(); ++undo) (*undo)();
  }
  bool Host(const std::string& command, const std::string& undo) {
    if (!HostCommand(command)) return false;
    m_undo.push_back([undo] { (void)HostCommand(undo); });
    return true;
  }
  bool Peer(const std::string& command, const std::string& undo) {
    if (!PeerCommand(command)) return false;
    m_undo.push_back([undo] { (void)PeerCommand(undo); });
    return true;
  }
  // One more address of the peer's veth ("10.77.0.3/24"). The host may
  // still be resolving it for an earlier test that sent there while no
  // one had it (answers to a made-up requester do). Once that resolution
  // has sent its last probe it fails within a second, dropping whatever
  // was sent to the address meanwhile: a search from the new address
  // would get no answer. Without the host's neighbour entry the first
  // datagram to the address asks anew.
  bool PeerAddress(const std::string& address) {
    const std::string device = std::string(" dev ") + quorbel_test::kPeerInterface;
    if (!Peer("ip addr add " + address + device, "ip addr del " + address + device)) return false;
    const std::string host = address.substr(0, address.find('/'));
    return HostCommand("ip neigh flush to " + host + " dev " + quorbel_test::TestVethName());
  }

 private:
  std::vector<std::function<void()>> m_undo;
};

// Answers to one socket: the first within the time, the rest until none
// has come for a moment.
// The answers a search should get: the expected number, each waited for
// as long as a stalled sender may need, then whatever else comes before
// quietMs of silence, so that an extra answer is seen too.
std::vector<Datagram> AnswersOf(PeerSocket& socket, size_t expected, int quietMs = 200) {
  std::vector<Datagram> answers;
  Datagram datagram;
  while (answers.size() < expected && socket.Receive(datagram, 10000)) {
    answers.push_back(datagram);
  }
  if (answers.size() < expected) return answers;
  for (const Datagram& more : socket.ReceiveUntilQuiet(quietMs)) answers.push_back(more);
  return answers;
}

std::vector<std::string> TargetsOf(const std::vector<Datagram>& answers) {
  std::vector<std::string> targets;
  for (const Datagram& answer : answers) targets.push_back(HeaderOf(answer.bytes, "ST"));
  return targets;
}

std::string WithoutLastLine(const std::string& datagram) {
  return datagram.substr(0, datagram.size() - 2);
}

std::string SearchFor(const std::string& target, int mx, const std::string& extra = "") {
  return "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: " +
         std::to_string(mx) + "\r\n" + extra + "ST: " + target + "\r\n\r\n";
}

// ---- Searches ----

// The controller's SSDP sockets with their listen tasks, and the test
// device started with them. Answers go out at once (no random delay).
class SsdpSearch : public testing::Test {
 protected:
  void SetUp() override {
    QUORBEL_REQUIRE_TEST_VETH();
    m_listeners.reset(new SsdpListeners());
    ASSERT_TRUE(m_listeners->BothListening());
    m_device.reset(new TestDevice());
    m_device->SetBootId(1700000000);
    FRW_DeviceHostTimings timings;
    timings.maxSearchDelaySeconds = 1;
    m_device->SetTimings(timings);
  }
  void TearDown() override {
    if (m_device != nullptr && m_device->IsStarted()) {
      m_device->ReleaseAnswers();
      EXPECT_EQ(TMV_SUCCESS, m_device->Stop(m_listeners->Group()));
    }
    m_listeners.reset();
  }
  void Start() { ASSERT_EQ(TMV_SUCCESS, m_device->Start(m_listeners->Group())); }
  std::string Location(const std::string& host) const {
    return "http://" + host + ":" + std::to_string(m_device->GetPort()) + "/";
  }

  std::unique_ptr<SsdpListeners> m_listeners;
  std::unique_ptr<TestDevice> m_device;
};

// The cases that add addresses or routes to the test network.
using SsdpSearchNetworkChange = SsdpSearch;

// Every search at once, each from a control point of its own, spread over
// two IPv4 addresses of the peer: one address has at most its share of
// answers waiting.
TEST_F(SsdpSearchNetworkChange, each_captured_search_is_answered_as_its_target_asks) {
  const std::string linkLocal = quorbel_test::HostLinkLocal();
  ASSERT_FALSE(linkLocal.empty());
  NetworkChanges changes;
  ASSERT_TRUE(changes.PeerAddress("10.77.0.3/24"));
  Start();
  const char* const second = "10.77.0.3";
  struct Row {
    int line;
    const char* file;
    bool ipv6;
    const char* from;  // the peer's own address when empty
    std::vector<std::string> targets;
  } rows[] = {
      {__LINE__, "gssdp-msearch-all-v4.txt", false, "", kAllTargets},
      {__LINE__, "gupnp-msearch-mediarenderer1-v4.txt", false, "", {kTestDeviceType}},
      {__LINE__, "node-ssdp-msearch-all-v4.txt", false, "", kAllTargets},
      {__LINE__, "node-ssdp-msearch-mediarenderer1-v4.txt", false, "", {kTestDeviceType}},
      {__LINE__, "node-ssdp-msearch-rootdevice-v4.txt", false, "", {kRoot}},
      {__LINE__, "rawpy-msearch-all-v4.txt", false, second, kAllTargets},
      {__LINE__, "rawpy-msearch-avtransport1-v4.txt", false, second, {kTestAvTransportType}},
      {__LINE__, "rawpy-msearch-mediarenderer1-v4.txt", false, second, {kTestDeviceType}},
      {__LINE__, "rawpy-msearch-rootdevice-v4.txt", false, second, {kRoot}},
      {__LINE__, "rawpy-msearch-unknown-st-v4.txt", false, "", {}},
      {__LINE__, "rawpy-msearch-all-v6-ff02.txt", true, "", kAllTargets},
      {__LINE__, "rawpy-msearch-mediarenderer1-v6-ff02.txt", true, "", {kTestDeviceType}},
      {__LINE__, "rawpy-msearch-uuid-v6-ff02.txt", true, "", {kUdn}},
  };
  std::vector<std::unique_ptr<PeerSocket>> peers;
  for (const Row& row : rows) {
    peers.push_back(OpenPeer(row.ipv6, row.from));
    ASSERT_NE(nullptr, peers.back());
    const std::string search = ReadWireFile("ssdp", row.file);
    ASSERT_FALSE(search.empty()) << row.file;
    ASSERT_TRUE(peers.back()->SendTo(search, Group(row.ipv6))) << row.file;
  }
  for (size_t i = 0; i < peers.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(testing::Message() << "row at line " << row.line << ": " << row.file);
    const std::vector<Datagram> answers =
        AnswersOf(*peers[i], row.targets.size(), row.targets.empty() ? 500 : 200);
    EXPECT_EQ(row.targets, TargetsOf(answers));
    for (const Datagram& answer : answers) {
      EXPECT_EQ(row.ipv6 ? linkLocal : quorbel_test::kHostIpv4, answer.from);
      // The IPv6 Location is the link's unique local address (the test
      // network gives qv0 fd77::1), never a zoned link-local one.
      EXPECT_EQ(Location(row.ipv6 ? "[fd77::1]" : quorbel_test::kHostIpv4),
                HeaderOf(answer.bytes, "Location"));
      const std::string st = HeaderOf(answer.bytes, "ST");
      EXPECT_EQ(st == kUdn ? kUdn : kUdn + "::" + st, HeaderOf(answer.bytes, "USN"));
    }
  }
}

// A control point that searched a moment ago and then searches from eight
// sockets at once gets all eight answered: its answer's place counts in
// its address's share until the answer's thread has been joined, and the
// burst's first search waits for that thread, which may still be ending.
TEST_F(SsdpSearch, a_burst_of_a_whole_share_right_after_an_answer_is_answered_whole) {
  Start();
  const std::string search = SearchFor(kTestDeviceType, 5);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    std::unique_ptr<PeerSocket> first = OpenPeer(false);
    ASSERT_TRUE(first->SendTo(search, Group(false)));
    ASSERT_EQ(1u, AnswersOf(*first, 1, 0).size());
    ASSERT_TRUE(WaitUntil([&] { return m_device->GetPendingSearchCount() == 0; }));
    // Held until every one has been taken, so all eight wait at once.
    m_device->HoldAnswers();
    std::vector<std::unique_ptr<PeerSocket>> burst;
    for (int i = 0; i < FRW_SSDP_MAX_PENDING_ANSWERS_PER_PEER; ++i) {
      burst.push_back(OpenPeer(false));
      ASSERT_NE(nullptr, burst.back());
      ASSERT_TRUE(burst.back()->SendTo(search, Group(false)));
    }
    EXPECT_TRUE(WaitUntil([&] {
      return m_device->GetPendingSearchCount() == FRW_SSDP_MAX_PENDING_ANSWERS_PER_PEER;
    })) << m_device->GetPendingSearchCount()
        << " taken";
    m_device->ReleaseAnswers();
    int answered = 0;
    for (auto& peer : burst) answered += AnswersOf(*peer, 1, 0).size() == 1 ? 1 : 0;
    EXPECT_EQ(FRW_SSDP_MAX_PENDING_ANSWERS_PER_PEER, answered);
    ASSERT_TRUE(WaitUntil([&] { return m_device->GetPendingSearchCount() == 0; }));
  }
}

// A control point that searches while the device starts (a phone app
// opening, a hub's periodic search) must not see it appear, leave at the
// start-up byebye and come back. The searcher listens on the group's port
// with one socket, so its answers and the device's group NOTIFYs queue in
// the order they arrived.
TEST_F(SsdpSearch, no_search_is_answered_before_the_start_up_byebye) {
  for (const bool ipv6 : {false, true}) {
    SCOPED_TRACE(ipv6 ? "IPv6" : "IPv4");
    std::unique_ptr<PeerSocket> searcher = OpenPeer(ipv6, ipv6 ? "::" : "0.0.0.0", 1900);
    ASSERT_NE(nullptr, searcher);
    ASSERT_TRUE(searcher->JoinGroup(Group(ipv6)));
    const std::string search = SearchFor(kRoot, 1);
    for (int round = 0; round < 10; ++round) {
      SCOPED_TRACE(round);
      (void)searcher->ReceiveUntilQuiet(0);
      std::atomic<bool> searching{true};
      std::atomic<int> sent{0};
      // Every 2 ms from before the start until the device has answered.
      std::thread sender([&] {
        while (searching.load()) {
          if (searcher->SendTo(search, Group(ipv6))) ++sent;
          std::this_thread::sleep_for(milliseconds(2));
        }
      });
      ASSERT_TRUE(WaitUntil([&] { return sent.load() > 0; }));
      Start();
      // What the device sent first, its own group datagrams and the
      // searcher's searches echoed by the group aside.
      std::string first;
      bool answered = false;
      const Clock::time_point limit = Clock::now() + std::chrono::seconds(10);
      while (!answered && Clock::now() < limit) {
        Datagram datagram;
        if (!searcher->Receive(datagram, 100)) continue;
        const std::string& bytes = datagram.bytes;
        std::string kind;
        if (bytes.compare(0, 15, "HTTP/1.1 200 OK") == 0) {
          kind = "answer";
          answered = true;
        } else if (bytes.compare(0, 6, "NOTIFY") == 0) {
          kind = HeaderOf(bytes, "NTS");
        }
        if (first.empty()) first = kind;
      }
      searching = false;
      sender.join();
      EXPECT_TRUE(answered);
      EXPECT_EQ("ssdp:byebye", first);
      m_device->ReleaseAnswers();
      ASSERT_EQ(TMV_SUCCESS, m_device->Stop(m_listeners->Group()));
    }
  }
}

TEST_F(SsdpSearch, an_answer_carries_its_headers_in_order_and_the_description_config_id) {
  Start();
  TMV_String description;
  ASSERT_EQ(TMV_SUCCESS, m_device->GetDescription(description));
  std::smatch configId;
  const std::string text = description.GetChars();
  ASSERT_TRUE(std::regex_search(text, configId, std::regex("configId=\"(\\d+)\"")));

  std::unique_ptr<PeerSocket> peer = OpenPeer(false);
  ASSERT_TRUE(peer->SendTo(ReadWireFile("ssdp", "rawpy-msearch-rootdevice-v4.txt"), Group(false)));
  const std::vector<Datagram> answers = AnswersOf(*peer, 1);
  ASSERT_EQ(1u, answers.size());
  const std::string& answer = answers[0].bytes;
  EXPECT_EQ(0u, answer.find("HTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_EQ((std::vector<std::string>{"Location", "Cache-Control", "Server", "EXT",
                                      "BOOTID.UPNP.ORG", "CONFIGID.UPNP.ORG", "USN", "ST", "Date"}),
            HeaderNamesOf(answer));
  EXPECT_NE(std::string::npos, answer.find("\r\nEXT: \r\n"));
  EXPECT_EQ("max-age=1800", HeaderOf(answer, "Cache-Control"));
  EXPECT_EQ("1700000000", HeaderOf(answer, "BOOTID.UPNP.ORG"));
  EXPECT_EQ(configId[1].str(), HeaderOf(answer, "CONFIGID.UPNP.ORG"));
  EXPECT_EQ(std::to_string(m_device->GetConfigId()), configId[1].str());
}

TEST_F(SsdpSearch, announcements_are_never_answered_the_devices_own_included) {
  RecordingListener recorder;
  ListenerRegistration registration(m_listeners->Group(), recorder);
  Start();
  const char* files[] = {
      "gmediarender-notify-alive-rootdevice-v4.txt",
      "gmediarender-notify-byebye-uuid-v4.txt",
      "rygel-notify-alive-mediarenderer2-v4.txt",
      "rygel-notify-byebye-rootdevice-v4.txt",
      "rygel-notify-alive-mediarenderer2-v6-ff02.txt",
      "rygel-notify-byebye-mediarenderer2-v6-ff02.txt",
  };
  std::unique_ptr<PeerSocket> ipv4 = OpenPeer(false);
  std::unique_ptr<PeerSocket> ipv6 = OpenPeer(true);
  for (const char* file : files) {
    const bool v6 = std::string(file).find("-v6-") != std::string::npos;
    ASSERT_TRUE((v6 ? ipv6 : ipv4)->SendTo(ReadWireFile("ssdp", file), Group(v6))) << file;
  }
  // All of them arrived, and the device's own announcements came back by
  // the group too.
  const std::string linkLocal = quorbel_test::HostLinkLocal();
  ASSERT_TRUE(WaitUntil([&] {
    int foreign = 0;
    bool own = false;
    for (const auto& packet : recorder.Packets()) {
      if (packet.method != "NOTIFY") continue;
      if (packet.sender == quorbel_test::kHostIpv4 || packet.sender == linkLocal) {
        own = true;
      } else {
        ++foreign;
      }
    }
    return own && foreign == 6;
  }));
  Datagram answer;
  EXPECT_FALSE(ipv4->Receive(answer, 300));
  EXPECT_FALSE(ipv6->Receive(answer, 0));
  EXPECT_EQ(0, m_device->AnswerPasses());
  EXPECT_EQ(0, m_device->GetPendingSearchCount());
}

TEST_F(SsdpSearch, datagram_boundaries_hold_between_senders) {
  Start();
  std::unique_ptr<PeerSocket> first = OpenPeer(false);
  std::unique_ptr<PeerSocket> second = OpenPeer(false);

  // A search without its empty line, then another sender's lines that
  // would change its target and take its answers if they joined it.
  ASSERT_TRUE(first->SendTo(WithoutLastLine(SearchFor(kRoot, 1)), Group(false)));
  ASSERT_TRUE(second->SendTo("ST: ssdp:all\r\nMX: 1\r\n\r\n", Group(false)));
  EXPECT_EQ(std::vector<std::string>{kRoot}, TargetsOf(AnswersOf(*first, 1)));
  EXPECT_TRUE(AnswersOf(*second, 0, 300).empty());

  // A length that would swallow the next sender's search as its body.
  ASSERT_TRUE(first->SendTo(SearchFor(kUdn, 1, "Content-Length: 100000\r\n"), Group(false)));
  ASSERT_TRUE(second->SendTo(SearchFor(kTestDeviceType, 1), Group(false)));
  EXPECT_EQ(std::vector<std::string>{kUdn}, TargetsOf(AnswersOf(*first, 1)));
  EXPECT_EQ(std::vector<std::string>{kTestDeviceType}, TargetsOf(AnswersOf(*second, 1)));

  // An empty datagram and one of 2500 bytes, whose first 2000 lack the
  // target, are dropped; the next search is answered.
  ASSERT_TRUE(first->SendTo("", Group(false)));
  ASSERT_TRUE(first->SendTo(SearchFor("ssdp:all", 1, "X-Pad: " + std::string(2500, 'p') + "\r\n"),
                            Group(false)));
  ASSERT_TRUE(first->SendTo(SearchFor(kTestAvTransportType, 1), Group(false)));
  EXPECT_EQ(std::vector<std::string>{kTestAvTransportType}, TargetsOf(AnswersOf(*first, 1)));
}

TEST_F(SsdpSearchNetworkChange, only_senders_on_a_link_of_the_device_are_answered) {
  RecordingListener recorder;
  ListenerRegistration registration(m_listeners->Group(), recorder);
  Start();
  struct Row {
    int line;
    std::vector<std::string> host;  // command, undo
    std::vector<std::string> peer;  // command, undo
    const char* source;
    const char* location;  // null: no answer
  } rows[] = {
      {__LINE__, {}, {}, "10.77.0.2", "10.77.0.1"},
      // Routed by the veth, but no subnet of it: a forged sender on
      // another network would aim the answers at a third party.
      {__LINE__,
       {"ip route add 192.0.2.0/24 dev qv0", "ip route del 192.0.2.0/24 dev qv0"},
       {"ip addr add 192.0.2.1/32 dev qv1", "ip addr del 192.0.2.1/32 dev qv1"},
       "192.0.2.1",
       nullptr},
      // A second subnet on the veth is answered from its own address.
      {__LINE__,
       {"ip addr add 10.77.5.1/24 dev qv0", "ip addr del 10.77.5.1/24 dev qv0"},
       {"ip addr add 10.77.5.2/24 dev qv1", "ip addr del 10.77.5.2/24 dev qv1"},
       "10.77.5.2",
       "10.77.5.1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "row at line " << row.line << ": " << row.source);
    NetworkChanges changes;
    if (!row.host.empty()) {
      ASSERT_TRUE(changes.Host(row.host[0], row.host[1]));
    }
    if (!row.peer.empty()) {
      ASSERT_TRUE(changes.Peer(row.peer[0], row.peer[1]));
    }
    std::unique_ptr<PeerSocket> peer = OpenPeer(false, row.source);
    ASSERT_NE(nullptr, peer);
    ASSERT_TRUE(peer->SendTo(SearchFor(kRoot, 1), Group(false)));
    ASSERT_TRUE(WaitUntil([&] { return recorder.SawPort(peer->Port()); }));
    const std::vector<Datagram> answers =
        AnswersOf(*peer, row.location != nullptr ? 1 : 0, row.location != nullptr ? 200 : 500);
    if (row.location == nullptr) {
      EXPECT_TRUE(answers.empty());
      continue;
    }
    ASSERT_EQ(1u, answers.size());
    EXPECT_EQ(row.location, answers[0].from);
    EXPECT_EQ(Location(row.location), HeaderOf(answers[0].bytes, "Location"));
  }
}

TEST_F(SsdpSearchNetworkChange, ipv6_location_is_the_link_local_address_without_a_unique_one) {
  NetworkChanges changes;
  ASSERT_TRUE(
      changes.Host("ip -6 addr del fd77::1/64 dev qv0", "ip -6 addr add fd77::1/64 dev qv0 nodad"));
  const std::string linkLocal = quorbel_test::HostLinkLocal();
  ASSERT_FALSE(linkLocal.empty());
  Start();
  std::unique_ptr<PeerSocket> peer = OpenPeer(true);
  ASSERT_TRUE(
      peer->SendTo(ReadWireFile("ssdp", "rawpy-msearch-mediarenderer1-v6-ff02.txt"), Group(true)));
  const std::vector<Datagram> answers = AnswersOf(*peer, 1);
  ASSERT_EQ(1u, answers.size());
  // Without a zone: the peer's link has a name of its own.
  EXPECT_EQ(Location("[" + linkLocal + "]"), HeaderOf(answers[0].bytes, "Location"));
}

TEST_F(SsdpSearch, a_flood_holds_at_most_the_answer_limit_and_stop_sends_only_its_byebye) {
  FRW_DeviceHostTimings timings;
  m_device->SetTimings(timings);  // answers wait up to 4 s, as in service
  std::unique_ptr<PeerSocket> groupIpv4 = OpenPeer(false, "0.0.0.0", 1900);
  std::unique_ptr<PeerSocket> groupIpv6 = OpenPeer(true, "::", 1900);
  ASSERT_TRUE(groupIpv4->JoinGroup("239.255.255.250"));
  ASSERT_TRUE(groupIpv6->JoinGroup("ff02::c"));
  Start();
  // The start's announcements are over before the flood.
  int alive = 0;
  ASSERT_TRUE(WaitUntil([&] {
    Datagram datagram;
    while (groupIpv4->Receive(datagram, 0) || groupIpv6->Receive(datagram, 0)) {
      if (HeaderOf(datagram.bytes, "NTS") == "ssdp:alive") ++alive;
    }
    return alive == 10;
  }));
  // 500 searches within a second: 125 control points, 4 targets each, on
  // the peer's three addresses (IPv4, unique local and link-local IPv6).
  // Each address holds at most its share of the places, so three hold
  // most of them.
  struct Source {
    bool ipv6;
    const char* address;
  };
  const Source sources[] = {{false, ""}, {true, "fd77::2"}, {true, ""}};
  const int sourceCount = static_cast<int>(std::size(sources));
  const int mostHeld =
      std::min(sourceCount * FRW_SSDP_MAX_PENDING_ANSWERS_PER_PEER, FRW_SSDP_MAX_PENDING_ANSWERS);
  std::vector<std::unique_ptr<PeerSocket>> peers;
  for (int i = 0; i < 125; ++i) {
    peers.push_back(OpenPeer(sources[i % sourceCount].ipv6, sources[i % sourceCount].address));
    ASSERT_NE(nullptr, peers.back());
  }
  const int baseline = CountLiveThreads();

  std::atomic<bool> flooding{true};
  std::atomic<int> maxPending{0};
  std::atomic<int> maxThreads{0};
  std::thread sampler([&] {
    while (flooding.load()) {
      maxPending = std::max(maxPending.load(), m_device->GetPendingSearchCount());
      maxThreads = std::max(maxThreads.load(), CountLiveThreads());
      std::this_thread::sleep_for(milliseconds(2));
    }
  });
  const std::string targets[] = {"ssdp:all", kRoot, kUdn, kTestDeviceType};
  for (int burst = 0; burst < 10; ++burst) {
    for (int i = burst * 50; i < (burst + 1) * 50; ++i) {
      ASSERT_TRUE(peers[i / 4]->SendTo(SearchFor(targets[i % 4], 5),
                                       Group(sources[(i / 4) % sourceCount].ipv6)));
    }
    std::this_thread::sleep_for(milliseconds(100));
  }
  flooding = false;
  sampler.join();
  // Sampled: the limits themselves are pinned where answers are held.
  EXPECT_LE(maxPending.load(), mostHeld);
  EXPECT_GT(maxPending.load(), 0);
  // The sampler is one more thread. An answer's place, in its address's
  // share too, frees only once its thread has been joined, and a joined
  // thread has begun its exit: the threads that have not are within the
  // shares, whether their answers wait, are being sent or are done.
  EXPECT_LE(maxThreads.load(), baseline + 1 + mostHeld);

  groupIpv4->ReceiveUntilQuiet(100);
  groupIpv6->ReceiveUntilQuiet(0);
  ASSERT_EQ(TMV_SUCCESS, m_device->Stop(m_listeners->Group()));
  // The answers sent before the stop are on their way; nothing follows.
  for (auto& peer : peers) peer->ReceiveUntilQuiet(0);
  std::this_thread::sleep_for(milliseconds(100));
  for (auto& peer : peers) peer->ReceiveUntilQuiet(0);
  // Up to a share of answers per address were waiting, each for a random
  // 0 to 4 s: had any outlived the stop, one would all but surely come
  // within a second.
  EXPECT_EQ(0, m_device->GetPendingSearchCount());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  int late = 0;
  Datagram datagram;
  for (auto& peer : peers) late += peer->Receive(datagram, 0) ? 1 : 0;
  EXPECT_EQ(0, late);

  for (PeerSocket* group : {groupIpv4.get(), groupIpv6.get()}) {
    std::vector<std::string> targets;
    for (const Datagram& notify : group->ReceiveUntilQuiet(300)) {
      if (notify.bytes.compare(0, 6, "NOTIFY") != 0) continue;
      EXPECT_EQ("ssdp:byebye", HeaderOf(notify.bytes, "NTS"));
      targets.push_back(HeaderOf(notify.bytes, "NT"));
    }
    EXPECT_EQ(kAllTargets, targets);
  }
}

// A host flooding MX 0 searches from fresh ports has each answered at
// once, and its answer threads, done, may be slow to end on a loaded
// machine (here each lingers in its exit, long enough that the flood
// would hold twice its share of them were done answers not counted).
// Counted in its share until they have been joined, they never outnumber
// the share; and the listener, which may wait for them only briefly,
// keeps up, so another host searching meanwhile is answered every time.
TEST_F(SsdpSearchNetworkChange, an_mx_0_flood_from_fresh_ports_holds_only_its_share_of_threads) {
  NetworkChanges changes;
  ASSERT_TRUE(changes.Peer("ip addr add 10.77.0.3/24 dev qv1", "ip addr del 10.77.0.3/24 dev qv1"));
  m_device->LingerAnswerThreads(milliseconds(200));
  Start();
  // The other host's sockets, each made on a thread of its own, before
  // the threads are counted.
  constexpr int kSearches = 10;
  std::vector<std::unique_ptr<PeerSocket>> others;
  for (int i = 0; i < kSearches; ++i) {
    others.push_back(OpenPeer(false));
    ASSERT_NE(nullptr, others.back());
  }
  const int baseline = CountLiveThreads();

  // 100 searches a second, until told to stop or after 20 s at most, each
  // from a fresh port of 10.77.0.3: faster than lingering threads end one
  // after another, slower than the device takes them a share at a time.
  // Two threads: the flooder's own and the one in the peer namespace.
  std::atomic<bool> flooding{true};
  std::atomic<int> flooded{0};
  std::thread flooder([&] {
    InPeer([&] {
      const std::string search = SearchFor(kTestDeviceType, 0);
      const Clock::time_point began = Clock::now();
      for (int tick = 0; tick < 2000 && flooding.load(); ++tick) {
        std::this_thread::sleep_until(began + tick * milliseconds(10));
        const std::unique_ptr<PeerSocket> socket = PeerSocket::Open(false, "10.77.0.3");
        if (socket != nullptr && socket->SendTo(search, quorbel_test::kHostIpv4)) ++flooded;
      }
    });
  });
  // Sampled often, and the flood lasts long enough for the flooder's
  // threads to pile up were they not bounded. A thread that has begun its
  // exit is not counted: a joined one may stay listed a moment longer, and
  // its place may be taken again already.
  LiveThreadSampler sampler("/proc/self/task");
  const int helpers = 3;  // the sampler and the flooder's two

  // A second of the flood alone, then the other host searches, one search
  // at a time, waiting for each answer as a control point would, and no
  // faster than one every 50 ms: its own lingering threads then stay
  // within its share.
  const bool floodBegan = WaitUntil([&] { return flooded.load() >= 100; });
  sampler.SetPhase(1);
  int answered = 0;
  const Clock::time_point searching = Clock::now();
  for (int i = 0; floodBegan && i < kSearches; ++i) {
    std::this_thread::sleep_until(searching + i * milliseconds(50));
    EXPECT_TRUE(others[i]->SendTo(SearchFor(kTestDeviceType, 1), quorbel_test::kHostIpv4));
    Datagram answer;
    if (others[i]->Receive(answer, 5000)) ++answered;
  }
  flooding = false;
  flooder.join();
  sampler.Stop();

  EXPECT_TRUE(floodBegan) << flooded.load() << " flood searches sent";
  EXPECT_EQ(kSearches, answered);
  EXPECT_LE(sampler.Most(0), baseline + helpers + FRW_SSDP_MAX_PENDING_ANSWERS_PER_PEER);
  EXPECT_LE(sampler.Most(1), baseline + helpers + 2 * FRW_SSDP_MAX_PENDING_ANSWERS_PER_PEER);
  // The flood was answered: it held its share.
  EXPECT_GT(m_device->AnswerPasses(), kSearches + FRW_SSDP_MAX_PENDING_ANSWERS_PER_PEER);
}

// ---- Announcements ----

// Two control points in the peer namespace listening to the SSDP groups,
// and the test device.
class SsdpAnnounce : public testing::Test {
 protected:
  void SetUp() override {
    QUORBEL_REQUIRE_TEST_VETH();
    m_linkLocal = quorbel_test::HostLinkLocal();
    ASSERT_FALSE(m_linkLocal.empty());
    m_groups[0] = OpenPeer(false, "0.0.0.0", 1900);
    m_groups[1] = OpenPeer(true, "::", 1900);
    ASSERT_TRUE(m_groups[0]->JoinGroup("239.255.255.250"));
    ASSERT_TRUE(m_groups[1]->JoinGroup("ff02::c"));
  }
  void TearDown() override {
    if (m_device != nullptr && m_device->IsStarted()) {
      EXPECT_EQ(TMV_SUCCESS, m_device->Stop(m_group));
    }
  }

  void Start(TMV_TimeStamp lease = TMV_TimeStamp()) {
    m_device.reset(new TestDevice(0, lease));
    ASSERT_EQ(TMV_SUCCESS, m_device->Start(m_group));
  }

  // Reads both groups until the condition on all received holds.
  bool CollectUntil(const std::function<bool()>& condition, int limitMs = 10000) {
    const Clock::time_point limit = Clock::now() + milliseconds(limitMs);
    while (!condition()) {
      if (Clock::now() > limit) return false;
      for (int family = 0; family < 2; ++family) {
        Datagram datagram;
        if (m_groups[family]->Receive(datagram, 5)) m_received[family].push_back(datagram);
      }
    }
    return true;
  }

  int Count(int family, const char* nts) const {
    int count = 0;
    for (const Datagram& datagram : m_received[family]) {
      if (HeaderOf(datagram.bytes, "NTS") == nts) ++count;
    }
    return count;
  }

  std::string Location(int family) const {
    return "http://" + (family == 0 ? std::string(quorbel_test::kHostIpv4) : "[fd77::1]") + ":" +
           std::to_string(m_device->GetPort()) + "/";
  }

  FRW_SsdpListenTaskGroup m_group;
  std::unique_ptr<TestDevice> m_device;
  std::unique_ptr<PeerSocket> m_groups[2];  // IPv4, IPv6
  std::vector<Datagram> m_received[2];
  std::string m_linkLocal;
};

using SsdpAnnounceNetworkChange = SsdpAnnounce;

TEST_F(SsdpAnnounce, start_sends_the_byebye_set_then_the_alive_set_on_each_family) {
  Start();
  ASSERT_TRUE(
      CollectUntil([&] { return Count(0, "ssdp:alive") == 5 && Count(1, "ssdp:alive") == 5; }));
  const char* hosts[] = {"239.255.255.250:1900", "[FF02::C]:1900"};
  for (int family = 0; family < 2; ++family) {
    SCOPED_TRACE(family == 0 ? "IPv4" : "IPv6");
    const std::vector<Datagram>& received = m_received[family];
    ASSERT_EQ(10u, received.size());
    for (size_t i = 0; i < received.size(); ++i) {
      const std::string& bytes = received[i].bytes;
      const bool byebye = i < 5;
      EXPECT_EQ(0u, bytes.find("NOTIFY * HTTP/1.1\r\n"));
      EXPECT_EQ(byebye ? "ssdp:byebye" : "ssdp:alive", HeaderOf(bytes, "NTS"));
      EXPECT_EQ(kAllTargets[i % 5], HeaderOf(bytes, "NT"));
      EXPECT_EQ(hosts[family], HeaderOf(bytes, "Host"));
      // Sent with a time-to-live of 2: a router passes them one hop at
      // most.
      EXPECT_EQ(2, received[i].ttl);
      if (byebye) {
        EXPECT_EQ((std::vector<std::string>{"Host", "NTS", "USN", "NT"}), HeaderNamesOf(bytes));
        continue;
      }
      EXPECT_EQ((std::vector<std::string>{"Host", "Location", "Cache-Control", "Server", "NTS",
                                          "USN", "NT"}),
                HeaderNamesOf(bytes));
      EXPECT_EQ(Location(family), HeaderOf(bytes, "Location"));
      EXPECT_EQ("max-age=1800", HeaderOf(bytes, "Cache-Control"));
    }
    // The pause between the sets, as the kernel stamped them: its lower
    // bound only.
    ASSERT_NE(0, received[4].arrival.count());
    EXPECT_GE(received[5].arrival - received[4].arrival, milliseconds(200));
  }
}

TEST_F(SsdpAnnounce, stop_sends_one_byebye_per_kind_and_family_then_silence) {
  Start();
  ASSERT_TRUE(
      CollectUntil([&] { return Count(0, "ssdp:alive") == 5 && Count(1, "ssdp:alive") == 5; }));
  m_received[0].clear();
  m_received[1].clear();
  ASSERT_EQ(TMV_SUCCESS, m_device->Stop(m_group));
  for (int family = 0; family < 2; ++family) {
    SCOPED_TRACE(family == 0 ? "IPv4" : "IPv6");
    std::vector<std::string> targets;
    for (const Datagram& datagram : m_groups[family]->ReceiveUntilQuiet(500)) {
      EXPECT_EQ("ssdp:byebye", HeaderOf(datagram.bytes, "NTS"));
      targets.push_back(HeaderOf(datagram.bytes, "NT"));
    }
    EXPECT_EQ(kAllTargets, targets);
  }
}

TEST_F(SsdpAnnounce, a_short_lease_repeats_its_alive_set_after_a_quarter_of_it) {
  Start(TMV_TimeStamp::FromSeconds(10));
  ASSERT_TRUE(
      CollectUntil([&] { return Count(0, "ssdp:alive") == 10 && Count(1, "ssdp:alive") == 10; }));
  for (int family = 0; family < 2; ++family) {
    SCOPED_TRACE(family == 0 ? "IPv4" : "IPv6");
    const std::vector<Datagram>& received = m_received[family];
    ASSERT_EQ(15u, received.size());
    EXPECT_EQ("max-age=10", HeaderOf(received[5].bytes, "Cache-Control"));
    // Only the first cycle says byebye; the next begins 2 s after the end
    // of the first.
    for (size_t i = 10; i < 15; ++i) EXPECT_EQ("ssdp:alive", HeaderOf(received[i].bytes, "NTS"));
    ASSERT_NE(0, received[9].arrival.count());
    EXPECT_GE(received[10].arrival - received[9].arrival, milliseconds(2000));
  }
}

TEST_F(SsdpAnnounceNetworkChange, ipv6_location_is_the_link_local_address_without_a_unique_one) {
  NetworkChanges changes;
  ASSERT_TRUE(
      changes.Host("ip -6 addr del fd77::1/64 dev qv0", "ip -6 addr add fd77::1/64 dev qv0 nodad"));
  Start();
  ASSERT_TRUE(CollectUntil([&] { return Count(1, "ssdp:alive") == 5; }));
  for (const Datagram& datagram : m_received[1]) {
    if (HeaderOf(datagram.bytes, "NTS") != "ssdp:alive") continue;
    EXPECT_EQ("http://[" + m_linkLocal + "]:" + std::to_string(m_device->GetPort()) + "/",
              HeaderOf(datagram.bytes, "Location"));
  }
}

TEST_F(SsdpAnnounce, first_cycle_without_byebye_first_is_only_the_alive_set) {
  m_device.reset(new TestDevice());
  m_device->SetByeByeFirst(false);
  ASSERT_EQ(TMV_SUCCESS, m_device->Start(m_group));
  ASSERT_TRUE(
      CollectUntil([&] { return Count(0, "ssdp:alive") == 5 && Count(1, "ssdp:alive") == 5; }));
  EXPECT_EQ(0, Count(0, "ssdp:byebye") + Count(1, "ssdp:byebye"));
}

// One announce pass on one interface, as the interface and the device's
// settings shape it.
TEST_F(SsdpAnnounceNetworkChange,
       an_interface_pass_sends_what_its_addresses_flags_and_modes_allow) {
  NetworkChanges changes;
  ASSERT_TRUE(
      changes.Host("ip addr add 10.77.6.1/24 brd + dev qv0", "ip addr del 10.77.6.1/24 dev qv0"));
  ASSERT_TRUE(
      changes.Peer("ip addr add 10.77.6.2/24 brd + dev qv1", "ip addr del 10.77.6.2/24 dev qv1"));
  // The veth's own link-local entry, with its scope.
  TMV_List<TMV_NetworkInterface*> listed;
  ASSERT_EQ(TMV_SUCCESS, FRW_NetworkHelper::ListInterfaces(listed, false, false));
  TMV_NetworkInterfaceAddress linkLocal;
  for (TMV_NetworkInterface* networkInterface : listed) {
    for (const TMV_NetworkInterfaceAddress& entry : networkInterface->GetAddresses()) {
      if (entry.GetPrimaryAddress().IsLinkLocal()) linkLocal = entry;
    }
    delete networkInterface;
  }
  ASSERT_TRUE(linkLocal.GetPrimaryAddress().IsIpv6());
  auto entry = [](const char* address, const char* broadcast) {
    TMV_IpAddress primary, cast;
    EXPECT_EQ(TMV_SUCCESS, primary.Parse(address));
    if (broadcast != nullptr) {
      EXPECT_EQ(TMV_SUCCESS, cast.Parse(broadcast));
    }
    TMV_IpAddress netmask;
    EXPECT_EQ(TMV_SUCCESS, netmask.Parse("255.255.255.0"));
    return TMV_NetworkInterfaceAddress(primary, cast, TMV_IpAddress(), netmask);
  };
  const uint32_t multicast = TMV_NETWORK_INTERFACE_FLAG_MULTICAST;
  const uint32_t broadcast = TMV_NETWORK_INTERFACE_FLAG_BROADCAST;
  struct Row {
    int line;
    uint32_t flags;
    std::vector<TMV_NetworkInterfaceAddress> entries;
    bool byBroadcast;
    int32_t ipMode;
    TMV_Result result;
    int ipv4;  // datagrams by family
    int ipv6;
  } rows[] = {
      {__LINE__, multicast, {entry("10.77.0.1", nullptr), linkLocal}, false, 0, TMV_SUCCESS, 5, 5},
      {__LINE__, multicast, {entry("10.77.0.1", nullptr), linkLocal}, false, 1, TMV_SUCCESS, 5, 0},
      {__LINE__, multicast, {entry("10.77.0.1", nullptr), linkLocal}, false, 2, TMV_SUCCESS, 0, 5},
      // IPv4 not configured yet, or no multicast: IPv6 alone.
      {__LINE__, multicast, {entry("0.0.0.0", nullptr), linkLocal}, false, 0, TMV_SUCCESS, 0, 5},
      {__LINE__, broadcast, {entry("10.77.0.1", nullptr), linkLocal}, false, 0, TMV_SUCCESS, 0, 5},
      {__LINE__, multicast, {entry("10.77.0.1", nullptr)}, false, 2, TMV_FAILURE, 0, 0},
      // By broadcast: only to the first IPv4 entry's broadcast address.
      {__LINE__,
       multicast | broadcast,
       {entry("10.77.6.1", "10.77.6.255"), linkLocal},
       true,
       0,
       TMV_SUCCESS,
       5,
       0},
      {__LINE__,
       multicast,
       {entry("10.77.6.1", "10.77.6.255"), linkLocal},
       true,
       0,
       TMV_FAILURE,
       0,
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "row at line " << row.line);
    m_device.reset(new TestDevice());
    ASSERT_EQ(TMV_SUCCESS, m_device->PrepareDevice());
    m_device->SetDescriptionUrlPort(4004);
    m_device->SetIpMode(row.ipMode);
    FRW_DeviceHostTimings timings;
    timings.announcePacketPause = TMV_TimeStamp();
    m_device->SetTimings(timings);
    TMV_NetworkInterface networkInterface("qv0", row.flags);
    for (const TMV_NetworkInterfaceAddress& address : row.entries) {
      ASSERT_EQ(TMV_SUCCESS, networkInterface.AddAddress(address));
    }
    const FRW_SsdpAnnounceInterfaceIterator pass{m_device.get(), FRW_SSDP_ANNOUNCE_TYPE_ALIVE,
                                                 row.byBroadcast};
    EXPECT_EQ(row.result, pass.Apply(networkInterface));
    const std::vector<Datagram> ipv4 = m_groups[0]->ReceiveUntilQuiet(200);
    const std::vector<Datagram> ipv6 = m_groups[1]->ReceiveUntilQuiet(0);
    EXPECT_EQ(row.ipv4, static_cast<int>(ipv4.size()));
    EXPECT_EQ(row.ipv6, static_cast<int>(ipv6.size()));
    for (const Datagram& datagram : ipv4) {
      EXPECT_EQ("239.255.255.250:1900", HeaderOf(datagram.bytes, "Host"));
      const std::string from = row.byBroadcast ? "10.77.6.1" : "10.77.0.1";
      EXPECT_EQ("http://" + from + ":4004/", HeaderOf(datagram.bytes, "Location"));
    }
  }
  m_device.reset();
}

}  // namespace
