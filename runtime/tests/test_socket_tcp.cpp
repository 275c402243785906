/*
 * Tests the TCP client and server sockets, once for each family in kSocketFamilies, through a
 * fixture that connects a client to a listening server over that family's loopback address and
 * keeps the accepted end. The suites cover connecting and accepting, byte streams and how closing
 * them reaches the peer, read and write time-outs, cancelling from another thread, IPv4 and IPv6
 * sharing one socket, re-creating a server socket, and connecting to a host that never answers.
 * Each blocking call that a test cancels runs in a BackgroundCall, and WaitUntilBlocked is awaited
 * first so the cancel reaches a call that is really waiting. Across the tests a time-out of 0
 * yields TMV_ERROR_WOULD_BLOCK, a positive one yields TMV_ERROR_TIMEOUT and -1 waits until
 * cancelled.
 */
#include "runtime/net/TMV_Socket.h"

// Everything else after the header under test, which must compile on its own.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/net/TMV_BlockerSocketMap.h"
#include "runtime/tests/support/TestNetwork.h"
#include "runtime/tests/support/TestSockets.h"
#include "runtime/tests/support/Wait.h"

namespace {

using quorbel_test::BackgroundCall;
using quorbel_test::ConnectOverLoopback;
using quorbel_test::InfoOf;
using quorbel_test::InputOf;
using quorbel_test::LocalPort;
using quorbel_test::MakeAddress;
using quorbel_test::OutputOf;
using quorbel_test::ReadBytes;
using quorbel_test::SocketFamily;
using quorbel_test::TcpConnection;

// On the veth subnet of the test namespace but owned by nobody: a connect to
// it waits for an answer that never comes.
constexpr const char* kAbsentHost = "10.77.0.99";

// Builds a byte pattern whose misplaced blocks show up: 131 is odd, so i*131 alone runs through
// all 256 byte values and repeats every 256 bytes, and the i/251 term shifts it once every 251
// bytes so that byte i+256 never equals byte i. For example, i=1 gives 131, i=2 gives 262&0xff=6,
// and i=251 gives (32881+1)&0xff=114.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
  return bytes;
}

// Writes 64 KiB chunks until a write fails, which with a peer that does not
// read happens once both socket buffers are full; returns that failure.
TMV_Result WriteUntilFailure(TMV_OutputStream& output) {
  // One chunk is reused for every write; the loop has no exit other than a failed write.
  const std::string chunk(65536, 'x');
  for (;;) {
    const TMV_Result result = output.WriteFully(chunk.data(), static_cast<uint32_t>(chunk.size()));
    if (TMV_Failed(result)) return result;
  }
}

class TcpSocket : public testing::TestWithParam<SocketFamily> {
 protected:
  // Skipped or stopped before ConnectOverLoopback when the test network is not there, so no test
  // body touches a missing connection.
  void SetUp() override {
    QUORBEL_REQUIRE_TEST_NETWORK();
    m_connection = ConnectOverLoopback(GetParam());
    // ConnectOverLoopback reports its own assertion failures; stopping here keeps the body from
    // dereferencing server, client or accepted when any of them was not made.
    ASSERT_FALSE(HasFailure());
  }

  // These accessors dereference the connection's pointers, so a test that resets one of them must
  // not call its accessor afterwards.
  TMV_TcpServerSocket& Server() { return *m_connection.server; }
  TMV_TcpClientSocket& Client() { return *m_connection.client; }
  TMV_Socket& Accepted() { return *m_connection.accepted; }

  TcpConnection m_connection;
};

// Runs every TcpSocket test once for each family, naming each instance with SocketFamilyName.
INSTANTIATE_TEST_SUITE_P(Families, TcpSocket, testing::ValuesIn(quorbel_test::kSocketFamilies),
                         quorbel_test::SocketFamilyName);

// --- Connecting and accepting ---

