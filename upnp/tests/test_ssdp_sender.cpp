/*
 * Tests how the sender builds and sends discovery messages: the Cache-Control and Date helpers,
 * the packet type headers, the IPv6 address chosen for Location, and the announcements and search
 * answers of a test device. PreparedDevice gives a device whose URL port and boot id are fixed, so
 * packets can be compared as text. The socket fixture sends from one loopback socket to a bound
 * receiver and collects what arrives until the receiver stays quiet. PacketsOf reduces each
 * datagram to its type header and USN, and ExpectPackets compares those in order against
 * kDevicePackets, which fixes the order of the five packets the test device sends.
 */
#include "upnp/ssdp/FRW_SsdpSender.h"

// Everything else after the header under test, which must compile on its own.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "runtime/net/TMV_NetworkInterface.h"
#include "runtime/streams/TMV_MemoryStream.h"
#include "runtime/tests/support/TestNetwork.h"
#include "runtime/tests/support/TestSockets.h"
#include "upnp/core/FRW_DeviceHost.h"
#include "upnp/http/FRW_HttpTools.h"
#include "upnp/ssdp/FRW_SsdpConstants.h"
#include "upnp/tests/support/SsdpNetwork.h"
#include "upnp/tests/support/TestDevice.h"

namespace {

using quorbel_test::HeaderNamesOf;
using quorbel_test::HeaderOf;
using quorbel_test::kTestAvTransportType;
using quorbel_test::kTestDeviceType;
using quorbel_test::kTestDeviceUuid;
using quorbel_test::kTestRenderingControlType;
using quorbel_test::LocalPort;
using quorbel_test::MakeAddress;
using quorbel_test::ParseAddress;
using quorbel_test::TestDevice;

// Renders only the head of a message; requests and responses format their first line differently,
// so the message is cast to its kind, and anything that is not a request is taken as a response.
std::string Head(const TMV_HttpMessage& message) {
  TMV_String text;
  const auto* request = dynamic_cast<const TMV_HttpRequest*>(&message);
  if (request != nullptr) {
    EXPECT_EQ(TMV_SUCCESS, request->AppendHead(text));
  } else {
    EXPECT_EQ(TMV_SUCCESS, static_cast<const TMV_HttpResponse&>(message).AppendHead(text));
  }
  return text.GetChars();
}

// A started-looking device: services made, port 4004 in its URL.
std::unique_ptr<TestDevice> PreparedDevice(TMV_TimeStamp lease = TMV_TimeStamp()) {
  std::unique_ptr<TestDevice> device(new TestDevice(0, lease));
  EXPECT_EQ(TMV_SUCCESS, device->PrepareDevice());
  // This port is the one the expected Location strings carry.
  device->SetDescriptionUrlPort(4004);
  // This boot id is the value the search answer's BOOTID.UPNP.ORG header carries; an update
  // announcement needs a separate next boot id.
  device->SetBootId(1700000000);
  return device;
}

// ---- Headers ----

TEST(DiscoveryHeaders, cache_control_is_the_lease_in_whole_seconds_truncated) {
  // Leases in nanoseconds: 1800999999999 is 1800.999999999 s and still gives max-age=1800, and
  // 999999999, just under a second, gives max-age=0, so the seconds are truncated and never
  // rounded up.
  struct Row {
    int line;
    int64_t nanoseconds;
    const char* expected;
  } rows[] = {
      {__LINE__, 1800000000000LL, "max-age=1800"},
      {__LINE__, 1800999999999LL, "max-age=1800"},
      {__LINE__, 10000000000LL, "max-age=10"},
      {__LINE__, 999999999LL, "max-age=0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "row at line " << row.line);
    TMV_HttpResponse response(200, "OK");
    ASSERT_EQ(TMV_SUCCESS, FRW_MessageHeaders::SetCacheControl(
                               response, TMV_TimeStamp::FromNanoseconds(row.nanoseconds)));
    // Set a second time: the expected head has a single Cache-Control line, so a repeated call
    // replaces the header rather than adding another.
    ASSERT_EQ(TMV_SUCCESS, FRW_MessageHeaders::SetCacheControl(
                               response, TMV_TimeStamp::FromNanoseconds(row.nanoseconds)));
    EXPECT_EQ(std::string("HTTP/1.1 200 OK\r\nCache-Control: ") + row.expected + "\r\n\r\n",
              Head(response));
  }
}

TEST(DiscoveryHeaders, date_is_rfc_1123_in_gmt_and_replaced_in_place) {
  TMV_HttpResponse response(200, "OK");
  ASSERT_EQ(TMV_SUCCESS, response.GetHeaders().SetHeader("Date", "old"));
  ASSERT_EQ(TMV_SUCCESS, response.GetHeaders().SetHeader("EXT", ""));
  // The expected head keeps Date ahead of EXT, so an existing Date is overwritten where it stands,
  // not removed and appended.
  ASSERT_EQ(TMV_SUCCESS, FRW_MessageHeaders::SetDate(response));
  const std::string head = Head(response);
  // Weekday, two-digit day, month name, four-digit year, a 24-hour time and the literal GMT, with
  // nothing after the Date line but EXT.
  EXPECT_TRUE(
      std::regex_match(head, std::regex("HTTP/1\\.1 200 OK\r\nDate: (Mon|Tue|Wed|Thu|Fri|Sat|"
                                        "Sun), \\d\\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|"
                                        "Sep|Oct|Nov|Dec) \\d{4} \\d\\d:\\d\\d:\\d\\d "
                                        "GMT\r\nEXT: \r\n\r\n")))
      << head;
}

TEST(DiscoveryHeaders, format_packet_sets_nt_for_a_notify_and_st_with_date_for_an_answer) {
  TMV_HttpRequest notify(TMV_HttpUrl("239.255.255.250", 1900, "*"), "NOTIFY");
  ASSERT_EQ(TMV_SUCCESS, FRW_SsdpSender::FormatPacket(notify, "uuid:a", "uuid:a", true));
  // The second call replaces both values of the first, and for a request only USN and NT are set,
  // with no Date.
  ASSERT_EQ(TMV_SUCCESS, FRW_SsdpSender::FormatPacket(notify, "uuid:b", "uuid:c", true));
  EXPECT_EQ("NOTIFY * HTTP/1.1\r\nUSN: uuid:b\r\nNT: uuid:c\r\n\r\n", Head(notify));

  TMV_HttpResponse answer(200, "OK");
  // For a response the type goes into ST instead of NT and a Date follows, in that order.
  ASSERT_EQ(TMV_SUCCESS, FRW_SsdpSender::FormatPacket(answer, "uuid:a", "ssdp:x", false));
  EXPECT_EQ((std::vector<std::string>{"USN", "ST", "Date"}), HeaderNamesOf(Head(answer)));
}

// ---- The IPv6 Location address ----

TMV_NetworkInterface* InterfaceWith(const std::vector<const char*>& addresses) {
  // Builds an interface whose entries carry only an IP address; IPv6 link-local ones get a scope
  // id as real interface addresses would. The caller owns the interface returned.
  auto* networkInterface = new TMV_NetworkInterface("eth9", TMV_NETWORK_INTERFACE_FLAG_MULTICAST);
  for (const char* text : addresses) {
    TMV_IpAddress address = ParseAddress(text);
    if (address.IsIpv6() && address.IsLinkLocal()) address.SetScopeId(7);
    (void)networkInterface->AddAddress(
        TMV_NetworkInterfaceAddress(address, TMV_IpAddress(), TMV_IpAddress(), TMV_IpAddress()));
  }
  return networkInterface;
}

// Each row lists an interface's addresses: a global unicast one beats a unique-local one, which
// beats the given address; when the interface has neither, the given address comes back.
TEST(DiscoveryLocation, global_before_unique_local_before_the_given_address) {
  struct Row {
    int line;
    std::vector<const char*> addresses;
    const char* expected;
  } rows[] = {
      {__LINE__, {"10.0.0.1", "fe80::1"}, "fe80::99"},
      {__LINE__, {"fe80::1", "fd77::1"}, "fd77::1"},
      {__LINE__, {"fd77::1", "fe80::1", "2001:db8::1"}, "2001:db8::1"},
      {__LINE__, {"fc00::5", "3fff::1", "fd77::1"}, "3fff::1"},
      // Multicast, loopback and site-local are neither.
      {__LINE__, {"::1", "ff02::1", "fec0::1", "4000::1"}, "fe80::99"},
  };
  const TMV_IpAddress given = ParseAddress("fe80::99");
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "row at line " << row.line);
    std::unique_ptr<TMV_NetworkInterface> networkInterface(InterfaceWith(row.addresses));
    EXPECT_EQ(ParseAddress(row.expected),
              FRW_SsdpSender::ChooseIPv6Address(networkInterface.get(), given));
  }
  // With no interface at all the given address is returned unchanged.
  EXPECT_EQ(given, FRW_SsdpSender::ChooseIPv6Address(nullptr, given));
}

