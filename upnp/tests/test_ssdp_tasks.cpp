/*
 * Drives two SSDP tasks over the test veth against a peer socket. FRW_SsdpDeviceSearchResponseTask
 * answers one search from a chosen local address. FRW_SsdpSearchTask sends an M-SEARCH and hands
 * each parsed answer to a listener. PeerLinkLocal reads the peer's link-local address with the ip
 * tool, so IPv6 rows have a real target. AnswerRecorder collects what the search task delivers
 * while the test thread polls it. Both tests first require the test veth.
 */
#include "upnp/ssdp/FRW_SsdpDeviceTasks.h"

// Everything else after the header under test, which must compile on its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/tests/support/TestNetwork.h"
#include "runtime/tests/support/TestSockets.h"
#include "runtime/tests/support/Wait.h"
#include "upnp/ssdp/FRW_SsdpSearchTask.h"
#include "upnp/tests/support/SsdpNetwork.h"
#include "upnp/tests/support/TestDevice.h"
#include "upnp/tests/support/WireFiles.h"

namespace {

using quorbel_test::Datagram;
using quorbel_test::HeaderOf;
using quorbel_test::InPeer;
using quorbel_test::MakeAddress;
using quorbel_test::ParseAddress;
using quorbel_test::PeerSocket;
using quorbel_test::TestDevice;

// Opens the socket through InPeer. EXPECT_NE reports a null result without stopping the test.
std::unique_ptr<PeerSocket> OpenPeer(bool ipv6) {
  std::unique_ptr<PeerSocket> socket;
  InPeer([&] { socket = PeerSocket::Open(ipv6); });
  EXPECT_NE(nullptr, socket);
  return socket;
}

// The peer's link-local address on its veth, with the local veth's index
// as scope: where this side reaches it.
TMV_IpAddress PeerLinkLocal() {
  const std::string command = "nsenter --net=" + quorbel_test::TestPeerNamespace() +
                              " ip -6 -o addr show dev qv1 scope link";
  std::string output;
  // If popen fails, output stays empty and no '/' is found, so the EXPECT below reports it. The
  // address is then left default, with only its scope set.
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    pclose(pipe);
  }
  // "... inet6 fe80::x/64 scope link ..."
  const size_t start = output.find("inet6 ");
  const size_t end = output.find('/', start);
  EXPECT_NE(std::string::npos, end) << output;
  TMV_IpAddress address;
  if (start != std::string::npos && end != std::string::npos) {
    address = ParseAddress(output.substr(start + 6, end - start - 6).c_str());
  }
  // The scope is the kernel index of the local veth, because from this side a link-local address
  // is reached only through that interface.
  address.SetScopeId(quorbel_test::KernelIndexOf(quorbel_test::TestVethName()));
  return address;
}

// Each row fixes the local address the search came to and the IP mode. from is the expected source
// of the answer. In these rows, mode 2 drops IPv4 and mode 1 drops IPv6.
TEST(SsdpAnswerTask, a_search_that_came_to_an_address_is_answered_from_it) {
  QUORBEL_REQUIRE_TEST_VETH();
  const std::string hostLinkLocal = quorbel_test::HostLinkLocal();
  const TMV_IpAddress peerLinkLocal = PeerLinkLocal();
  // The host's own link-local address takes the same scope as the peer's, the index of the local
  // veth.
  TMV_IpAddress hostScoped = ParseAddress(hostLinkLocal.c_str());
  hostScoped.SetScopeId(peerLinkLocal.GetScopeId());
  struct Row {
    int line;
    bool ipv6;
    TMV_SocketAddress local;
    int32_t ipMode;
    const char* from;  // null: no answer
  } rows[] = {
      {__LINE__, false, MakeAddress("10.77.0.1", 1900), 0, "10.77.0.1"},
      // A group is replaced by the address the routing picks.
      {__LINE__, false, MakeAddress("239.255.255.250", 1900), 0, "10.77.0.1"},
      // The any-address: the pass over the interfaces.
      {__LINE__, false, MakeAddress("0.0.0.0", 1900), 0, "10.77.0.1"},
      {__LINE__, false, MakeAddress("10.77.0.1", 0), 0, "10.77.0.1"},
      // A family the IP mode leaves out answers nothing.
      {__LINE__, false, MakeAddress("10.77.0.1", 1900), 2, nullptr},
      {__LINE__, true, TMV_SocketAddress(hostScoped, 1900), 0, hostLinkLocal.c_str()},
      {__LINE__, true, TMV_SocketAddress(hostScoped, 1900), 1, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "row at line " << row.line);
    TestDevice device;
    ASSERT_EQ(TMV_SUCCESS, device.PrepareDevice());
    device.SetDescriptionUrlPort(4004);
    device.SetIpMode(row.ipMode);
    std::unique_ptr<PeerSocket> peer = OpenPeer(row.ipv6);
    const TMV_SocketAddress requester(
        row.ipv6 ? peerLinkLocal : ParseAddress(quorbel_test::kPeerIpv4), peer->Port());
    FRW_SsdpDeviceSearchResponseTask task(&device, requester, row.local, "upnp:rootdevice");
    task.DoRun();
    Datagram answer;
    // Rows that expect an answer wait up to two seconds. Rows that expect silence wait 200 ms,
    // enough to show nothing came without slowing the table.
    const bool answered = peer->Receive(answer, row.from != nullptr ? 2000 : 200);
    ASSERT_EQ(row.from != nullptr, answered);
    if (!answered) continue;
    EXPECT_EQ(row.from, answer.from);
    // An IPv6 answer names the link's unique local address (the test
    // network gives qv0 fd77::1) whatever address it came from.
    const std::string host = row.ipv6 ? "[fd77::1]" : row.from;
    EXPECT_EQ("http://" + host + ":4004/", HeaderOf(answer.bytes, "Location"));
    EXPECT_EQ("upnp:rootdevice", HeaderOf(answer.bytes, "ST"));
    // Any second datagram within 100 ms would mean the task answered more than once.
    EXPECT_FALSE(peer->Receive(answer, 100));
  }
}