TEST_P(TcpSocket, both_ends_know_each_others_address) {
  const TMV_SocketInfo server = InfoOf(Server());
  const TMV_SocketInfo client = InfoOf(Client());
  const TMV_SocketInfo accepted = InfoOf(Accepted());
  const TMV_IpAddress loopback = quorbel_test::ParseAddress(GetParam().loopback);

  EXPECT_EQ(loopback, server.localAddress.GetIpAddress());
  // The server was bound to port 0, so a non-zero local port shows a port was assigned.
  EXPECT_NE(0, server.localAddress.GetPort());
  // Each end's local address must be the other end's remote address, and the accepted socket
  // shares the server's local address.
  EXPECT_EQ(server.localAddress, client.remoteAddress);
  EXPECT_EQ(server.localAddress, accepted.localAddress);
  EXPECT_EQ(client.localAddress, accepted.remoteAddress);
  EXPECT_EQ(loopback, client.localAddress.GetIpAddress());
}

TEST_P(TcpSocket, connect_to_a_port_nobody_listens_on_is_refused) {
  // Bound but not listening: the port is taken and refuses connections.
  TMV_TcpServerSocket closed(0, GetParam().ipv6);
  // Socket made with no flags and bound only, never given Listen, so its port exists but nothing
  // accepts on it.
  ASSERT_EQ(TMV_SUCCESS, closed.Bind(MakeAddress(GetParam().loopback, 0), false));

  TMV_TcpClientSocket client(TMV_SOCKET_FLAG_CANCELLABLE, GetParam().ipv6);
  EXPECT_EQ(TMV_ERROR_CONNECTION_REFUSED,
            client.Connect(MakeAddress(GetParam().loopback, LocalPort(closed)), 5000));
  // The refusal was reported once; asking again must not turn it into a
  // connection.
  EXPECT_EQ(TMV_ERROR_NOT_CONNECTED, client.WaitForConnection(1000));
}

// Neither a zero wait nor a 1000 ms wait may report success or time out when no connect was
// started.
TEST_P(TcpSocket, wait_for_connection_without_a_connect_is_no_connection) {
  TMV_TcpClientSocket client(TMV_SOCKET_FLAG_CANCELLABLE, GetParam().ipv6);
  EXPECT_EQ(TMV_ERROR_NOT_CONNECTED, client.WaitForConnection(0));
  EXPECT_EQ(TMV_ERROR_NOT_CONNECTED, client.WaitForConnection(1000));
}

TEST_P(TcpSocket, connect_without_waiting_is_finished_by_wait_for_connection) {
  TMV_TcpClientSocket client(TMV_SOCKET_FLAG_CANCELLABLE, GetParam().ipv6);
  // A time-out of 0 makes Connect start the connection and return without waiting.
  const TMV_Result started =
      client.Connect(MakeAddress(GetParam().loopback, LocalPort(Server())), 0);
  // A non-blocking connect is in progress on return, even over loopback.
  EXPECT_EQ(TMV_ERROR_WOULD_BLOCK, started);
  EXPECT_EQ(TMV_SUCCESS, client.WaitForConnection(5000));
  EXPECT_EQ(InfoOf(Server()).localAddress, InfoOf(client).remoteAddress);
}

TEST_P(TcpSocket, server_that_never_listened_listens_when_it_first_waits) {
  TMV_TcpServerSocket server(TMV_SOCKET_FLAG_CANCELLABLE, GetParam().ipv6);
  // Bound without a Listen call, so the first connects are refused.
  ASSERT_EQ(TMV_SUCCESS, server.Bind(MakeAddress(GetParam().loopback, 0), true));
  const TMV_SocketAddress address = MakeAddress(GetParam().loopback, LocalPort(server));

  TMV_Socket* accepted = nullptr;
  // WaitForNewClient is expected to start listening on its own; the accepted socket is handed back
  // through the pointer reference.
  BackgroundCall accept([&] { return server.WaitForNewClient(accepted, 10000, 0); });
  // Refused until the waiting server listens.
  ASSERT_TRUE(quorbel_test::WaitUntil([&] {
    // A fresh client on each attempt, because a refused client is not reused for a new connect.
    TMV_TcpClientSocket client(0, GetParam().ipv6);
    return client.Connect(address, 5000) == TMV_SUCCESS;
  }));
  EXPECT_EQ(TMV_SUCCESS, accept.Finish());
  // The socket handed out by WaitForNewClient belongs to the caller.
  delete accepted;
}