// Unlike ChooseIPv6Address, this takes the first usable address in interface order, so the
// unique-local entry listed before the global one wins; IPv4, link-local, loopback and multicast
// entries are passed over.
TEST(DiscoveryLocation, first_routable_address_skips_link_local_loopback_and_multicast) {
  std::unique_ptr<TMV_NetworkInterface> mixed(
      InterfaceWith({"10.0.0.1", "fe80::1", "::1", "ff02::c", "fd77::5", "2001:db8::1"}));
  TMV_IpAddress address;
  ASSERT_EQ(TMV_SUCCESS, FRW_SsdpSender::GetFirstRoutableIPv6Address(*mixed, address));
  EXPECT_EQ(ParseAddress("fd77::5"), address);
  std::unique_ptr<TMV_NetworkInterface> none(InterfaceWith({"10.0.0.1", "fe80::1"}));
  // An interface with only IPv4 and link-local addresses has no routable IPv6 address.
  EXPECT_EQ(TMV_ERROR_NO_SUCH_ITEM, FRW_SsdpSender::GetFirstRoutableIPv6Address(*none, address));
}

// The zone is left out of the URL even when the scope id names a real interface; an IPv6 address
// is bracketed and an IPv4 one is not.
TEST(DiscoveryLocation, location_names_the_address_without_its_zone) {
  std::unique_ptr<TestDevice> device = PreparedDevice();
  TMV_IpAddress linkLocal = ParseAddress("fe80::1234");
  linkLocal.SetScopeId(1);  // loopback's index: it has a name
  EXPECT_EQ("http://[fe80::1234]:4004/",
            std::string(FRW_SsdpSender::GetLocation(*device, linkLocal).GetChars()));
  EXPECT_EQ(
      "http://10.77.0.1:4004/",
      std::string(FRW_SsdpSender::GetLocation(*device, ParseAddress("10.77.0.1")).GetChars()));
}

