/*
 * Tests the datagram streams over two loopback UDP sockets. The input stream hands out the payload
 * of one datagram at a time, in as many reads as the caller needs, keeps at most the size it was
 * given, skips empty datagrams and reports each datagram's sender through GetInfo. The output
 * stream collects what is written and sends it as one datagram per flush to the given destination.
 */
#include "upnp/ssdp/FRW_DatagramStreams.h"

// Everything else after the header under test, which must compile on its own.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "runtime/tests/support/TestNetwork.h"
#include "runtime/tests/support/TestSockets.h"

namespace {

using quorbel_test::LocalPort;
using quorbel_test::MakeAddress;

// Two UDP sockets on loopback: a sender and a receiver.
class DatagramStreams : public testing::Test {
 protected:
  void SetUp() override {
    QUORBEL_REQUIRE_TEST_NETWORK();
    m_receiver.reset(new TMV_UdpSocket(TMV_SOCKET_FLAG_CANCELLABLE, false));
    // Port 0 binds a free port; LocalPort reads back the one chosen, which is where Send aims.
    ASSERT_EQ(TMV_SUCCESS, m_receiver->Bind(MakeAddress("127.0.0.1", 0), false));
    // A lost datagram makes a read fail after two seconds instead of blocking the test.
    ASSERT_EQ(TMV_SUCCESS, m_receiver->SetReadTimeout(2000));
    m_sender.reset(new TMV_UdpSocket(TMV_SOCKET_FLAG_CANCELLABLE, false));
    ASSERT_EQ(TMV_SUCCESS, m_sender->Bind(MakeAddress("127.0.0.1", 0), false));
  }

  void Send(const std::string& bytes) {
    const TMV_DataBuffer packet(bytes.data(), static_cast<uint32_t>(bytes.size()), true);
    const TMV_SocketAddress destination = MakeAddress("127.0.0.1", LocalPort(*m_receiver));
    ASSERT_EQ(TMV_SUCCESS, m_sender->Send(packet, &destination));
  }

  // The string is sized for the full request and cut to the bytes actually read.
  std::string Read(FRW_InputDatagramStream& stream, uint32_t count) {
    std::string bytes(count, '\0');
    uint32_t got = 0;
    EXPECT_EQ(TMV_SUCCESS, stream.Read(&bytes[0], count, &got));
    bytes.resize(got);
    return bytes;
  }