// Keeps every answer a search task hands over.
class AnswerRecorder : public FRW_SsdpSearchResponseListener {
 public:
  // Takes m_lock because the test thread polls Targets while answers are recorded. An answer
  // without ST is recorded as an empty string.
  TMV_Result ProcessSsdpSearchResponse(const TMV_HttpRequest& request,
                                       const TMV_HttpResponse& response,
                                       const TMV_HttpRequestContext& context) override {
    (void)request;
    std::lock_guard<std::mutex> lock(m_lock);
    const TMV_String* st = response.GetHeaders().GetHeaderValue("ST");
    m_targets.push_back(st != nullptr ? st->GetChars() : "");
    m_senders.push_back(context.GetRemoteAddress().ToString().GetChars());
    return TMV_SUCCESS;
  }
  // Returns a copy made under the lock, so the caller never reads the vector while an answer is
  // being appended.
  std::vector<std::string> Targets() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_targets;
  }
  std::vector<std::string> Senders() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_senders;
  }

 private:
  mutable std::mutex m_lock;
  std::vector<std::string> m_targets;  // guarded by m_lock
  std::vector<std::string> m_senders;  // guarded by m_lock
};

TEST(SearchTask, sends_the_search_twice_and_hands_over_each_answer) {
  QUORBEL_REQUIRE_TEST_VETH();
  std::unique_ptr<PeerSocket> responder = OpenPeer(false);
  auto* socket = new TMV_UdpSocket(TMV_SOCKET_FLAG_CANCELLABLE, false);
  auto* request =
      new TMV_HttpRequest(TMV_HttpUrl(quorbel_test::kPeerIpv4, responder->Port(), "*"), "M-SEARCH");
  ASSERT_EQ(TMV_SUCCESS, request->GetHeaders().SetHeader("MAN", "\"ssdp:discover\""));
  ASSERT_EQ(TMV_SUCCESS, request->GetHeaders().SetHeader("ST", "upnp:rootdevice"));
  AnswerRecorder recorder;
  // Below one second: one cycle only.
  FRW_SsdpSearchTask task(socket, request, &recorder, TMV_TimeStamp::FromMilliseconds(700));
  // Within its one cycle the task sends the search twice, so two receives follow and their bytes
  // must be identical.
  ASSERT_EQ(TMV_SUCCESS, task.Start(nullptr, nullptr, false));

  Datagram first;
  Datagram second;
  ASSERT_TRUE(responder->Receive(first, 2000));
  ASSERT_TRUE(responder->Receive(second, 2000));
  EXPECT_EQ(first.bytes, second.bytes);
  EXPECT_EQ(0u, first.bytes.find("M-SEARCH * HTTP/1.1\r\n")) << first.bytes;
  EXPECT_EQ("upnp:rootdevice", HeaderOf(first.bytes, "ST"));
  // An answer, and a datagram that is none.
  ASSERT_TRUE(responder->SendTo(
      quorbel_test::ReadWireFile("ssdp", "rygel-msearch-response-rootdevice-v6-ula.txt"),
      quorbel_test::kHostIpv4, first.port));
  // A datagram that is no HTTP response must be dropped without a call to the recorder, so exactly
  // one target is expected below.
  ASSERT_TRUE(responder->SendTo("not an answer", quorbel_test::kHostIpv4, first.port));
  // WaitUntil polls until the first answer is recorded. Stop comes only after that, so stopping
  // cannot race the answer.
  ASSERT_TRUE(quorbel_test::WaitUntil([&] { return !recorder.Targets().empty(); }));
  ASSERT_EQ(TMV_SUCCESS, task.Stop(true));
  EXPECT_EQ(std::vector<std::string>{"upnp:rootdevice"}, recorder.Targets());
  EXPECT_EQ(std::vector<std::string>{"10.77.0.2:" + std::to_string(responder->Port())},
            recorder.Senders());
}

}  // namespace
