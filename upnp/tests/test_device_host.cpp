/*
 * Tests the device host on the test network. They cover the static announce and search-delay
 * timing, the defaults after construction, and the start/stop lifecycle with service creation and
 * port fallback. They also cover the rules OnSsdpPacket applies to incoming searches. Each
 * datagram is parsed by the listen task's parser and passed straight to OnSsdpPacket with a chosen
 * source address, so the sender can be any address. TestDevice can hold answers back, which keeps
 * accepted searches pending so GetPendingSearchCount shows the places they take; ReleaseAnswers
 * lets them be sent and their places free. Fixture tests build their device through Device(), and
 * TearDown stops whatever is still started.
 */
#include "upnp/core/FRW_DeviceHost.h"

// Everything else after the header under test, which must compile on its own.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/tests/support/TestNetwork.h"
#include "runtime/tests/support/TestSockets.h"
#include "runtime/tests/support/Wait.h"
#include "upnp/core/FRW_NetworkHelper.h"
#include "upnp/core/FRW_Service.h"
#include "upnp/core/FRW_SsdpListenTaskGroup.h"
#include "upnp/ssdp/FRW_SsdpConstants.h"
#include "upnp/tests/support/HttpServing.h"
#include "upnp/tests/support/SsdpNetwork.h"
#include "upnp/tests/support/TestDevice.h"

namespace {

using quorbel_test::LocalPort;
using quorbel_test::MakeAddress;
using quorbel_test::ParseAddress;
using quorbel_test::RawClient;
using quorbel_test::TestDevice;
using quorbel_test::WaitUntil;

// A port nobody holds right now.
uint16_t FreePort() {
  // Binding to port 0 lets the system choose an unused port, and LocalPort reads it back. The
  // probe closes when the function returns, leaving the port unheld for the caller to configure.
  TMV_TcpServerSocket probe(0, true);
  EXPECT_EQ(TMV_SUCCESS, probe.Bind(MakeAddress("::", 0), false));
  return LocalPort(probe);
}

// The tests treat any port in this range as the random port a device moves to when it is given
// port 0 or its configured port is taken.
bool IsRandomPort(uint16_t port) { return port >= 1024 && port <= 2047; }

// ---- Construction ----

TEST(AnnounceRepeatInterval, half_the_lease_less_ten_seconds_but_never_below_a_quarter) {
  // Each row records its own source line so SCOPED_TRACE can name the row that failed.
  struct Row {
    int line;
    int64_t leaseSeconds;
    int64_t repeatSeconds;
  } rows[] = {
      {__LINE__, 1800, 890}, {__LINE__, 100, 40}, {__LINE__, 40, 10}, {__LINE__, 20, 5},
      {__LINE__, 10, 2},     {__LINE__, 3, 1},    {__LINE__, 0, 30},
  };
  // The rows follow the test's rule. For a 1800 s lease, half less ten is 890, above the quarter
  // of 450, so the result is 890. For 20 s, half less ten is 0, below the quarter, so the result
  // is 5. For 10 s, the quarter of 2.5 comes out as 2. A zero lease gives 30 s and a 3 s lease
  // gives 1 s, as the table states.
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "row at line " << row.line);
    EXPECT_EQ(
        TMV_TimeStamp::FromSeconds(row.repeatSeconds),
        FRW_DeviceHost::GetAnnounceRepeatInterval(TMV_TimeStamp::FromSeconds(row.leaseSeconds)));
  }
  // Whole seconds: 10.9 s counts as 10.
  EXPECT_EQ(TMV_TimeStamp::FromSeconds(2),
            FRW_DeviceHost::GetAnnounceRepeatInterval(TMV_TimeStamp::FromMilliseconds(10900)));
}

// The rows fit the random value modulo the smaller of MX and the cap, zero when that is zero or
// one. With MX 10 and random 9, 9 mod 5 gives 4. With MX 3 and random 5, 5 mod 3 gives 2. With the
// largest MX, 2147483647 mod 5 gives 2.
TEST(SearchDelay, a_random_whole_number_of_seconds_below_mx_and_five) {
  struct Row {
    int line;
    uint32_t mx;
    uint32_t random;
    int64_t seconds;
  } rows[] = {
      {__LINE__, 0, 12345, 0}, {__LINE__, 1, 12345, 0},
      {__LINE__, 3, 5, 2},     {__LINE__, 3, 6, 0},
      {__LINE__, 5, 4, 4},     {__LINE__, 10, 9, 4},
      {__LINE__, 10, 10, 0},   {__LINE__, 4294967295u, 2147483647u, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "row at line " << row.line);
    EXPECT_EQ(
        TMV_TimeStamp::FromSeconds(row.seconds),
        FRW_DeviceHost::GetSearchDelay(row.mx, FRW_SSDP_MAX_SEARCH_DELAY_SECONDS, row.random));
  }
}