  std::unique_ptr<TMV_UdpSocket> m_receiver;
  std::unique_ptr<TMV_UdpSocket> m_sender;
};

TEST_F(DatagramStreams, a_datagram_is_handed_out_in_pieces_and_never_joined_to_the_next) {
  // The 2000 bounds how much of one datagram the stream keeps, as the next test shows.
  FRW_InputDatagramStream stream(m_receiver.get(), 2000);
  Send(std::string(100, 'a') + std::string(100, 'b') + std::string(100, 'c'));
  Send("next");
  EXPECT_EQ(std::string(100, 'a'), Read(stream, 100));
  EXPECT_EQ(std::string(100, 'b'), Read(stream, 100));
  // 300 bytes arrived and 200 were read, so 100 remain.
  EXPECT_EQ(100u, stream.GetPendingBytes());
  // Asking for 1000 gives only the 100 left of this datagram; "next" is not joined to them.
  EXPECT_EQ(std::string(100, 'c'), Read(stream, 1000));
  EXPECT_EQ(0u, stream.GetPendingBytes());
  EXPECT_EQ("next", Read(stream, 1000));
}

TEST_F(DatagramStreams, a_longer_datagram_is_read_as_its_first_bytes) {
  FRW_InputDatagramStream stream(m_receiver.get(), 2000);
  Send(std::string(2000, 'x') + std::string(500, 'y'));
  Send("after");
  // The 2500-byte datagram yields only its first 2000 bytes; the 500 'y' bytes are dropped and the
  // next read starts at "after".
  EXPECT_EQ(std::string(2000, 'x'), Read(stream, 4096));
  EXPECT_EQ("after", Read(stream, 4096));
}

TEST_F(DatagramStreams, empty_datagrams_are_skipped) {
  FRW_InputDatagramStream stream(m_receiver.get(), 2000);
  Send("");
  Send("");
  Send("data");
  EXPECT_EQ("data", Read(stream, 100));
}

TEST_F(DatagramStreams, the_sender_of_each_datagram_is_reported) {
  FRW_InputDatagramStream stream(m_receiver.get(), 2000);
  TMV_UdpSocket other(TMV_SOCKET_FLAG_CANCELLABLE, false);
  ASSERT_EQ(TMV_SUCCESS, other.Bind(MakeAddress("127.0.0.1", 0), false));
  Send("one");
  const TMV_DataBuffer packet("two", 3, true);
  const TMV_SocketAddress destination = MakeAddress("127.0.0.1", LocalPort(*m_receiver));
  ASSERT_EQ(TMV_SUCCESS, other.Send(packet, &destination));

  TMV_SocketInfo info;
  EXPECT_EQ("one", Read(stream, 100));
  ASSERT_EQ(TMV_SUCCESS, stream.GetInfo(info));
  // The info describes the datagram last read: its sender's port, and the receiver's as the local
  // port.
  EXPECT_EQ(LocalPort(*m_sender), info.remoteAddress.GetPort());
  EXPECT_EQ(LocalPort(*m_receiver), info.localAddress.GetPort());
  EXPECT_EQ("two", Read(stream, 100));
  ASSERT_EQ(TMV_SUCCESS, stream.GetInfo(info));
  EXPECT_EQ(LocalPort(other), info.remoteAddress.GetPort());
}

TEST_F(DatagramStreams, a_receive_failure_is_returned_with_nothing_read) {
  FRW_InputDatagramStream stream(m_receiver.get(), 2000);
  // Nothing is sent, so the shortened timeout makes the read fail within 20 ms.
  ASSERT_EQ(TMV_SUCCESS, m_receiver->SetReadTimeout(20));
  char byte = 0;
  uint32_t got = 7;
  EXPECT_EQ(TMV_ERROR_TIMEOUT, stream.Read(&byte, 1, &got));
  // The byte count starts at 7 so the test sees the failing read set it to 0.
  EXPECT_EQ(0u, got);
  uint64_t value = 0;
  // The stream offers no position, count of available bytes or seeking.
  EXPECT_EQ(TMV_FAILURE, stream.Tell(value));
  EXPECT_EQ(TMV_FAILURE, stream.GetAvailable(value));
  EXPECT_EQ(TMV_FAILURE, stream.Seek(0));
}

TEST_F(DatagramStreams, output_sends_what_it_collected_as_one_datagram_per_flush) {
  const TMV_SocketAddress destination = MakeAddress("127.0.0.1", LocalPort(*m_receiver));
  // Though the stream is given 4, the 23 bytes written before the flush still leave as one
  // datagram.
  FRW_OutputDatagramStream out(m_sender.get(), 4, &destination);
  ASSERT_EQ(TMV_SUCCESS, out.WriteFully("M-SEARCH ", 9));
  ASSERT_EQ(TMV_SUCCESS, out.WriteFully("* HTTP/1.1\r\n\r\n", 14));
  ASSERT_EQ(TMV_SUCCESS, out.Flush());
  // Nothing collected: no empty datagram.
  ASSERT_EQ(TMV_SUCCESS, out.Flush());
  ASSERT_EQ(TMV_SUCCESS, out.WriteFully("second", 6));
  ASSERT_EQ(TMV_SUCCESS, out.Flush());

  TMV_DataBuffer packet(100);
  ASSERT_EQ(TMV_SUCCESS, m_receiver->Receive(packet, nullptr));
  EXPECT_EQ("M-SEARCH * HTTP/1.1\r\n\r\n",
            std::string(reinterpret_cast<const char*>(packet.GetData()), packet.GetDataSize()));
  ASSERT_EQ(TMV_SUCCESS, m_receiver->Receive(packet, nullptr));
  EXPECT_EQ("second",
            std::string(reinterpret_cast<const char*>(packet.GetData()), packet.GetDataSize()));
  uint64_t position = 0;
  // The output stream, like the input stream, reports no position.
  EXPECT_EQ(TMV_FAILURE, out.Tell(position));
}

}  // namespace