TEST_P(TcpSocket, accept_times_out_without_a_client) {
  // Starts out pointing at a live socket so the check below shows that a time-out clears the
  // out-parameter to nullptr.
  TMV_Socket* accepted = &Accepted();
  EXPECT_EQ(TMV_ERROR_TIMEOUT, Server().WaitForNewClient(accepted, 50, 0));
  EXPECT_EQ(nullptr, accepted);
  // With a zero wait and no pending client the result is TMV_ERROR_WOULD_BLOCK, not a time-out.
  EXPECT_EQ(TMV_ERROR_WOULD_BLOCK, Server().WaitForNewClient(accepted, 0, 0));
}

TEST_P(TcpSocket, listening_socket_has_no_streams) {
  // Both references start out holding the client's streams, so the IsNull checks show that the
  // failed calls clear them.
  TMV_InputStreamReference input = InputOf(Client());
  TMV_OutputStreamReference output = OutputOf(Client());
  EXPECT_EQ(TMV_ERROR_NOT_SUPPORTED, Server().GetInputStream(input));
  EXPECT_TRUE(input.IsNull());
  EXPECT_EQ(TMV_ERROR_NOT_SUPPORTED, Server().GetOutputStream(output));
  EXPECT_TRUE(output.IsNull());
}

// --- Streams ---

TEST_P(TcpSocket, bytes_arrive_whole_and_in_order_both_ways) {
  // 3 MiB plus 17 bytes, so the length is not a round multiple of any chunk size.
  const std::string request = Pattern(3 * 1024 * 1024 + 17);
  TMV_OutputStreamReference clientOut = OutputOf(Client());
  TMV_InputStreamReference serverIn = InputOf(Accepted());
  // More than both socket buffers hold: the writer must wait for the reader.
  std::thread writer([&] {
    EXPECT_EQ(TMV_SUCCESS,
              clientOut->WriteFully(request.data(), static_cast<uint32_t>(request.size())));
  });
  const std::string received = ReadBytes(*serverIn, request.size());
  writer.join();
  EXPECT_TRUE(received == request);

  TMV_OutputStreamReference serverOut = OutputOf(Accepted());
  ASSERT_EQ(TMV_SUCCESS, serverOut->WriteLine("reply"));
  ASSERT_EQ(TMV_SUCCESS, serverOut->Flush());
  TMV_InputStreamReference clientIn = InputOf(Client());
  // WriteLine ends the line with a carriage return and line feed, so five letters arrive as seven
  // bytes.
  EXPECT_EQ("reply\r\n", ReadBytes(*clientIn, 7));
}

TEST_P(TcpSocket, orderly_close_ends_the_stream_after_the_last_byte) {
  TMV_InputStreamReference input = InputOf(Accepted());
  {
    TMV_OutputStreamReference output = OutputOf(Client());
    ASSERT_EQ(TMV_SUCCESS, output->WriteString("last"));
  }
  m_connection.client.reset();

  EXPECT_EQ("last", ReadBytes(*input, 4));
  char byte = 0;
  // Set to 99 so the check shows Read writes 0 at the end of the stream.
  uint32_t count = 99;
  EXPECT_EQ(TMV_ERROR_END_OF_STREAM, input->Read(&byte, 1, &count));
  EXPECT_EQ(0u, count);
  // Nothing buffered, but a Read would not wait: it reports the close.
  uint64_t available = 0;
  EXPECT_EQ(TMV_SUCCESS, input->GetAvailable(available));
  EXPECT_EQ(1u, available);
}

TEST_P(TcpSocket, available_counts_the_bytes_waiting) {
  TMV_InputStreamReference input = InputOf(Accepted());
  // Set to 99 so the check shows GetAvailable writes 0 when nothing is waiting.
  uint64_t available = 99;
  ASSERT_EQ(TMV_SUCCESS, input->GetAvailable(available));
  EXPECT_EQ(0u, available);

  ASSERT_EQ(TMV_SUCCESS, OutputOf(Client())->WriteFully("12345", 5));
  // Polled because the five bytes reach the peer only some time after WriteFully returns.
  EXPECT_TRUE(quorbel_test::WaitUntil(
      [&] { return input->GetAvailable(available) == TMV_SUCCESS && available == 5; }));
}

