/*
 * Tests the UDP socket, once for each family, with a fixture that binds a receiver and a sender to
 * the family's loopback address on assigned ports. The tests send datagrams of several sizes and
 * check contents and sender address, cutting to the buffer's capacity, an empty buffer, read
 * time-outs, cancelling a blocked receive, connected sockets, port sharing with reuse, IPv4 and
 * IPv6 sockets on one port, and a send to an unreachable network. Received bytes are compared
 * through Bytes and sent ones built with Packet.
 */
#include "runtime/net/TMV_Socket.h"

// Everything else after the header under test, which must compile on its own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/tests/support/TestNetwork.h"
#include "runtime/tests/support/TestSockets.h"
#include "runtime/tests/support/TestStreams.h"

namespace {

using quorbel_test::BackgroundCall;
using quorbel_test::Bytes;
using quorbel_test::InfoOf;
using quorbel_test::LocalPort;
using quorbel_test::MakeAddress;
using quorbel_test::Packet;
using quorbel_test::SocketFamily;

// A receiver and a sender, both bound to the family's loopback address.
class UdpSocket : public testing::TestWithParam<SocketFamily> {
 protected:
  void SetUp() override {
    QUORBEL_REQUIRE_TEST_NETWORK();
    // Both sockets are cancellable and of the family under test.
    m_receiver.reset(new TMV_UdpSocket(TMV_SOCKET_FLAG_CANCELLABLE, GetParam().ipv6));
    m_sender.reset(new TMV_UdpSocket(TMV_SOCKET_FLAG_CANCELLABLE, GetParam().ipv6));
    // Port 0 gives each socket its own assigned port; ReceiverAddress reads it back.
    ASSERT_EQ(TMV_SUCCESS, m_receiver->Bind(MakeAddress(GetParam().loopback, 0), false));
    ASSERT_EQ(TMV_SUCCESS, m_sender->Bind(MakeAddress(GetParam().loopback, 0), false));
    // A lost datagram fails the test instead of hanging it.
    m_receiver->SetReadTimeout(5000);
  }

  TMV_SocketAddress ReceiverAddress() { return InfoOf(*m_receiver).localAddress; }

  std::unique_ptr<TMV_UdpSocket> m_receiver;
  std::unique_ptr<TMV_UdpSocket> m_sender;
};

INSTANTIATE_TEST_SUITE_P(Families, UdpSocket, testing::ValuesIn(quorbel_test::kSocketFamilies),
                         quorbel_test::SocketFamilyName);

TEST_P(UdpSocket, datagram_arrives_whole_with_its_senders_address) {
  struct Row {
    int line;
    size_t size;
  };
  // Each row records its own line, so SCOPED_TRACE names the row that failed; sizes 0 and 2000 are
  // the empty datagram and one that exactly fills the 2000-byte buffer.
  const Row rows[] = {{__LINE__, 0}, {__LINE__, 1}, {__LINE__, 1400}, {__LINE__, 2000}};
  const TMV_SocketAddress destination = ReceiverAddress();
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "row at line " << row.line);
    std::string payload(row.size, '\0');
    // Every byte is i*7 truncated to a char, so an out-of-place byte shows up.
    for (size_t i = 0; i < row.size; ++i) payload[i] = static_cast<char>(i * 7);
    ASSERT_EQ(TMV_SUCCESS, m_sender->Send(Packet(payload), &destination));

    TMV_DataBuffer packet(2000);
    // Preset to 5 so the check shows Receive sets the data size to the datagram's length, e.g. 0
    // for the empty row instead of keeping 5.
    packet.SetDataSize(5);
    TMV_SocketAddress source;
    ASSERT_EQ(TMV_SUCCESS, m_receiver->Receive(packet, &source));
    EXPECT_EQ(payload, Bytes(packet));
    // The reported source must be the sender's bound address.
    EXPECT_EQ(InfoOf(*m_sender).localAddress, source);
  }
}

TEST_P(UdpSocket, longer_datagram_is_cut_to_the_buffer_and_its_rest_is_lost) {
  const TMV_SocketAddress destination = ReceiverAddress();
  const std::string longer(2500, 'L');
  // 2500 bytes into a 2000-byte buffer: the first 2000 arrive and the other 500 are dropped.
  ASSERT_EQ(TMV_SUCCESS, m_sender->Send(Packet(longer), &destination));
  ASSERT_EQ(TMV_SUCCESS, m_sender->Send(Packet("next"), &destination));

  TMV_DataBuffer packet(2000);
  ASSERT_EQ(TMV_SUCCESS, m_receiver->Receive(packet, nullptr));
  EXPECT_EQ(longer.substr(0, 2000), Bytes(packet));
  // The next receive gets the next datagram, not the remaining 500 bytes.
  ASSERT_EQ(TMV_SUCCESS, m_receiver->Receive(packet, nullptr));
  EXPECT_EQ("next", Bytes(packet));
}

TEST_P(UdpSocket, receive_into_an_empty_buffer_is_refused) {
  // A default-constructed buffer gives Receive no room, which it rejects.
  TMV_DataBuffer packet;
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, m_receiver->Receive(packet, nullptr));
}