// ---- Announcements and answers through a socket ----

// A UDP pair on loopback: what the device sends and where it arrives.
class DiscoveryMessages : public testing::Test {
 protected:
  void SetUp() override {
    QUORBEL_REQUIRE_TEST_NETWORK();
    m_receiver.reset(new TMV_UdpSocket(TMV_SOCKET_FLAG_CANCELLABLE, false));
    ASSERT_EQ(TMV_SUCCESS, m_receiver->Bind(MakeAddress("127.0.0.1", 0), false));
    // This timeout only bounds the first waits; Received lowers it for every collection.
    ASSERT_EQ(TMV_SUCCESS, m_receiver->SetReadTimeout(2000));
    m_sender.reset(new TMV_UdpSocket(TMV_SOCKET_FLAG_CANCELLABLE, false));
  }

  uint16_t ReceiverPort() { return LocalPort(*m_receiver); }

  // What arrives until nothing has come for a while.
  std::vector<std::string> Received() {
    std::vector<std::string> datagrams;
    TMV_DataBuffer packet(4096);
    (void)m_receiver->SetReadTimeout(300);
    while (TMV_Succeeded(m_receiver->Receive(packet, nullptr))) {
      datagrams.emplace_back(reinterpret_cast<const char*>(packet.GetData()), packet.GetDataSize());
    }
    return datagrams;
  }