TEST_P(TcpSocket, stream_keeps_the_connection_open_after_its_socket_is_gone) {
  TMV_InputStreamReference input = InputOf(Client());
  TMV_OutputStreamReference output = OutputOf(Client());
  // Destroys the client socket while its input and output references stay alive.
  m_connection.client.reset();

  TMV_OutputStreamReference serverOut = OutputOf(Accepted());
  ASSERT_EQ(TMV_SUCCESS, serverOut->WriteFully("ping", 4));
  EXPECT_EQ("ping", ReadBytes(*input, 4));
  ASSERT_EQ(TMV_SUCCESS, output->WriteFully("pong", 4));
  TMV_InputStreamReference serverIn = InputOf(Accepted());
  EXPECT_EQ("pong", ReadBytes(*serverIn, 4));

  // The last holder closes the descriptor, which the peer sees.
  input.Release();
  output.Release();
  char byte = 0;
  EXPECT_EQ(TMV_ERROR_END_OF_STREAM, serverIn->Read(&byte, 1));
}

TEST_P(TcpSocket, write_of_null_data_fails_and_leaves_the_connection_usable) {
  TMV_OutputStreamReference output = OutputOf(Client());
  // Set to 99 so the check shows a rejected write reports 0 bytes written.
  uint32_t written = 99;
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, output->Write(nullptr, 4, &written));
  EXPECT_EQ(0u, written);
  ASSERT_EQ(TMV_SUCCESS, output->WriteFully("okay", 4));
  TMV_InputStreamReference input = InputOf(Accepted());
  EXPECT_EQ("okay", ReadBytes(*input, 4));
}

TEST_P(TcpSocket, write_after_the_peer_went_fails_without_ending_the_process) {
  // Closing the accepted end leaves the client writing to a peer that is gone.
  m_connection.accepted.reset();
  TMV_OutputStreamReference output = OutputOf(Client());
  // The first writes may still be taken before the peer's reset arrives.
  TMV_Result result = TMV_SUCCESS;
  ASSERT_TRUE(quorbel_test::WaitUntil([&] {
    result = output->WriteFully("data", 4);
    return TMV_Failed(result);
  }));
  // The loop ends on the first failure, and that failure must be a connection reset, reached
  // without the process ending.
  EXPECT_EQ(TMV_ERROR_CONNECTION_RESET, result);
}

// --- Time-outs ---

TEST_P(TcpSocket, read_waits_no_longer_than_its_time_out) {
  TMV_InputStreamReference input = InputOf(Accepted());
  char byte = 0;
  uint32_t count = 99;
  // A 100 ms read time-out with nothing sent must end the read with TMV_ERROR_TIMEOUT and a count
  // of 0.
  ASSERT_EQ(TMV_SUCCESS, Accepted().SetReadTimeout(100));
  EXPECT_EQ(TMV_ERROR_TIMEOUT, input->Read(&byte, 1, &count));
  EXPECT_EQ(0u, count);
  ASSERT_EQ(TMV_SUCCESS, Accepted().SetReadTimeout(0));
  EXPECT_EQ(TMV_ERROR_WOULD_BLOCK, input->Read(&byte, 1, &count));
  // The connection is still good after both.
  ASSERT_EQ(TMV_SUCCESS, Accepted().SetReadTimeout(5000));
  ASSERT_EQ(TMV_SUCCESS, OutputOf(Client())->WriteFully("z", 1));
  EXPECT_EQ("z", ReadBytes(*input, 1));
}

TEST_P(TcpSocket, write_to_a_peer_that_does_not_read_times_out) {
  TMV_OutputStreamReference output = OutputOf(Client());
  // With nobody reading on the accepted end, the buffers fill and a write then waits up to 100 ms
  // before failing.
  ASSERT_EQ(TMV_SUCCESS, Client().SetWriteTimeout(100));
  EXPECT_EQ(TMV_ERROR_TIMEOUT, WriteUntilFailure(*output));
  // The peer's window may grow meanwhile; without a time-out the writes
  // still end as soon as there is no room.
  ASSERT_EQ(TMV_SUCCESS, Client().SetWriteTimeout(0));
  EXPECT_EQ(TMV_ERROR_WOULD_BLOCK, WriteUntilFailure(*output));
}

