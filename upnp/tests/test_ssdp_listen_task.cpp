#include "upnp/ssdp/FRW_SsdpListenTask.h"

// Everything else after the header under test, which must compile on its own.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/system/TMV_SharedVariable.h"
#include "runtime/tests/support/TestNetwork.h"
#include "runtime/tests/support/TestSockets.h"
#include "runtime/tests/support/Wait.h"
#include "upnp/core/FRW_TaskManager.h"
#include "upnp/tests/support/SsdpNetwork.h"
#include "upnp/tests/support/WireFiles.h"

namespace {

using quorbel_test::LocalPort;
using quorbel_test::MakeAddress;
using quorbel_test::ReadWireFile;
using quorbel_test::RecordingListener;
using quorbel_test::WaitUntil;

const std::string kSearch =
    "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\n"
    "ST: upnp:rootdevice\r\n\r\n";

// A listen task on a loopback port of its own, with a recording listener,
// and senders to it.
class ListenTaskDatagrams : public testing::Test {
 protected:
  void SetUp() override {
    QUORBEL_REQUIRE_TEST_NETWORK();
    auto* socket = new TMV_UdpSocket(TMV_SOCKET_FLAG_CANCELLABLE, false);
    ASSERT_EQ(TMV_SUCCESS, socket->Bind(MakeAddress("127.0.0.1", 0), false));
    m_port = LocalPort(*socket);
    m_task = new FRW_SsdpListenTask(socket);
    ASSERT_EQ(TMV_SUCCESS, m_task->AddListener(&m_listener));
    ASSERT_EQ(TMV_SUCCESS, m_manager->StartTask(m_task, nullptr, true));
  }
  void TearDown() override { (void)m_manager->StopAllTasks(); }

  std::unique_ptr<TMV_UdpSocket> NewSender() {
    std::unique_ptr<TMV_UdpSocket> sender(new TMV_UdpSocket(TMV_SOCKET_FLAG_CANCELLABLE, false));
    EXPECT_EQ(TMV_SUCCESS, sender->Bind(MakeAddress("127.0.0.1", 0), false));
    return sender;
  }

  void Send(TMV_UdpSocket& sender, const std::string& bytes) {
    const TMV_DataBuffer packet(bytes.data(), static_cast<uint32_t>(bytes.size()), true);
    const TMV_SocketAddress destination = MakeAddress("127.0.0.1", m_port);
    ASSERT_EQ(TMV_SUCCESS, sender.Send(packet, &destination));
  }

  // Sends a closing datagram and waits until the listener has it: all sent
  // before it has been read by then.
  void Drain(TMV_UdpSocket& sender) {
    Send(sender, "NOTIFY * HTTP/1.1\r\nUSN: end\r\n\r\n");
    ASSERT_TRUE(WaitUntil([&] {
      const auto packets = m_listener.Packets();
      return !packets.empty() && packets.back().usn == "end";
    }));
  }

  // The packets before the closing one.
  std::vector<RecordingListener::Packet> Delivered() {
    std::vector<RecordingListener::Packet> packets = m_listener.Packets();
    if (!packets.empty() && packets.back().usn == "end") packets.pop_back();
    return packets;
  }