// The device is only constructed, never started, so no services exist yet and the port is the one
// passed in.
TEST(DeviceHostConstruction, a_new_device_is_stopped_with_the_default_lease_and_its_port) {
  TestDevice device(4321);
  EXPECT_FALSE(device.IsStarted());
  EXPECT_EQ(4321, device.GetPort());
  EXPECT_EQ(TMV_TimeStamp::FromSeconds(1800), device.GetLeaseTime());
  EXPECT_TRUE(device.GetByeByeFirst());
  EXPECT_FALSE(device.GetBroadcast());
  EXPECT_EQ(FRW_IP_MODE_BOTH, device.GetIpMode());
  EXPECT_EQ(0u, device.GetServices().GetItemCount());
}

// A device that creates no services, used only to see how the host builds its friendly name and
// UUID.
class ShowIpDevice : public FRW_DeviceHost {
 public:
  ShowIpDevice()
      : FRW_DeviceHost("/", nullptr, quorbel_test::kTestDeviceType, "Name", true, 0, false) {}
  TMV_Result CreateServices() override { return TMV_SUCCESS; }
};

// Requires the test veth, so the non-loopback interface list is exactly the host's one IPv4
// address. That address is what gets appended to the friendly name.
TEST(DeviceHostConstruction, show_ip_names_the_first_address_of_the_chosen_interfaces) {
  QUORBEL_REQUIRE_TEST_VETH();
  TMV_List<TMV_IpAddress> addresses;
  ASSERT_EQ(TMV_SUCCESS, FRW_NetworkHelper::GetIPAddresses(addresses, false));
  ASSERT_EQ(1, addresses.GetItemCount());
  EXPECT_EQ(ParseAddress(quorbel_test::kHostIpv4), addresses.GetFirstNode()->GetItem());
  ShowIpDevice device;
  EXPECT_STREQ("Name (10.77.0.1)", device.GetFriendlyName().GetChars());
  // 36 characters is the length of a UUID in its usual hyphenated text form.
  EXPECT_EQ(36u, device.GetUuid().GetLength());

  // With the flag set, loopback is listed alongside the veth address.
  TMV_List<TMV_IpAddress> withLoopback;
  ASSERT_EQ(TMV_SUCCESS, FRW_NetworkHelper::GetIPAddresses(withLoopback, true));
  TMV_IpAddress found;
  EXPECT_EQ(TMV_SUCCESS, withLoopback.Find(TMV_IpAddressFinder(TMV_IpAddress::Loopback), found));
  EXPECT_EQ(TMV_SUCCESS,
            withLoopback.Find(TMV_IpAddressFinder(ParseAddress(quorbel_test::kHostIpv4)), found));
}

// ---- Start and stop ----

// A test device and an empty group of listen tasks: the device announces
// on the test network, so these suites run alone.
class SsdpDeviceHost : public testing::Test {
 protected:
  // Every test here puts traffic on the test veth, so each is skipped when that interface is
  // absent.
  void SetUp() override { QUORBEL_REQUIRE_TEST_VETH(); }
  // Releases any answers a test held back before stopping. Stop runs only on a device that is
  // still started, since a second Stop returns TMV_ERROR_INVALID_STATE, as the first test shows.
  void TearDown() override {
    if (m_device != nullptr && m_device->IsStarted()) {
      m_device->ReleaseAnswers();
      EXPECT_EQ(TMV_SUCCESS, m_device->Stop(m_group));
    }
  }

  // Replaces any earlier device. m_group is declared before m_device, so the device is destroyed
  // before the group it was started with.
  TestDevice& Device(uint16_t port = 0) {
    m_device.reset(new TestDevice(port));
    return *m_device;
  }