  // The request is addressed to the receiver on loopback, but its Host header names the SSDP
  // multicast group, which the alive packet's expected head shows first.
  std::unique_ptr<TMV_HttpRequest> Notify() {
    std::unique_ptr<TMV_HttpRequest> request(
        new TMV_HttpRequest(TMV_HttpUrl("127.0.0.1", ReceiverPort(), "*"), "NOTIFY"));
    EXPECT_EQ(TMV_SUCCESS, FRW_HttpTools::SetHost(*request, "239.255.255.250:1900"));
    return request;
  }

  std::unique_ptr<TMV_UdpSocket> m_receiver;
  std::unique_ptr<TMV_UdpSocket> m_sender;
};

struct Packet {
  std::string nt;
  std::string usn;
};

// typeHeader is NT for announcements and ST for search answers.
std::vector<Packet> PacketsOf(const std::vector<std::string>& datagrams, const char* typeHeader) {
  std::vector<Packet> packets;
  for (const std::string& datagram : datagrams) {
    packets.push_back({HeaderOf(datagram, typeHeader), HeaderOf(datagram, "USN")});
  }
  return packets;
}

const std::string kUdn = std::string("uuid:") + kTestDeviceUuid;

// The five packets of the test device, in order.
const std::vector<Packet> kDevicePackets = {
    {"upnp:rootdevice", kUdn + "::upnp:rootdevice"},
    {kUdn, kUdn},
    {kTestDeviceType, kUdn + "::" + kTestDeviceType},
    {kTestAvTransportType, kUdn + "::" + kTestAvTransportType},
    {kTestRenderingControlType, kUdn + "::" + kTestRenderingControlType},
};

void ExpectPackets(const std::vector<Packet>& expected, const std::vector<Packet>& actual) {
  // A size mismatch stops here, before the loop would index past the shorter list; each failure is
  // tagged with its packet's index.
  ASSERT_EQ(expected.size(), actual.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(expected[i].nt, actual[i].nt) << i;
    EXPECT_EQ(expected[i].usn, actual[i].usn) << i;
  }
}

TEST_F(DiscoveryMessages, alive_packets_carry_their_headers_in_order) {
  std::unique_ptr<TestDevice> device = PreparedDevice();
  std::unique_ptr<TMV_HttpRequest> notify = Notify();
  TMV_HttpRequest& request = *notify;
  // Location is set by the caller; Announce adds the other headers after it in the order the
  // expected text shows.
  ASSERT_EQ(TMV_SUCCESS, request.GetHeaders().SetHeader("Location", "http://10.77.0.1:4004/"));
  ASSERT_EQ(TMV_SUCCESS,
            FRW_DeviceHost::Announce(*device, request, *m_sender, FRW_SSDP_ANNOUNCE_TYPE_ALIVE, 0,
                                     TMV_TimeStamp()));
  const std::vector<std::string> datagrams = Received();
  ExpectPackets(kDevicePackets, PacketsOf(datagrams, "NT"));
  // ExpectPackets' ASSERT returns only from that helper, so the test itself must stop before
  // datagrams[0] when nothing arrived.
  ASSERT_FALSE(datagrams.empty());
  EXPECT_EQ(
      "NOTIFY * HTTP/1.1\r\n"
      "Host: 239.255.255.250:1900\r\n"
      "Location: http://10.77.0.1:4004/\r\n"
      "Cache-Control: max-age=1800\r\n"
      "Server: UPnP/1.0 DLNADOC/1.50 Ferrowan/1.0.5.13\r\n"
      "NTS: ssdp:alive\r\n"
      "USN: " +
          kUdn +
          "::upnp:rootdevice\r\n"
          "NT: upnp:rootdevice\r\n\r\n",
      datagrams[0]);
}