  TMV_Reference<FRW_TaskManager> m_manager{new FRW_TaskManager(0)};
  FRW_SsdpListenTask* m_task = nullptr;  // the manager's
  RecordingListener m_listener;
  uint16_t m_port = 0;
};

// Holds the listen task in its first datagram until the gate opens (1),
// as a scheduling gap or a wait of the listener would; counts nothing.
class HeldListener : public FRW_SsdpPacketListener {
 public:
  TMV_Result OnSsdpPacket(TMV_HttpRequest& request,
                          const TMV_HttpRequestContext& context) override {
    (void)request;
    (void)context;
    return gate.WaitUntilEquals(1, -1);
  }
  TMV_SharedVariable gate{0};
};

// A flood's datagrams that come while the listener is held wait in the
// socket's receive buffer: a tenth of a second of 10,000 a second is read
// whole once it goes on, where the system's default buffer holds about a
// quarter of them.
TEST_F(ListenTaskDatagrams, a_burst_that_comes_while_the_listener_is_held_is_read_whole) {
  HeldListener held;
  ASSERT_EQ(TMV_SUCCESS, m_task->AddListener(&held));
  std::unique_ptr<TMV_UdpSocket> sender = NewSender();
  Send(*sender, kSearch);
  ASSERT_TRUE(WaitUntil([&] { return m_listener.Packets().size() == 1; }));
  constexpr size_t kBurst = 1000;
  for (size_t i = 0; i < kBurst; ++i) Send(*sender, kSearch);
  held.gate.SetValue(1);
  Drain(*sender);
  EXPECT_EQ(1 + kBurst, Delivered().size());
  ASSERT_EQ(TMV_SUCCESS, m_task->RemoveListener(&held));
}

TEST_F(ListenTaskDatagrams, each_datagram_reaches_the_listeners_with_its_own_sender) {
  std::unique_ptr<TMV_UdpSocket> first = NewSender();
  std::unique_ptr<TMV_UdpSocket> second = NewSender();
  Send(*first, kSearch);
  Send(*second, ReadWireFile("ssdp", "gmediarender-notify-alive-rootdevice-v4.txt"));
  Send(*first, ReadWireFile("ssdp", "gssdp-msearch-all-v4.txt"));
  Drain(*first);
  const auto packets = Delivered();
  ASSERT_EQ(3u, packets.size());
  EXPECT_EQ("M-SEARCH", packets[0].method);
  EXPECT_EQ(LocalPort(*first), packets[0].port);
  EXPECT_EQ("NOTIFY", packets[1].method);
  EXPECT_EQ(LocalPort(*second), packets[1].port);
  EXPECT_EQ("ssdp:all", packets[2].searchTarget);
  EXPECT_EQ(LocalPort(*first), packets[2].port);
  EXPECT_EQ("127.0.0.1:" + std::to_string(m_port), packets[0].local);
}

TEST_F(ListenTaskDatagrams, a_head_ends_with_its_datagram_and_never_takes_in_the_next) {
  std::unique_ptr<TMV_UdpSocket> first = NewSender();
  std::unique_ptr<TMV_UdpSocket> second = NewSender();
  // No empty line: the datagram's end ends the head.
  Send(*first, kSearch.substr(0, kSearch.size() - 2));
  // Lines that would change the first search's target if they joined it.
  Send(*second, "ST: ssdp:all\r\nX-Other: 1\r\n\r\n");
  // A length asks for a body, which SSDP has none of: the next datagram is
  // not swallowed as one.
  Send(*first, "M-SEARCH * HTTP/1.1\r\nContent-Length: 100000\r\nST: urn:a\r\n\r\n");
  Send(*second, kSearch);
  Drain(*first);
  const auto packets = Delivered();
  ASSERT_EQ(3u, packets.size());
  EXPECT_EQ("upnp:rootdevice", packets[0].searchTarget);
  EXPECT_EQ(LocalPort(*first), packets[0].port);
  EXPECT_EQ("urn:a", packets[1].searchTarget);
  EXPECT_EQ(LocalPort(*first), packets[1].port);
  EXPECT_EQ("upnp:rootdevice", packets[2].searchTarget);
  EXPECT_EQ(LocalPort(*second), packets[2].port);
}

TEST_F(ListenTaskDatagrams, bad_empty_and_oversized_datagrams_are_dropped_and_later_ones_read) {
  std::unique_ptr<TMV_UdpSocket> sender = NewSender();
  const std::string rows[] = {
      "",
      "\r\n\r\n",
      "garbage",
      std::string("M-SEARCH * HTTP/1.1\r\n\0\r\n", 24),
      // A body, or a second message, makes the datagram no SSDP message.
      kSearch + "body",
      kSearch + kSearch,
      // 2500 bytes, read as its first 2000: the padding cuts off the
      // target, which then reaches nobody.
      "NOTIFY * HTTP/1.1\r\nX-Pad: " + std::string(2500, 'p') + "\r\nUSN: lost\r\n\r\n",
  };
  for (const std::string& row : rows) Send(*sender, row);
  Send(*sender, kSearch + "\r\n\r\n");
  Drain(*sender);
  const auto packets = Delivered();
  ASSERT_EQ(2u, packets.size());
  EXPECT_EQ("NOTIFY", packets[0].method);
  EXPECT_EQ("", packets[0].usn);
  EXPECT_EQ("upnp:rootdevice", packets[1].searchTarget);
}

TEST_F(ListenTaskDatagrams, a_removed_listener_hears_nothing_more) {
  std::unique_ptr<TMV_UdpSocket> sender = NewSender();
  RecordingListener other;
  ASSERT_EQ(TMV_SUCCESS, m_task->AddListener(&other));
  ASSERT_EQ(TMV_SUCCESS, m_task->RemoveListener(&other));
  EXPECT_EQ(TMV_ERROR_NO_SUCH_ITEM, m_task->RemoveListener(&other));
  Drain(*sender);
  EXPECT_TRUE(other.Packets().empty());
}

TEST_F(ListenTaskDatagrams, nothing_is_ever_sent_back) {
  std::unique_ptr<TMV_UdpSocket> sender = NewSender();
  Send(*sender, kSearch);
  Send(*sender, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  Drain(*sender);
  ASSERT_EQ(TMV_SUCCESS, sender->SetReadTimeout(200));
  TMV_DataBuffer packet(100);
  EXPECT_EQ(TMV_ERROR_TIMEOUT, sender->Receive(packet, nullptr));
}

TEST_F(ListenTaskDatagrams, stopping_ends_a_waiting_receive_at_once) {
  // The task waits in its receive (60 s without datagrams); the stop must
  // not wait for that.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(TMV_SUCCESS, m_manager->StopAllTasks());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(ListenTaskParse, a_datagram_reads_as_one_request_without_body) {
  struct Row {
    int line;
    std::string bytes;
    TMV_Result expected;
    const char* target;  // the ST read, when expected to parse
  } rows[] = {
      {__LINE__, kSearch, TMV_SUCCESS, "upnp:rootdevice"},
      {__LINE__, kSearch.substr(0, kSearch.size() - 2), TMV_SUCCESS, "upnp:rootdevice"},
      {__LINE__, kSearch.substr(0, kSearch.size() - 4), TMV_SUCCESS, "upnp:rootdevice"},
      {__LINE__, std::string("\0\0", 2) + kSearch + std::string("\0\r\n \t", 5), TMV_SUCCESS,
       "upnp:rootdevice"},
      // Datagrams are read tolerantly, as many stacks write them: a line
      // without a colon is dropped, the protocol and the target are not
      // judged.
      {__LINE__, "M-SEARCH * HTTP/1.1\r\nno colon\r\nST: a\r\n\r\n", TMV_SUCCESS, "a"},
      {__LINE__, "NOTIFY http://evil.example/ HTTP/1.1x\r\nST: a\r\n\r\n", TMV_SUCCESS, "a"},
      {__LINE__, "M-SEARCH * HTTP/1.1\r\nContent-Length: 3\r\nST: a\r\n\r\n", TMV_SUCCESS, "a"},
      {__LINE__, "M-SEARCH * HTTP/1.1\r\nContent-Length: 3\r\nST: a\r\n\r\nabc",
       TMV_ERROR_INVALID_FORMAT, nullptr},
      {__LINE__, "", TMV_ERROR_INVALID_FORMAT, nullptr},
      {__LINE__, "M-SEARCH\r\n\r\n", TMV_ERROR_INVALID_FORMAT, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "row at line " << row.line);
    TMV_HttpRequest* parsed = nullptr;
    const TMV_Result result = FRW_SsdpListenTask::ParseDatagram(
        reinterpret_cast<const uint8_t*>(row.bytes.data()), static_cast<uint32_t>(row.bytes.size()),
        MakeAddress("0.0.0.0", 1900), parsed);
    std::unique_ptr<TMV_HttpRequest> request(parsed);
    ASSERT_EQ(row.expected, result);
    if (row.target == nullptr) {
      EXPECT_EQ(nullptr, request);
      continue;
    }
    ASSERT_NE(nullptr, request);
    EXPECT_EQ(nullptr, request->GetEntity());
    ASSERT_NE(nullptr, request->GetHeaders().GetHeaderValue("ST"));
    EXPECT_STREQ(row.target, request->GetHeaders().GetHeaderValue("ST")->GetChars());
  }
}

}  // namespace