  FRW_SsdpListenTaskGroup m_group;
  std::unique_ptr<TestDevice> m_device;
};

// A second Start must neither rebind the port nor create the services again. ServiceCreations
// stays 1 while two services exist.
TEST_F(SsdpDeviceHost, start_and_stop_in_the_wrong_state_change_nothing) {
  TestDevice& device = Device();
  EXPECT_EQ(TMV_ERROR_INVALID_STATE, device.Stop(m_group));
  ASSERT_EQ(TMV_SUCCESS, device.Start(m_group));
  const uint16_t port = device.GetPort();
  EXPECT_EQ(TMV_ERROR_INVALID_STATE, device.Start(m_group));
  EXPECT_EQ(port, device.GetPort());
  EXPECT_EQ(2u, device.GetServices().GetItemCount());
  EXPECT_EQ(1, device.ServiceCreations());
  ASSERT_EQ(TMV_SUCCESS, device.Stop(m_group));
  EXPECT_EQ(TMV_ERROR_INVALID_STATE, device.Stop(m_group));
}

// Two rounds show that Stop empties the service list and the next Start fills it again rather than
// adding to what is left.
TEST_F(SsdpDeviceHost, every_start_creates_the_services_once_and_stop_deletes_them) {
  TestDevice& device = Device();
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    ASSERT_EQ(TMV_SUCCESS, device.Start(m_group));
    EXPECT_EQ(2u, device.GetServices().GetItemCount());
    ASSERT_EQ(TMV_SUCCESS, device.Stop(m_group));
    EXPECT_EQ(0u, device.GetServices().GetItemCount());
  }
}

// FailNextServices makes only the next service creation fail. If Start had kept the service made
// before the failure, the second Start would show three services instead of two.
TEST_F(SsdpDeviceHost, a_failed_preparation_lets_go_of_what_start_made) {
  TestDevice& device = Device();
  device.FailNextServices();
  EXPECT_EQ(TMV_FAILURE, device.Start(m_group));
  EXPECT_FALSE(device.IsStarted());
  // The service made before the failure is gone too: the next start does
  // not add it a second time.
  EXPECT_EQ(0u, device.GetServices().GetItemCount());
  ASSERT_EQ(TMV_SUCCESS, device.Start(m_group));
  EXPECT_EQ(2u, device.GetServices().GetItemCount());
}

// The location URL must carry the port actually bound, not the configured 0, and a TCP client must
// reach the server on it.
TEST_F(SsdpDeviceHost, port_zero_serves_on_a_random_port_that_the_location_names) {
  TestDevice& device = Device(0);
  ASSERT_EQ(TMV_SUCCESS, device.Start(m_group));
  const uint16_t port = device.GetPort();
  EXPECT_TRUE(IsRandomPort(port)) << port;
  EXPECT_EQ(
      "http://10.77.0.1:" + std::to_string(port) + "/",
      std::string(
          FRW_SsdpSender::GetLocation(device, ParseAddress(quorbel_test::kHostIpv4)).GetChars()));
  RawClient client;
  EXPECT_TRUE(client.Connect(quorbel_test::kHostIpv4, port));
}

// Holding the port bound and listening makes the device's bind fail, so Start succeeds on a random
// port instead of failing.
TEST_F(SsdpDeviceHost, a_taken_port_moves_the_device_to_a_random_one) {
  TMV_TcpServerSocket holder(0, true);
  ASSERT_EQ(TMV_SUCCESS, holder.Bind(MakeAddress("::", 0), false));
  ASSERT_EQ(TMV_SUCCESS, holder.Listen(1));
  const uint16_t taken = LocalPort(holder);
  TestDevice& device = Device(taken);
  ASSERT_EQ(TMV_SUCCESS, device.Start(m_group));
  EXPECT_NE(taken, device.GetPort());
  EXPECT_TRUE(IsRandomPort(device.GetPort())) << device.GetPort();
}