TEST_F(DiscoveryMessages, byebye_carries_host_nts_usn_and_nt_only) {
  std::unique_ptr<TestDevice> device = PreparedDevice();
  std::unique_ptr<TMV_HttpRequest> notify = Notify();
  TMV_HttpRequest& request = *notify;
  // A byebye drops Location, Cache-Control and Server: each datagram holds just Host, NTS, USN and
  // NT.
  ASSERT_EQ(TMV_SUCCESS, FRW_DeviceHost::Announce(*device, request, *m_sender,
                                                  FRW_SSDP_ANNOUNCE_TYPE_BYEBYE, 0));
  const std::vector<std::string> datagrams = Received();
  ExpectPackets(kDevicePackets, PacketsOf(datagrams, "NT"));
  for (const std::string& datagram : datagrams) {
    EXPECT_EQ((std::vector<std::string>{"Host", "NTS", "USN", "NT"}), HeaderNamesOf(datagram));
    EXPECT_EQ("ssdp:byebye", HeaderOf(datagram, "NTS"));
  }
}

TEST_F(DiscoveryMessages, update_needs_a_next_boot_id_and_names_it) {
  std::unique_ptr<TestDevice> device = PreparedDevice();
  std::unique_ptr<TMV_HttpRequest> notify = Notify();
  TMV_HttpRequest& request = *notify;
  ASSERT_EQ(TMV_SUCCESS, request.GetHeaders().SetHeader("Location", "http://10.77.0.1:4004/"));
  // Without a next boot id the update fails with an internal error and sends no packet at all.
  EXPECT_EQ(TMV_ERROR_INTERNAL,
            FRW_DeviceHost::Announce(*device, request, *m_sender, FRW_SSDP_ANNOUNCE_TYPE_UPDATE, 0,
                                     TMV_TimeStamp()));
  EXPECT_TRUE(Received().empty());

  // Once set, every update packet names it in NEXTBOOTID.UPNP.ORG, placed right after Location.
  device->SetNextBootId(1700000001);
  ASSERT_EQ(TMV_SUCCESS,
            FRW_DeviceHost::Announce(*device, request, *m_sender, FRW_SSDP_ANNOUNCE_TYPE_UPDATE, 0,
                                     TMV_TimeStamp()));
  const std::vector<std::string> datagrams = Received();
  ExpectPackets(kDevicePackets, PacketsOf(datagrams, "NT"));
  for (const std::string& datagram : datagrams) {
    EXPECT_EQ(
        (std::vector<std::string>{"Host", "Location", "NEXTBOOTID.UPNP.ORG", "NTS", "USN", "NT"}),
        HeaderNamesOf(datagram));
    EXPECT_EQ("1700000001", HeaderOf(datagram, "NEXTBOOTID.UPNP.ORG"));
    EXPECT_EQ("ssdp:update", HeaderOf(datagram, "NTS"));
  }
}

TEST_F(DiscoveryMessages, embedded_devices_follow_their_parent_without_a_root_packet) {
  std::unique_ptr<TestDevice> device = PreparedDevice();
  const char* embeddedType = "urn:schemas-upnp-org:device:Embedded:1";
  FRW_DeviceDataReference embedded(
      new FRW_DeviceData(TMV_HttpUrl("", 0, "/e/"), "e-1", TMV_TimeStamp(), embeddedType, "e"));
  ASSERT_EQ(TMV_SUCCESS, device->AddEmbeddedDevice(embedded));
  std::unique_ptr<TMV_HttpRequest> notify = Notify();
  TMV_HttpRequest& request = *notify;
  ASSERT_EQ(TMV_SUCCESS, FRW_DeviceHost::Announce(*device, request, *m_sender,
                                                  FRW_SSDP_ANNOUNCE_TYPE_BYEBYE, 0));
  std::vector<Packet> expected = kDevicePackets;
  // The embedded device adds two packets after its parent's five, its UDN and its type, and no
  // upnp:rootdevice packet of its own.
  expected.push_back({"uuid:e-1", "uuid:e-1"});
  expected.push_back({embeddedType, std::string("uuid:e-1::") + embeddedType});
  ExpectPackets(expected, PacketsOf(Received(), "NT"));
}