// --- Cancellation ---

TEST_P(TcpSocket, cancel_from_another_thread_ends_a_blocked_accept_for_good) {
  TMV_Socket* accepted = nullptr;
  // A time-out of -1 waits with no limit, so only the cancel can end this call.
  BackgroundCall accept([&] { return Server().WaitForNewClient(accepted, -1, 0); });
  accept.WaitUntilBlocked();
  // Stops the test when the helper could not see the call block.
  ASSERT_FALSE(HasFatalFailure());
  // Cancel(false) on the listening socket; the later call shows the cancel stays in force.
  EXPECT_EQ(TMV_SUCCESS, Server().Cancel(false));
  EXPECT_EQ(TMV_ERROR_CANCELLED, accept.Finish());
  // A cancelled accept leaves the out-parameter null.
  EXPECT_EQ(nullptr, accepted);
  EXPECT_EQ(TMV_ERROR_CANCELLED, Server().WaitForNewClient(accepted, -1, 0));
}

TEST_P(TcpSocket, cancel_ends_a_blocked_read) {
  TMV_InputStreamReference input = InputOf(Accepted());
  char byte = 0;
  BackgroundCall read([&] { return input->Read(&byte, 1); });
  read.WaitUntilBlocked();
  ASSERT_FALSE(HasFatalFailure());
  // Cancel(true) on the accepted end both ends the blocked read and shuts the connection down.
  EXPECT_EQ(TMV_SUCCESS, Accepted().Cancel(true));
  EXPECT_EQ(TMV_ERROR_CANCELLED, read.Finish());
  // The shutdown reaches the peer as the end of the stream.
  char peerByte = 0;
  EXPECT_EQ(TMV_ERROR_END_OF_STREAM, InputOf(Client())->Read(&peerByte, 1));
}

TEST_P(TcpSocket, cancel_by_thread_ends_a_blocked_write) {
  TMV_OutputStreamReference output = OutputOf(Client());
  // Writes until a write fails; with no reader the thread ends up waiting inside a write.
  BackgroundCall write([&] { return WriteUntilFailure(*output); });
  write.WaitUntilBlocked();
  ASSERT_FALSE(HasFatalFailure());
  // The thread is known only while it waits; between two waits it may be
  // caught sending.
  EXPECT_TRUE(quorbel_test::WaitUntil(
      [&] { return TMV_CancelBlockerSocket(write.ThreadId()) == TMV_SUCCESS; }));
  EXPECT_EQ(TMV_ERROR_CANCELLED, write.Finish());
}

// --- Both families on one socket ---

TEST(TcpDualStack, ipv6_server_on_the_any_address_accepts_an_ipv4_client) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  // IPv6 server bound to the any address "::" on an assigned port.
  TMV_TcpServerSocket server(TMV_SOCKET_FLAG_CANCELLABLE, true);
  ASSERT_EQ(TMV_SUCCESS, server.Bind(MakeAddress("::", 0), true));
  ASSERT_EQ(TMV_SUCCESS, server.Listen(5));
  TMV_TcpClientSocket client(TMV_SOCKET_FLAG_CANCELLABLE, false);
  ASSERT_EQ(TMV_SUCCESS, client.Connect(MakeAddress("127.0.0.1", LocalPort(server)), 5000));

  TMV_Socket* accepted = nullptr;
  ASSERT_EQ(TMV_SUCCESS, server.WaitForNewClient(accepted, 5000, 0));
  // Takes ownership of the accepted socket so it is deleted however the test ends.
  std::unique_ptr<TMV_Socket> owner(accepted);
  // The IPv4 peer appears as its IPv4-mapped IPv6 address.
  EXPECT_EQ(quorbel_test::ParseAddress("::ffff:127.0.0.1"),
            InfoOf(*accepted).remoteAddress.GetIpAddress());
  ASSERT_EQ(TMV_SUCCESS, OutputOf(client)->WriteFully("v4", 2));
  TMV_InputStreamReference input = InputOf(*accepted);
  EXPECT_EQ("v4", ReadBytes(*input, 2));
}