// FreePort gives a port the device can bind exactly, so the port check after Restart tests reuse
// of that port rather than a fallback.
TEST_F(SsdpDeviceHost, the_configured_port_survives_a_restart_after_closed_connections) {
  const uint16_t port = FreePort();
  TestDevice& device = Device(port);
  ASSERT_EQ(TMV_SUCCESS, device.Start(m_group));
  ASSERT_EQ(port, device.GetPort());
  {
    // The device closes first, so its end of the connection lingers in
    // TIME_WAIT on the port.
    RawClient client;
    ASSERT_TRUE(client.Connect(quorbel_test::kHostIpv4, port));
    ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nHost: 10.77.0.1:" + std::to_string(port) +
                            "\r\nConnection: close\r\n\r\n"));
    bool closed = false;
    const std::string answer = client.ReadToClose(5000, closed);
    EXPECT_TRUE(closed);
    // find returning 0 means the answer begins with the status line of a 200 response.
    EXPECT_EQ(0u, answer.find("HTTP/1.1 200 ")) << answer;
  }
  // Restarting right after the device closed the connection is the case in which a bind without
  // address reuse would fail.
  ASSERT_EQ(TMV_SUCCESS, device.Stop(m_group));
  ASSERT_EQ(TMV_SUCCESS, device.Start(m_group));
  EXPECT_EQ(port, device.GetPort());
}

// ---- Which searches are accepted ----

std::unique_ptr<TMV_HttpRequest> Parse(const std::string& bytes) {
  // The datagram is parsed as if it arrived on the SSDP port. The unique_ptr takes ownership of
  // the request the parser returns, and a failed parse leaves it null.
  TMV_HttpRequest* parsed = nullptr;
  EXPECT_EQ(TMV_SUCCESS,
            FRW_SsdpListenTask::ParseDatagram(reinterpret_cast<const uint8_t*>(bytes.data()),
                                              static_cast<uint32_t>(bytes.size()),
                                              MakeAddress("0.0.0.0", 1900), parsed));
  return std::unique_ptr<TMV_HttpRequest>(parsed);
}

std::string Search(const std::string& first, const std::string& headers) {
  // Every header in the headers argument must end in CRLF; the final CRLF ends the header block.
  return first + "\r\nHOST: 239.255.255.250:1900\r\n" + headers + "\r\n";
}

// A complete search for the root device: a quoted MAN, a numeric MX and an ST the device answers.
const char* const kValid = "MAN: \"ssdp:discover\"\r\nMX: 1\r\nST: upnp:rootdevice\r\n";

using SsdpSearchAcceptance = SsdpDeviceHost;