TEST_P(UdpSocket, receive_waits_no_longer_than_its_time_out) {
  TMV_DataBuffer packet(64);
  ASSERT_EQ(TMV_SUCCESS, m_receiver->SetReadTimeout(0));
  // A time-out of 0 with nothing queued yields TMV_ERROR_WOULD_BLOCK; 100 ms yields
  // TMV_ERROR_TIMEOUT and leaves the data size at 0.
  EXPECT_EQ(TMV_ERROR_WOULD_BLOCK, m_receiver->Receive(packet, nullptr));
  ASSERT_EQ(TMV_SUCCESS, m_receiver->SetReadTimeout(100));
  EXPECT_EQ(TMV_ERROR_TIMEOUT, m_receiver->Receive(packet, nullptr));
  EXPECT_EQ(0u, packet.GetDataSize());
}

TEST_P(UdpSocket, cancel_ends_a_blocked_receive) {
  // -1 replaces the fixture's 5000 ms time-out so only the cancel ends the receive.
  m_receiver->SetReadTimeout(-1);
  TMV_DataBuffer packet(64);
  BackgroundCall receive([&] { return m_receiver->Receive(packet, nullptr); });
  receive.WaitUntilBlocked();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(TMV_SUCCESS, m_receiver->Cancel(true));
  EXPECT_EQ(TMV_ERROR_CANCELLED, receive.Finish());
  // The cancel stays in force for later receives.
  EXPECT_EQ(TMV_ERROR_CANCELLED, m_receiver->Receive(packet, nullptr));
}

TEST_P(UdpSocket, connected_socket_sends_to_and_receives_from_its_peer_only) {
  // Connect on a UDP socket fixes its peer, so Send can pass no destination.
  ASSERT_EQ(TMV_SUCCESS, m_sender->Connect(ReceiverAddress(), 5000));
  EXPECT_EQ(ReceiverAddress(), InfoOf(*m_sender).remoteAddress);
  ASSERT_EQ(TMV_SUCCESS, m_sender->Send(Packet("to peer"), nullptr));
  TMV_DataBuffer packet(64);
  ASSERT_EQ(TMV_SUCCESS, m_receiver->Receive(packet, nullptr));
  EXPECT_EQ("to peer", Bytes(packet));

  // A connected socket takes datagrams from its peer only.
  TMV_UdpSocket stranger(0, GetParam().ipv6);
  const TMV_SocketAddress sender = InfoOf(*m_sender).localAddress;
  // The stranger's datagram is sent before the reply, so receiving "reply" first shows the
  // stranger's was dropped.
  ASSERT_EQ(TMV_SUCCESS, stranger.Send(Packet("stranger"), &sender));
  ASSERT_EQ(TMV_SUCCESS, m_receiver->Send(Packet("reply"), &sender));
  m_sender->SetReadTimeout(5000);
  ASSERT_EQ(TMV_SUCCESS, m_sender->Receive(packet, nullptr));
  EXPECT_EQ("reply", Bytes(packet));
}

TEST_P(UdpSocket, sockets_bound_with_reuse_share_a_port_and_others_cannot) {
  const TMV_SocketAddress shared = MakeAddress(GetParam().loopback, 0);
  TMV_UdpSocket first(0, GetParam().ipv6);
  // Bound with reuse on an assigned port, which the next two sockets then try to take.
  ASSERT_EQ(TMV_SUCCESS, first.Bind(shared, true));
  const TMV_SocketAddress taken = MakeAddress(GetParam().loopback, LocalPort(first));
  TMV_UdpSocket second(0, GetParam().ipv6);
  EXPECT_EQ(TMV_SUCCESS, second.Bind(taken, true));
  TMV_UdpSocket third(0, GetParam().ipv6);
  // Without reuse the port already in use cannot be bound.
  EXPECT_EQ(TMV_ERROR_ADDRESS_IN_USE, third.Bind(taken, false));
}

TEST(UdpFamilies, ipv6_socket_leaves_ipv4_datagrams_to_an_ipv4_socket_on_its_port) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  TMV_UdpSocket ipv6(TMV_SOCKET_FLAG_CANCELLABLE, true);
  // IPv6 socket on the any address with reuse, then an IPv4 socket with reuse on the same port.
  ASSERT_EQ(TMV_SUCCESS, ipv6.Bind(MakeAddress("::", 0), true));
  const uint16_t port = LocalPort(ipv6);
  TMV_UdpSocket ipv4(TMV_SOCKET_FLAG_CANCELLABLE, false);
  ASSERT_EQ(TMV_SUCCESS, ipv4.Bind(MakeAddress("0.0.0.0", port), true));

  TMV_UdpSocket sender(0, false);
  const TMV_SocketAddress destination = MakeAddress("127.0.0.1", port);
  ASSERT_EQ(TMV_SUCCESS, sender.Send(Packet("v4"), &destination));
  TMV_DataBuffer packet(64);
  ipv4.SetReadTimeout(5000);
  ASSERT_EQ(TMV_SUCCESS, ipv4.Receive(packet, nullptr));
  EXPECT_EQ("v4", Bytes(packet));
  // Delivered once, to the IPv4 socket: nothing can follow on the IPv6 one.
  ipv6.SetReadTimeout(0);
  EXPECT_EQ(TMV_ERROR_WOULD_BLOCK, ipv6.Receive(packet, nullptr));
}

TEST(UdpFamilies, unreachable_destination_fails_the_send) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  // The test namespace routes nothing beyond its own subnets.
  TMV_UdpSocket socket(0, false);
  const TMV_SocketAddress nowhere = MakeAddress("192.0.2.1", 9);
  // The failure is reported by the Send call itself.
  EXPECT_EQ(TMV_ERROR_NETWORK_UNREACHABLE, socket.Send(Packet("x"), &nowhere));
}

}  // namespace