TEST(TcpDualStack, ipv6_client_reaches_an_ipv4_server_by_its_ipv4_address) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  TMV_TcpServerSocket server(TMV_SOCKET_FLAG_CANCELLABLE, false);
  ASSERT_EQ(TMV_SUCCESS, server.Bind(MakeAddress("127.0.0.1", 0), true));
  ASSERT_EQ(TMV_SUCCESS, server.Listen(5));
  TMV_TcpClientSocket client(TMV_SOCKET_FLAG_CANCELLABLE, true);
  // An IPv6 client is given an IPv4 address and must still connect and be accepted.
  EXPECT_EQ(TMV_SUCCESS, client.Connect(MakeAddress("127.0.0.1", LocalPort(server)), 5000));
  TMV_Socket* accepted = nullptr;
  EXPECT_EQ(TMV_SUCCESS, server.WaitForNewClient(accepted, 5000, 0));
  delete accepted;
}

// --- Re-creating a server socket ---

TEST(TcpServerRecreate, new_socket_has_the_family_asked_for) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  TMV_TcpServerSocket server(TMV_SOCKET_FLAG_CANCELLABLE, false);
  // An IPv4 socket cannot bind the IPv6 loopback, so Bind must fail here.
  EXPECT_NE(TMV_SUCCESS, server.Bind(MakeAddress("::1", 0), true));
  // Recreate(true, ...) replaces the socket with an IPv6 one, after which the same bind succeeds.
  ASSERT_EQ(TMV_SUCCESS, server.Recreate(true, TMV_SOCKET_FLAG_CANCELLABLE));
  ASSERT_EQ(TMV_SUCCESS, server.Bind(MakeAddress("::1", 0), true));
  ASSERT_EQ(TMV_SUCCESS, server.Listen(5));
  TMV_TcpClientSocket client(0, true);
  EXPECT_EQ(TMV_SUCCESS, client.Connect(MakeAddress("::1", LocalPort(server)), 5000));
}

TEST(TcpServerRecreate, cancel_with_shutdown_ends_an_accept_without_a_wake_up_pair) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  TMV_TcpServerSocket server(TMV_SOCKET_FLAG_CANCELLABLE, true);
  // Re-made as IPv4 with no flags passed, then bound to the IPv4 loopback.
  ASSERT_EQ(TMV_SUCCESS, server.Recreate(false));
  ASSERT_EQ(TMV_SUCCESS, server.Bind(MakeAddress("127.0.0.1", 0), true));
  ASSERT_EQ(TMV_SUCCESS, server.Listen(5));
  TMV_Socket* accepted = nullptr;
  BackgroundCall accept([&] { return server.WaitForNewClient(accepted, -1, 0); });
  accept.WaitUntilBlocked();
  ASSERT_FALSE(HasFatalFailure());
  // Cancel(true) must end the accept on a socket re-made this way.
  EXPECT_EQ(TMV_SUCCESS, server.Cancel(true));
  EXPECT_EQ(TMV_ERROR_CANCELLED, accept.Finish());
}

// --- A peer that does not answer ---

TEST(TcpConnect, connect_to_an_absent_host_ends_at_its_time_out) {
  // Needs the veth subnet, where kAbsentHost lives.
  QUORBEL_REQUIRE_TEST_VETH();
  TMV_TcpClientSocket client(TMV_SOCKET_FLAG_CANCELLABLE, false);
  // Nobody answers kAbsentHost, so the connect can end only when its 200 ms time-out runs out.
  EXPECT_EQ(TMV_ERROR_TIMEOUT, client.Connect(MakeAddress(kAbsentHost, 80), 200));
}

TEST(TcpConnect, cancel_ends_a_connect_that_waits_without_limit) {
  QUORBEL_REQUIRE_TEST_VETH();
  TMV_TcpClientSocket client(TMV_SOCKET_FLAG_CANCELLABLE, false);
  // A time-out of -1 waits without limit; only Cancel ends it.
  BackgroundCall connect([&] { return client.Connect(MakeAddress(kAbsentHost, 80), -1); });
  connect.WaitUntilBlocked();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(TMV_SUCCESS, client.Cancel(true));
  EXPECT_EQ(TMV_ERROR_CANCELLED, connect.Finish());
}

}  // namespace