// Answers are held, so each accepted row stays pending. Only the three TMV_SUCCESS rows should be
// counted at the end.
TEST_F(SsdpSearchAcceptance, searches_are_accepted_as_the_protocol_has_them) {
  TestDevice& device = Device();
  device.HoldAnswers();
  ASSERT_EQ(TMV_SUCCESS, device.Start(m_group));
  struct Row {
    int line;
    std::string datagram;
    TMV_Result expected;
  } rows[] = {
      {__LINE__, Search("M-SEARCH * HTTP/1.1", kValid), TMV_SUCCESS},
      {__LINE__,
       Search("M-SEARCH * HTTP/1.1", "MAN: \"SSDP:Discover\"\r\nMX: 0\r\nST: ssdp:all\r\n"),
       TMV_SUCCESS},
      {__LINE__,
       Search("M-SEARCH * HTTP/1.1",
              "MAN: \"ssdp:discover\"\r\nMX: 4294967295\r\nST: ssdp:all\r\n"),
       TMV_SUCCESS},
      // A well-formed search for something the device is not.
      {__LINE__, Search("M-SEARCH * HTTP/1.1", "MAN: \"ssdp:discover\"\r\nMX: 1\r\nST: a\r\n"),
       TMV_ERROR_NO_SUCH_ITEM},
      // Announcements and other methods.
      {__LINE__, Search("NOTIFY * HTTP/1.1", kValid), TMV_FAILURE},
      {__LINE__, Search("m-search * HTTP/1.1", kValid), TMV_FAILURE},
      // Target, protocol and MAN.
      {__LINE__, Search("M-SEARCH / HTTP/1.1", kValid), TMV_FAILURE},
      {__LINE__, Search("M-SEARCH *?x HTTP/1.1", kValid), TMV_FAILURE},
      {__LINE__, Search("M-SEARCH * HTTP/1.0", kValid), TMV_FAILURE},
      {__LINE__, Search("M-SEARCH * HTTP/1.1", "MAN: ssdp:discover\r\nMX: 1\r\nST: a\r\n"),
       TMV_FAILURE},
      {__LINE__, Search("M-SEARCH * HTTP/1.1", "MX: 1\r\nST: a\r\n"), TMV_FAILURE},
      // ST and MX.
      {__LINE__, Search("M-SEARCH * HTTP/1.1", "MAN: \"ssdp:discover\"\r\nMX: 1\r\n"),
       TMV_ERROR_INVALID_PARAMETERS},
      {__LINE__, Search("M-SEARCH * HTTP/1.1", "MAN: \"ssdp:discover\"\r\nST: a\r\n"),
       TMV_ERROR_INVALID_PARAMETERS},
      {__LINE__, Search("M-SEARCH * HTTP/1.1", "MAN: \"ssdp:discover\"\r\nMX:\r\nST: a\r\n"),
       TMV_ERROR_INVALID_PARAMETERS},
      {__LINE__, Search("M-SEARCH * HTTP/1.1", "MAN: \"ssdp:discover\"\r\nMX: -1\r\nST: a\r\n"),
       TMV_ERROR_INVALID_PARAMETERS},
      {__LINE__, Search("M-SEARCH * HTTP/1.1", "MAN: \"ssdp:discover\"\r\nMX: 3s\r\nST: a\r\n"),
       TMV_ERROR_INVALID_PARAMETERS},
      {__LINE__, Search("M-SEARCH * HTTP/1.1", "MAN: \"ssdp:discover\"\r\nMX: two\r\nST: a\r\n"),
       TMV_ERROR_INVALID_PARAMETERS},
      {__LINE__,
       Search("M-SEARCH * HTTP/1.1", "MAN: \"ssdp:discover\"\r\nMX: 4294967296\r\nST: a\r\n"),
       TMV_ERROR_OVERFLOW},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "row at line " << row.line);
    std::unique_ptr<TMV_HttpRequest> request = Parse(row.datagram);
    ASSERT_NE(nullptr, request);
    // A port of its own per row, so no row repeats another's search.
    const TMV_SocketAddress local = MakeAddress("0.0.0.0", 1900);
    const TMV_SocketAddress remote = MakeAddress(quorbel_test::kPeerIpv4, 40000 + row.line);
    // The table sets the codes apart. A well-formed search for something else gets
    // TMV_ERROR_NO_SUCH_ITEM. A wrong method, method case, target, version, or an unquoted or
    // missing MAN gets TMV_FAILURE. A missing, empty, signed or non-numeric MX, or a missing ST,
    // gets TMV_ERROR_INVALID_PARAMETERS. An MX one past the 32-bit maximum gets
    // TMV_ERROR_OVERFLOW. The MAN value is accepted in any letter case.
    EXPECT_EQ(row.expected, device.OnSsdpPacket(*request, TMV_HttpRequestContext(&local, &remote)));
  }
  EXPECT_EQ(3, device.GetPendingSearchCount());
}

// One valid search is sent from each source address. Only the veth peer, loopback, and a
// link-local address scoped to the veth are answered.
TEST_F(SsdpSearchAcceptance, only_on_link_senders_are_answered) {
  TestDevice& device = Device();
  device.HoldAnswers();
  ASSERT_EQ(TMV_SUCCESS, device.Start(m_group));
  TMV_IpAddress linkLocal = ParseAddress("fe80::2");
  linkLocal.SetScopeId(quorbel_test::KernelIndexOf(quorbel_test::TestVethName()));
  TMV_IpAddress otherLink = linkLocal;
  // The same link-local address with another scope id names another link, so it must be refused.
  otherLink.SetScopeId(linkLocal.GetScopeId() + 100);
  struct Row {
    int line;
    TMV_SocketAddress source;
    TMV_Result expected;
  } rows[] = {
      {__LINE__, MakeAddress("10.77.0.2", 5001), TMV_SUCCESS},
      {__LINE__, MakeAddress("127.0.0.1", 5002), TMV_SUCCESS},
      {__LINE__, TMV_SocketAddress(linkLocal, 5003), TMV_SUCCESS},
      {__LINE__, TMV_SocketAddress(otherLink, 5004), TMV_ERROR_PERMISSION_DENIED},
      {__LINE__, MakeAddress("192.0.2.1", 5005), TMV_ERROR_PERMISSION_DENIED},
      {__LINE__, MakeAddress("10.77.0.2", 0), TMV_ERROR_PERMISSION_DENIED},
      {__LINE__, MakeAddress("239.255.255.250", 1900), TMV_ERROR_PERMISSION_DENIED},
      {__LINE__, MakeAddress("ff02::c", 1900), TMV_ERROR_PERMISSION_DENIED},
      {__LINE__, MakeAddress("255.255.255.255", 5006), TMV_ERROR_PERMISSION_DENIED},
      // The veth's subnet broadcast, though no broadcast address is set.
      {__LINE__, MakeAddress("10.77.0.255", 5007), TMV_ERROR_PERMISSION_DENIED},
      {__LINE__, MakeAddress("0.0.0.0", 5008), TMV_ERROR_PERMISSION_DENIED},
  };
  std::unique_ptr<TMV_HttpRequest> request = Parse(Search("M-SEARCH * HTTP/1.1", kValid));
  const TMV_SocketAddress local = MakeAddress("0.0.0.0", 1900);
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "row at line " << row.line);
    EXPECT_EQ(row.expected,
              device.OnSsdpPacket(*request, TMV_HttpRequestContext(&local, &row.source)));
  }
  // Each accepted row uses its own port, so the three accepted searches are distinct and all stay
  // pending.
  EXPECT_EQ(3, device.GetPendingSearchCount());
}