TEST_F(DiscoveryMessages, search_targets_select_their_answers) {
  std::unique_ptr<TestDevice> device = PreparedDevice();
  struct Row {
    int line;
    std::string target;
    // An empty index list means no answer may be sent for that target.
    std::vector<size_t> packets;  // indexes into kDevicePackets
  } rows[] = {
      {__LINE__, "ssdp:all", {0, 1, 2, 3, 4}},
      {__LINE__, "upnp:rootdevice", {0}},
      {__LINE__, kUdn, {1}},
      {__LINE__, kTestDeviceType, {2}},
      {__LINE__, kTestAvTransportType, {3}},
      {__LINE__, kTestRenderingControlType, {4}},
      // Exact comparison, letter case included.
      {__LINE__, "urn:schemas-upnp-org:service:avtransport:1", {}},
      {__LINE__, "SSDP:ALL", {}},
      {__LINE__, "urn:schemas-upnp-org:device:MediaRenderer:2", {}},
      {__LINE__, "uuid:" + std::string(kTestDeviceUuid).substr(1), {}},
  };
  const TMV_SocketAddress destination = MakeAddress("127.0.0.1", ReceiverPort());
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "row at line " << row.line);
    TMV_HttpResponse response(200, "OK");
    // A fresh response per row, and each row's datagrams are collected before the next row is
    // sent.
    ASSERT_EQ(TMV_SUCCESS, FRW_DeviceHost::SendSsdpSearchResponse(
                               *device, response, *m_sender, row.target.c_str(), &destination));
    std::vector<Packet> expected;
    for (size_t index : row.packets) expected.push_back(kDevicePackets[index]);
    ExpectPackets(expected, PacketsOf(Received(), "ST"));
  }
}

TEST_F(DiscoveryMessages, search_answer_carries_its_headers_in_order) {
  std::unique_ptr<TestDevice> device = PreparedDevice();
  TMV_HttpResponse response(200, "OK");
  // PrepareSearchResponse sets the headers up to CONFIGID.UPNP.ORG; sending adds USN, ST and Date.
  ASSERT_EQ(TMV_SUCCESS,
            FRW_SsdpSender::PrepareSearchResponse(*device, ParseAddress("10.77.0.1"), response));
  const TMV_SocketAddress destination = MakeAddress("127.0.0.1", ReceiverPort());
  ASSERT_EQ(TMV_SUCCESS, FRW_DeviceHost::SendSsdpSearchResponse(*device, response, *m_sender,
                                                                "upnp:rootdevice", &destination));
  const std::vector<std::string> datagrams = Received();
  ASSERT_EQ(1u, datagrams.size());
  const std::string& answer = datagrams[0];
  // find returning 0 means the answer starts with this text; Date's value changes with time, so
  // only its name is matched.
  EXPECT_EQ(0u, answer.find("HTTP/1.1 200 OK\r\n"
                            "Location: http://10.77.0.1:4004/\r\n"
                            "Cache-Control: max-age=1800\r\n"
                            "Server: UPnP/1.0 DLNADOC/1.50 Ferrowan/1.0.5.13\r\n"
                            "EXT: \r\n"
                            "BOOTID.UPNP.ORG: 1700000000\r\n"
                            "CONFIGID.UPNP.ORG: " +
                            std::to_string(device->GetConfigId()) +
                            "\r\n"
                            "USN: " +
                            kUdn +
                            "::upnp:rootdevice\r\n"
                            "ST: upnp:rootdevice\r\n"
                            "Date: "))
      << answer;
  // The only blank line ends the head at the datagram's end, so the answer carries no body.
  EXPECT_EQ(answer.size() - 4, answer.find("\r\n\r\n"));
  // Header names in order, so no header appears twice or between the expected ones.
  EXPECT_EQ((std::vector<std::string>{"Location", "Cache-Control", "Server", "EXT",
                                      "BOOTID.UPNP.ORG", "CONFIGID.UPNP.ORG", "USN", "ST", "Date"}),
            HeaderNamesOf(answer));
}

}  // namespace