// Every address sends from its own ports, so no search repeats another.
TEST_F(SsdpSearchAcceptance, answers_are_bounded_and_a_repeated_search_waits_once) {
  TestDevice& device = Device();
  device.HoldAnswers();
  ASSERT_EQ(TMV_SUCCESS, device.Start(m_group));
  std::unique_ptr<TMV_HttpRequest> request = Parse(Search("M-SEARCH * HTTP/1.1", kValid));
  const TMV_SocketAddress local = MakeAddress("0.0.0.0", 1900);
  auto searchFromAddress = [&](const std::string& address, uint16_t port) {
    const TMV_SocketAddress remote = MakeAddress(address.c_str(), port);
    return device.OnSsdpPacket(*request, TMV_HttpRequestContext(&local, &remote));
  };
  auto searchFrom = [&](uint16_t port) { return searchFromAddress(quorbel_test::kPeerIpv4, port); };
  // Every place, taken by as many addresses of the veth's subnet as it
  // needs, each with its share; then a new address finds none.
  const int addresses = FRW_SSDP_MAX_PENDING_ANSWERS / FRW_SSDP_MAX_PENDING_ANSWERS_PER_PEER;
  for (int a = 0; a < addresses; ++a) {
    const std::string address = "10.77.0." + std::to_string(2 + a);
    for (uint16_t port = 50000; port < 50000 + FRW_SSDP_MAX_PENDING_ANSWERS_PER_PEER; ++port) {
      ASSERT_EQ(TMV_SUCCESS, searchFromAddress(address, port)) << address << ":" << port;
    }
  }
  // The next address has its own full share, so this refusal comes from the total limit alone.
  EXPECT_EQ(TMV_ERROR_WOULD_BLOCK,
            searchFromAddress("10.77.0." + std::to_string(2 + addresses), 50000));
  EXPECT_EQ(FRW_SSDP_MAX_PENDING_ANSWERS, device.GetPendingSearchCount());

  // Once they are sent, their places free as their threads are joined (a
  // search that needs one waits for that); a search like one pending is
  // dropped while it is.
  device.ReleaseAnswers();
  ASSERT_TRUE(WaitUntil([&] { return device.GetPendingSearchCount() == 0; }));
  // Each held answer is sent exactly once after release, so the passes equal the number of places
  // filled.
  EXPECT_EQ(FRW_SSDP_MAX_PENDING_ANSWERS, device.AnswerPasses());
  device.HoldAnswers();
  // A refused search takes no place, so asking until one is free is safe.
  EXPECT_TRUE(WaitUntil([&] { return searchFrom(60000) == TMV_SUCCESS; }));
  // The same search from the same source while the first is still pending is refused.
  EXPECT_EQ(TMV_ERROR_WOULD_BLOCK, searchFrom(60000));
  std::unique_ptr<TMV_HttpRequest> other =
      Parse(Search("M-SEARCH * HTTP/1.1", "MAN: \"ssdp:discover\"\r\nMX: 1\r\nST: ssdp:all\r\n"));
  const TMV_SocketAddress remote = MakeAddress(quorbel_test::kPeerIpv4, 60000);
  // A different ST from the same source is a different search, so it is taken alongside the
  // pending one.
  EXPECT_TRUE(WaitUntil([&] {
    return device.OnSsdpPacket(*other, TMV_HttpRequestContext(&local, &remote)) == TMV_SUCCESS;
  }));
  EXPECT_EQ(2, device.GetPendingSearchCount());
}

// Only a search the device answers takes a place: a host's other control
// points, searching for gateways or media servers, must not spend the
// share its renderer search needs.
TEST_F(SsdpSearchAcceptance, only_searches_the_device_answers_take_a_place) {
  // Each search comes from a new port of the same peer, so only the target decides whether it is
  // taken.
  TestDevice& device = Device();
  device.HoldAnswers();
  ASSERT_EQ(TMV_SUCCESS, device.Start(m_group));
  const TMV_SocketAddress local = MakeAddress("0.0.0.0", 1900);
  uint16_t port = 50000;
  auto searchFor = [&](const std::string& target) {
    std::unique_ptr<TMV_HttpRequest> request = Parse(
        Search("M-SEARCH * HTTP/1.1", "MAN: \"ssdp:discover\"\r\nMX: 5\r\nST: " + target + "\r\n"));
    const TMV_SocketAddress remote = MakeAddress(quorbel_test::kPeerIpv4, port++);
    return device.OnSsdpPacket(*request, TMV_HttpRequestContext(&local, &remote));
  };
  const std::string others[] = {
      "urn:schemas-upnp-org:device:InternetGatewayDevice:1",
      "urn:schemas-upnp-org:device:MediaServer:1",
      "urn:schemas-upnp-org:service:ContentDirectory:1",
      "urn:dial-multiscreen-org:service:dial:1",
      // Targets are compared exactly, letter case included.
      "UPNP:ROOTDEVICE",
      "urn:schemas-upnp-org:device:mediarenderer:1",
      std::string("uuid:") + quorbel_test::kTestDeviceUuid + "0",
      "uuid:",
      "",
  };
  // Two rounds show that refused searches leave nothing pending.
  for (int round = 0; round < 2; ++round) {
    for (const std::string& target : others)
      EXPECT_EQ(TMV_ERROR_NO_SUCH_ITEM, searchFor(target)) << target;
  }
  EXPECT_EQ(0, device.GetPendingSearchCount());
  const std::string answered[] = {
      "ssdp:all",
      "upnp:rootdevice",
      std::string("uuid:") + quorbel_test::kTestDeviceUuid,
      quorbel_test::kTestDeviceType,
      quorbel_test::kTestAvTransportType,
      quorbel_test::kTestRenderingControlType,
  };
  // All six come from one address, so this passes only while the per-address share is at least
  // six.
  for (const std::string& target : answered) EXPECT_EQ(TMV_SUCCESS, searchFor(target)) << target;
  EXPECT_EQ(6, device.GetPendingSearchCount());
  device.ReleaseAnswers();
}

// A host that searches from ever new ports would otherwise take a place
// with each search, and one flooding so would leave every other host
// unanswered while its answers wait.
TEST_F(SsdpSearchAcceptance, one_address_holds_only_its_share_of_the_places_whatever_its_ports) {
  // Answers are not held at first; each row holds them itself before filling places.
  TestDevice& device = Device();
  ASSERT_EQ(TMV_SUCCESS, device.Start(m_group));
  const uint32_t veth = quorbel_test::KernelIndexOf(quorbel_test::TestVethName());
  auto onVeth = [&](const char* text) {
    TMV_IpAddress address = ParseAddress(text);
    address.SetScopeId(veth);
    return address;
  };
  // Each row pairs an address that fills its share with a second address that must still be
  // answered.
  struct Row {
    int line;
    TMV_IpAddress flooder;
    TMV_IpAddress other;
  } rows[] = {
      {__LINE__, ParseAddress("10.77.0.2"), ParseAddress("10.77.0.3")},
      {__LINE__, ParseAddress("fd77::2"), ParseAddress("fd77::3")},
      {__LINE__, onVeth("fe80::2"), onVeth("fe80::3")},
      // An IPv4 and an IPv6 address are two addresses, even of one host.
      {__LINE__, ParseAddress("10.77.0.4"), ParseAddress("fd77::4")},
  };
  std::unique_ptr<TMV_HttpRequest> request = Parse(Search("M-SEARCH * HTTP/1.1", kValid));
  const TMV_SocketAddress local = MakeAddress("0.0.0.0", 1900);
  auto searchFrom = [&](const TMV_IpAddress& address, uint16_t port) {
    const TMV_SocketAddress remote(address, port);
    return device.OnSsdpPacket(*request, TMV_HttpRequestContext(&local, &remote));
  };
  // The rows' answers, done, may still hold places while their threads
  // end; a search that needs one waits for them, so each row finds room.
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "row at line " << row.line);
    device.HoldAnswers();
    uint16_t port = 50000;
    for (int i = 0; i < FRW_SSDP_MAX_PENDING_ANSWERS_PER_PEER; ++i) {
      ASSERT_EQ(TMV_SUCCESS, searchFrom(row.flooder, port++)) << i;
    }
    EXPECT_EQ(TMV_ERROR_WOULD_BLOCK, searchFrom(row.flooder, port++));
    // The other address still finds room, so one address cannot use up places beyond its share.
    EXPECT_EQ(TMV_SUCCESS, searchFrom(row.other, 50000));
    EXPECT_EQ(FRW_SSDP_MAX_PENDING_ANSWERS_PER_PEER + 1, device.GetPendingSearchCount());

    // Once its answers are sent the address has its whole share again at
    // once, though their threads may still be ending and not yet joined
    // (each search then waits for them), round after round.
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(testing::Message() << "round " << round);
      device.ReleaseAnswers();
      ASSERT_TRUE(WaitUntil([&] { return device.GetPendingSearchCount() == 0; }));
      device.HoldAnswers();
      for (int i = 0; i < FRW_SSDP_MAX_PENDING_ANSWERS_PER_PEER; ++i) {
        EXPECT_EQ(TMV_SUCCESS, searchFrom(row.flooder, port++)) << i;
      }
      EXPECT_EQ(TMV_ERROR_WOULD_BLOCK, searchFrom(row.flooder, port++));
    }
    device.ReleaseAnswers();
    ASSERT_TRUE(WaitUntil([&] { return device.GetPendingSearchCount() == 0; }));
  }
}

// Searchers send the same search again from the same socket; an answer's
// place outlives the answer until its thread has been joined, and must not
// hold the repeat back.
TEST_F(SsdpSearchAcceptance, an_answered_search_is_taken_again_at_once) {
  // Answers are not held, so each accepted search is sent and finishes on its own.
  TestDevice& device = Device();
  ASSERT_EQ(TMV_SUCCESS, device.Start(m_group));
  std::unique_ptr<TMV_HttpRequest> request = Parse(Search("M-SEARCH * HTTP/1.1", kValid));
  const TMV_SocketAddress local = MakeAddress("0.0.0.0", 1900);
  const TMV_SocketAddress remote = MakeAddress(quorbel_test::kPeerIpv4, 50000);
  const TMV_HttpRequestContext context(&local, &remote);
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    // The same source and search are reused each round. Once the earlier answer is sent, the
    // repeat must be accepted, not refused as pending.
    ASSERT_EQ(TMV_SUCCESS, device.OnSsdpPacket(*request, context));
    ASSERT_TRUE(WaitUntil([&] { return device.AnswerPasses() == round; }));
    ASSERT_TRUE(WaitUntil([&] { return device.GetPendingSearchCount() == 0; }));
  }
}

// The device is never started, so it refuses the search, and TearDown skips the Stop.
TEST_F(SsdpSearchAcceptance, a_stopped_device_answers_nothing) {
  TestDevice& device = Device();
  std::unique_ptr<TMV_HttpRequest> request = Parse(Search("M-SEARCH * HTTP/1.1", kValid));
  const TMV_SocketAddress local = MakeAddress("0.0.0.0", 1900);
  const TMV_SocketAddress remote = MakeAddress(quorbel_test::kPeerIpv4, 5000);
  EXPECT_EQ(TMV_ERROR_INVALID_STATE,
            device.OnSsdpPacket(*request, TMV_HttpRequestContext(&local, &remote)));
}

}  // namespace
