/*
 * Exercises the BSD socket classes against the Linux kernel. It covers what each kind sets on its
 * descriptor, SIGPIPE handling, listening and accepting, sockets whose creation failed, byte
 * counting, flushing and TCP_NODELAY, buffer sizes, unacknowledged data and resets on close.
 * Checks read options straight from the descriptor with getsockopt, so they do not rely on the
 * classes' own getters. AcceptOverLoopback yields a listener, a connected client and the accepted
 * server side. NoFreeDescriptors exhausts descriptors for the span of a scope, so a test can fail
 * inside it and succeed after it.
 */
#include "runtime/net/TMV_BsdSocket.h"

// Everything else after the header under test, which must compile on its own.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/net/TMV_SocketErrors.h"
#include "runtime/tests/support/TestNetwork.h"
#include "runtime/tests/support/TestSockets.h"
#include "runtime/tests/support/Wait.h"

namespace {

using quorbel_test::InfoOf;
using quorbel_test::InputOf;
using quorbel_test::LocalPort;
using quorbel_test::MakeAddress;
using quorbel_test::OutputOf;
using quorbel_test::ReadBytes;

// Starts at -1, a value none of the options read here is expected to hold. A failed getsockopt
// therefore also shows as a mismatch.
int GetIntOption(int descriptor, int level, int name) {
  int value = -1;
  socklen_t length = sizeof(value);
  EXPECT_EQ(0, getsockopt(descriptor, level, name, &value, &length));
  return value;
}

// The BSD socket behind a front socket.
TMV_BsdSocket& BsdOf(TMV_Socket& socket) {
  // On a reference, dynamic_cast throws std::bad_cast if the implementation is not a
  // TMV_BsdSocket.
  return dynamic_cast<TMV_BsdSocket&>(socket.Implementation());
}

// An accepted connection over loopback: the listener, the client and the
// server's side.
struct Accepted {
  std::unique_ptr<TMV_BsdTcpServerSocket> server;
  std::unique_ptr<TMV_BsdTcpClientSocket> client;
  std::unique_ptr<TMV_Socket> socket;
};

// Binding to port 0 lets the system choose a free port, which LocalPort reads back for the client.
// Failures are only recorded, not returned, so callers assert that the socket is non-null before
// using it. Members are destroyed in reverse order: the accepted side, then the client, then the
// listener.
Accepted AcceptOverLoopback(bool ipv6) {
  const char* loopback = ipv6 ? "::1" : "127.0.0.1";
  Accepted result;
  result.server.reset(new TMV_BsdTcpServerSocket(0, ipv6));
  EXPECT_EQ(TMV_SUCCESS, result.server->Bind(MakeAddress(loopback, 0), true));
  EXPECT_EQ(TMV_SUCCESS, result.server->Listen(5));
  result.client.reset(new TMV_BsdTcpClientSocket(0, ipv6));
  EXPECT_EQ(TMV_SUCCESS,
            result.client->Connect(MakeAddress(loopback, LocalPort(*result.server)), 5000));
  TMV_Socket* socket = nullptr;
  EXPECT_EQ(TMV_SUCCESS, result.server->WaitForNewClient(socket, 5000, 0));
  result.socket.reset(socket);
  return result;
}

// Lists /proc/self/fd, skipping the . and .. entries; the directory's own descriptor appears in
// the listing too. Starts at 2 for the standard streams, and falls back to 1023 when /proc cannot
// be opened.
int HighestOpenDescriptor() {
  int highest = 2;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 1023;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') highest = std::max(highest, std::stoi(entry->d_name));
  }
  closedir(dir);
  return highest;
}

// Leaves the process without a free descriptor for its lifetime: the soft
// limit is lowered to just above the descriptors in use and the gap below it
// is filled. Everything is given back at the end.
class NoFreeDescriptors {
 public:
  // If either limit call fails, nothing is changed and Active stays false, which the tests assert.
  // For example, with descriptors 0 to 5 open and the listing on 6, the soft limit becomes 7. Once
  // 6 is closed again, the loop opens /dev/null into it and into any other gap below 7, until open
  // fails.
  NoFreeDescriptors() {
    if (getrlimit(RLIMIT_NOFILE, &m_saved) != 0) return;
    rlimit lowered = m_saved;
    lowered.rlim_cur = static_cast<rlim_t>(HighestOpenDescriptor()) + 1;
    if (setrlimit(RLIMIT_NOFILE, &lowered) != 0) return;
    m_lowered = true;
    for (;;) {
      const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      m_fillers.push_back(fd);
    }
  }
  ~NoFreeDescriptors() {
    for (int fd : m_fillers) close(fd);
    if (m_lowered) setrlimit(RLIMIT_NOFILE, &m_saved);
  }
  // A copy would close the same fillers a second time.
  NoFreeDescriptors(const NoFreeDescriptors&) = delete;
  NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

  bool Active() const { return m_lowered; }

 private:
  rlimit m_saved{};
  bool m_lowered = false;
  std::vector<int> m_fillers;
};

// --- Descriptor set-up ---

struct SocketKind {
  // The row's source line, printed by SCOPED_TRACE so that a failure points at its row.
  int line;
  const char* name;
  std::function<TMV_BsdSocket*()> make;
  int v6only;  // expected IPV6_V6ONLY on an IPv6 socket, -1 for an IPv4 one
  // Expected SO_BROADCAST: 1 for the UDP kinds, 0 for TCP.
  int broadcast;
};

// Built once, on the first call. Each make returns a new socket that the caller owns.
const std::vector<SocketKind>& SocketKinds() {
  static const std::vector<SocketKind> kinds = {
      {__LINE__, "TCP client IPv4", [] { return new TMV_BsdTcpClientSocket(0, false); }, -1, 0},
      {__LINE__, "TCP client IPv6", [] { return new TMV_BsdTcpClientSocket(0, true); }, 0, 0},
      {__LINE__, "TCP server IPv6", [] { return new TMV_BsdTcpServerSocket(1, true); }, 0, 0},
      {__LINE__, "UDP IPv4", [] { return new TMV_BsdUdpSocket(1, false); }, -1, 1},
      {__LINE__, "UDP IPv6", [] { return new TMV_BsdUdpSocket(0, true); }, 1, 1},
      {__LINE__, "multicast IPv6", [] { return new TMV_BsdUdpMulticastSocket(1, true); }, 1, 1},
  };
  return kinds;
}

// Every kind must be non-blocking and close-on-exec. IsIpv6 must hold exactly for rows with v6only
// at 0 or above. IPv6 TCP sockets are expected to be dual-stack (V6ONLY 0), IPv6 UDP ones
// IPv6-only (V6ONLY 1).
TEST(BsdSocket, every_kind_is_close_on_exec_non_blocking_and_set_for_its_use) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  for (const SocketKind& kind : SocketKinds()) {
    SCOPED_TRACE(testing::Message() << "row at line " << kind.line << ": " << kind.name);
    std::unique_ptr<TMV_BsdSocket> socket(kind.make());
    const int fd = socket->GetDescriptor();
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(kind.v6only >= 0, socket->IsIpv6());
    if (kind.v6only >= 0) {
      EXPECT_EQ(kind.v6only, GetIntOption(fd, IPPROTO_IPV6, IPV6_V6ONLY));
    }
    EXPECT_EQ(kind.broadcast, GetIntOption(fd, SOL_SOCKET, SO_BROADCAST));
  }
}

// The socket returned by accept must carry the listener's family and the same descriptor flags as
// a constructed socket.
TEST(BsdSocket, accepted_socket_takes_its_listeners_family_and_is_close_on_exec) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  for (const bool ipv6 : {false, true}) {
    SCOPED_TRACE(ipv6 ? "IPv6" : "IPv4");
    Accepted accepted = AcceptOverLoopback(ipv6);
    ASSERT_NE(nullptr, accepted.socket);
    TMV_BsdSocket& socket = BsdOf(*accepted.socket);
    EXPECT_EQ(ipv6, socket.IsIpv6());
    EXPECT_TRUE(fcntl(socket.GetDescriptor(), F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(fcntl(socket.GetDescriptor(), F_GETFL) & O_NONBLOCK);
  }
}

// sigaction with a null new action only reads the current one. Construction must replace the
// default disposition with SIG_IGN but leave an installed handler alone. The saved action is
// restored at the end so that later tests see the original.
TEST(BsdSocket, construction_ignores_a_default_sigpipe_but_keeps_a_programs_handler) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  struct sigaction saved;
  ASSERT_EQ(0, sigaction(SIGPIPE, nullptr, &saved));

  signal(SIGPIPE, SIG_DFL);
  { TMV_BsdTcpClientSocket socket(0, false); }
  struct sigaction now;
  ASSERT_EQ(0, sigaction(SIGPIPE, nullptr, &now));
  EXPECT_EQ(SIG_IGN, now.sa_handler);

  // A lambda without captures converts to a plain function pointer, so it can serve as a signal
  // handler.
  void (*handler)(int) = [](int) {};
  signal(SIGPIPE, handler);
  { TMV_BsdUdpSocket socket(0, false); }
  ASSERT_EQ(0, sigaction(SIGPIPE, nullptr, &now));
  EXPECT_EQ(handler, now.sa_handler);

  sigaction(SIGPIPE, &saved, nullptr);
}

// --- Listening and accepting ---

TEST(BsdSocket, listen_keeps_its_backlog_and_a_first_wait_listens_with_twenty) {
  // The backlog reads 0 until Listen, and Listen keeps the number given. A server never told to
  // listen does so with 20 at its first wait. With a zero time-out and no client, that wait
  // returns WOULD_BLOCK, and SO_ACCEPTCONN confirms that the descriptor now listens.
  QUORBEL_REQUIRE_TEST_NETWORK();
  TMV_BsdTcpServerSocket listened(0, false);
  ASSERT_EQ(TMV_SUCCESS, listened.Bind(MakeAddress("127.0.0.1", 0), true));
  EXPECT_EQ(0u, listened.GetBacklog());
  ASSERT_EQ(TMV_SUCCESS, listened.Listen(7));
  EXPECT_EQ(7u, listened.GetBacklog());

  TMV_BsdTcpServerSocket waited(0, false);
  ASSERT_EQ(TMV_SUCCESS, waited.Bind(MakeAddress("127.0.0.1", 0), true));
  TMV_Socket* client = nullptr;
  EXPECT_EQ(TMV_ERROR_WOULD_BLOCK, waited.WaitForNewClient(client, 0, 0));
  EXPECT_EQ(20u, waited.GetBacklog());
  EXPECT_EQ(1, GetIntOption(waited.GetDescriptor(), SOL_SOCKET, SO_ACCEPTCONN));
}

TEST(BsdSocket, accept_without_a_free_descriptor_is_transient_and_the_client_stays_queued) {
  // Over loopback the kernel completes the handshake before accept, so the client waits in the
  // listener's queue. With no free descriptor, accept fails with EMFILE and is classed as
  // transient. Once the scope has freed descriptors, the same client is accepted; it is recognised
  // because its local address is the accepted side's remote address.
  QUORBEL_REQUIRE_TEST_NETWORK();
  TMV_BsdTcpServerSocket server(TMV_SOCKET_FLAG_CANCELLABLE, false);
  ASSERT_EQ(TMV_SUCCESS, server.Bind(MakeAddress("127.0.0.1", 0), true));
  ASSERT_EQ(TMV_SUCCESS, server.Listen(5));
  TMV_BsdTcpClientSocket client(0, false);
  ASSERT_EQ(TMV_SUCCESS, client.Connect(MakeAddress("127.0.0.1", LocalPort(server)), 5000));

  TMV_Socket* accepted = nullptr;
  {
    NoFreeDescriptors exhausted;
    ASSERT_TRUE(exhausted.Active());
    const TMV_Result result = server.WaitForNewClient(accepted, 5000, TMV_SOCKET_FLAG_CANCELLABLE);
    EXPECT_EQ(TMV_ErrnoResult(EMFILE), result);
    EXPECT_TRUE(TMV_IsTransientAcceptFailure(result));
    EXPECT_EQ(nullptr, accepted);
  }
  ASSERT_EQ(TMV_SUCCESS, server.WaitForNewClient(accepted, 5000, TMV_SOCKET_FLAG_CANCELLABLE));
  std::unique_ptr<TMV_Socket> owner(accepted);
  EXPECT_EQ(InfoOf(client).localAddress, InfoOf(*accepted).remoteAddress);
}

// Descriptor and memory shortages, and errors about one pending connection, count as transient,
// and so do EPERM and EAGAIN. Bad-descriptor, bad-argument and not-a-socket errors, a time-out, a
// cancel and success do not.
TEST(BsdSocket, transient_accept_failures_are_told_from_fatal_ones) {
  struct Row {
    int line;
    TMV_Result result;
    bool transient;
  };
  const Row rows[] = {
      {__LINE__, TMV_MapSocketErrorCode(EMFILE), true},
      {__LINE__, TMV_MapSocketErrorCode(ENFILE), true},
      {__LINE__, TMV_MapSocketErrorCode(ENOBUFS), true},
      {__LINE__, TMV_MapSocketErrorCode(ENOMEM), true},
      {__LINE__, TMV_MapSocketErrorCode(ECONNABORTED), true},
      {__LINE__, TMV_MapSocketErrorCode(EPROTO), true},
      {__LINE__, TMV_MapSocketErrorCode(EPERM), true},
      {__LINE__, TMV_MapSocketErrorCode(EAGAIN), true},
      {__LINE__, TMV_MapSocketErrorCode(EBADF), false},
      {__LINE__, TMV_MapSocketErrorCode(EINVAL), false},
      {__LINE__, TMV_MapSocketErrorCode(ENOTSOCK), false},
      {__LINE__, TMV_ERROR_TIMEOUT, false},
      {__LINE__, TMV_ERROR_CANCELLED, false},
      {__LINE__, TMV_SUCCESS, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.transient, TMV_IsTransientAcceptFailure(row.result))
        << "row at line " << row.line;
  }
}

// --- A socket the system could not make ---

TEST(BsdSocket, failure_to_make_the_socket_is_what_every_operation_reports) {
  // Sockets created inside the exhausted scope have descriptor -1. They are used after the scope
  // ends, when descriptors are free again, and still report the EMFILE result from creation.
  // Listen returns LISTEN_FAILED instead and leaves the backlog at 0. Output arguments are reset:
  // the stream reference to null and the byte count to 0.
  QUORBEL_REQUIRE_TEST_NETWORK();
  std::unique_ptr<TMV_BsdTcpClientSocket> client;
  std::unique_ptr<TMV_BsdTcpServerSocket> server;
  std::unique_ptr<TMV_BsdUdpMulticastSocket> multicast;
  // The undefined-behaviour checker needs descriptors the first time it
  // checks a class's objects; one working socket of each kind first.
  {
    TMV_BsdTcpClientSocket warmClient(0, false);
    TMV_BsdTcpServerSocket warmServer(0, true);
    TMV_BsdUdpMulticastSocket warmMulticast(0, false);
  }
  {
    NoFreeDescriptors exhausted;
    ASSERT_TRUE(exhausted.Active());
    client.reset(new TMV_BsdTcpClientSocket(TMV_SOCKET_FLAG_CANCELLABLE, false));
    server.reset(new TMV_BsdTcpServerSocket(TMV_SOCKET_FLAG_CANCELLABLE, true));
    multicast.reset(new TMV_BsdUdpMulticastSocket(TMV_SOCKET_FLAG_CANCELLABLE, false));
  }
  const TMV_Result noDescriptor = TMV_ErrnoResult(EMFILE);
  const TMV_SocketAddress address = MakeAddress("127.0.0.1", 9);
  EXPECT_EQ(-1, client->GetDescriptor());
  EXPECT_EQ(noDescriptor, client->Bind(address, true));
  EXPECT_EQ(noDescriptor, client->Connect(address, 100));
  TMV_InputStreamReference input;
  EXPECT_EQ(noDescriptor, client->GetInputStream(input));
  EXPECT_TRUE(input.IsNull());
  TMV_Socket* accepted = nullptr;
  EXPECT_EQ(noDescriptor, server->WaitForNewClient(accepted, 100, 0));
  EXPECT_EQ(TMV_ERROR_LISTEN_FAILED, server->Listen(5));
  EXPECT_EQ(0u, server->GetBacklog());
  TMV_DataBuffer packet(16);
  EXPECT_EQ(noDescriptor, multicast->Send(packet, &address));
  EXPECT_EQ(noDescriptor, multicast->Receive(packet, nullptr));
  EXPECT_EQ(noDescriptor, multicast->JoinGroup(quorbel_test::ParseAddress("239.255.255.250"),
                                               TMV_IpAddress::Any));
  EXPECT_EQ(noDescriptor, client->SetSendBufferSize(4096));
  EXPECT_EQ(noDescriptor, client->SetReceiveBufferSize(4096));
  EXPECT_EQ(noDescriptor, client->ShutdownSend());
  uint32_t queued = 1;
  EXPECT_EQ(noDescriptor, client->GetUnacknowledgedBytes(queued));
  EXPECT_EQ(0u, queued);
  EXPECT_EQ(noDescriptor, client->SetResetOnClose());
  // Cancelling such a socket is harmless.
  EXPECT_EQ(TMV_SUCCESS, client->Cancel(true));
}

// --- Counting and flushing ---

TEST(BsdSocket, bytes_read_and_written_are_counted_on_the_socket) {
  // Each side counts both directions. The client wrote 10 and read 4 and the server read 10 and
  // wrote 4, so both show 14. The UDP socket sends 5 bytes to its own address and receives them
  // back, making 10.
  QUORBEL_REQUIRE_TEST_NETWORK();
  Accepted accepted = AcceptOverLoopback(false);
  ASSERT_NE(nullptr, accepted.socket);
  ASSERT_EQ(TMV_SUCCESS, OutputOf(*accepted.client)->WriteFully("0123456789", 10));
  TMV_InputStreamReference serverIn = InputOf(*accepted.socket);
  EXPECT_EQ("0123456789", ReadBytes(*serverIn, 10));
  ASSERT_EQ(TMV_SUCCESS, OutputOf(*accepted.socket)->WriteFully("abcd", 4));
  TMV_InputStreamReference clientIn = InputOf(*accepted.client);
  EXPECT_EQ("abcd", ReadBytes(*clientIn, 4));
  EXPECT_EQ(14u, accepted.client->GetBytesTransferred());
  EXPECT_EQ(14u, BsdOf(*accepted.socket).GetBytesTransferred());

  TMV_BsdUdpSocket udp(0, false);
  ASSERT_EQ(TMV_SUCCESS, udp.Bind(MakeAddress("127.0.0.1", 0), false));
  TMV_DataBuffer out("hello", 5, true);
  const TMV_SocketAddress self = InfoOf(udp).localAddress;
  ASSERT_EQ(TMV_SUCCESS, udp.Send(out, &self));
  TMV_DataBuffer in(64);
  ASSERT_EQ(TMV_SUCCESS, udp.Receive(in, nullptr));
  EXPECT_EQ(10u, udp.GetBytesTransferred());
}

// Flush must deliver the two bytes, yet TCP_NODELAY reads 0 afterwards, so coalescing stays on
// however the data is pushed out.
TEST(BsdSocket, flush_sends_at_once_and_leaves_coalescing_on) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  Accepted accepted = AcceptOverLoopback(false);
  ASSERT_NE(nullptr, accepted.socket);
  TMV_OutputStreamReference output = OutputOf(*accepted.client);
  ASSERT_EQ(TMV_SUCCESS, output->WriteFully("ab", 2));
  EXPECT_EQ(TMV_SUCCESS, output->Flush());
  EXPECT_EQ(0, GetIntOption(accepted.client->GetDescriptor(), IPPROTO_TCP, TCP_NODELAY));
  TMV_InputStreamReference input = InputOf(*accepted.socket);
  EXPECT_EQ("ab", ReadBytes(*input, 2));
}

// A no-delay setting survives each flush. After SetNoDelay(false), a flush again leaves
// TCP_NODELAY at 0. The UDP socket refuses the option.
TEST(BsdSocket, no_delay_set_once_stays_on_through_flushes) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  Accepted accepted = AcceptOverLoopback(false);
  ASSERT_NE(nullptr, accepted.socket);
  ASSERT_EQ(TMV_SUCCESS, accepted.client->SetNoDelay(true));
  EXPECT_NE(0, GetIntOption(accepted.client->GetDescriptor(), IPPROTO_TCP, TCP_NODELAY));
  TMV_OutputStreamReference output = OutputOf(*accepted.client);
  for (const char* message : {"ab", "cd"}) {
    ASSERT_EQ(TMV_SUCCESS, output->WriteFully(message, 2));
    EXPECT_EQ(TMV_SUCCESS, output->Flush());
    EXPECT_NE(0, GetIntOption(accepted.client->GetDescriptor(), IPPROTO_TCP, TCP_NODELAY));
  }
  TMV_InputStreamReference input = InputOf(*accepted.socket);
  EXPECT_EQ("abcd", ReadBytes(*input, 4));

  // Switched off again, a flush pushes out and leaves coalescing on.
  ASSERT_EQ(TMV_SUCCESS, accepted.client->SetNoDelay(false));
  ASSERT_EQ(TMV_SUCCESS, output->WriteFully("ef", 2));
  EXPECT_EQ(TMV_SUCCESS, output->Flush());
  EXPECT_EQ(0, GetIntOption(accepted.client->GetDescriptor(), IPPROTO_TCP, TCP_NODELAY));
  EXPECT_EQ("ef", ReadBytes(*input, 2));

  TMV_BsdUdpSocket udp(0, false);
  EXPECT_NE(TMV_SUCCESS, udp.SetNoDelay(true));
}

// --- The send and receive buffers ---

struct BufferOption {
  // A pointer to a TMV_SocketInterface setter, so that one loop runs the same checks on both
  // buffers.
  const char* name;
  int option;
  TMV_Result (TMV_SocketInterface::*set)(uint32_t);
};
const BufferOption kBufferOptions[] = {
    {"send", SO_SNDBUF, &TMV_SocketInterface::SetSendBufferSize},
    {"receive", SO_RCVBUF, &TMV_SocketInterface::SetReceiveBufferSize},
};

// Each option gets a fresh connection, so the 32768 read back comes only from this loop's own
// request. The wrapper around /dev/null is built per option and makes setsockopt fail for a real
// reason.
TEST(BsdSocket, buffers_take_the_size_asked_for_and_refuse_what_the_option_cannot_carry) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  for (const BufferOption& buffer : kBufferOptions) {
    SCOPED_TRACE(buffer.name);
    Accepted accepted = AcceptOverLoopback(false);
    ASSERT_NE(nullptr, accepted.socket);
    TMV_Socket& socket = *accepted.socket;
    const int fd = BsdOf(socket).GetDescriptor();
    // Through the front class, as a server sets it on what it accepted;
    // Linux keeps twice the size asked for.
    ASSERT_EQ(TMV_SUCCESS, (socket.*buffer.set)(16384));
    EXPECT_EQ(32768, GetIntOption(fd, SOL_SOCKET, buffer.option));
    // Above 2^31 - 1 the system would read a negative size: refused, and
    // the buffer stays.
    EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, (socket.*buffer.set)(0x80000000u));
    EXPECT_EQ(32768, GetIntOption(fd, SOL_SOCKET, buffer.option));

    // The system's refusal comes back mapped: a descriptor that is no
    // socket.
    TMV_BsdSocket notSocket(open("/dev/null", O_RDONLY | O_CLOEXEC), 0, false);
    ASSERT_GE(notSocket.GetDescriptor(), 0);
    EXPECT_EQ(TMV_MapSocketErrorCode(ENOTSOCK), (notSocket.*buffer.set)(4096));
  }
}

// The system caps a receive buffer asked for at net.core.rmem_max without
// a word; forced, it passes the cap where the process may (CAP_NET_ADMIN),
// and is refused, the buffer left as it was, where it may not.
TEST(BsdSocket, a_forced_receive_buffer_passes_the_system_cap_where_the_process_may) {
  // The cap must stay below INT_MAX / 4, so that cap + 65536 and twice that value still fit in an
  // int. For example, a cap of 200000 asks for 265536. The unforced request is silently cut to the
  // cap and reads back doubled, 400000.
  std::ifstream capFile("/proc/sys/net/core/rmem_max");
  long cap = 0;
  ASSERT_TRUE(capFile >> cap);
  ASSERT_LT(cap, INT_MAX / 4);
  const uint32_t asked = static_cast<uint32_t>(cap) + 65536;

  TMV_BsdUdpSocket capped(0, false);
  ASSERT_EQ(TMV_SUCCESS, capped.SetReceiveBufferSize(asked));
  EXPECT_EQ(2 * cap, GetIntOption(capped.GetDescriptor(), SOL_SOCKET, SO_RCVBUF));

  // CapEff holds the effective capabilities in hex after its seven-character label, and stoull
  // skips the whitespace before them. The CAP_NET_ADMIN bit decides which outcome the forced
  // request must show. 0x80000000 is refused either way.
  std::ifstream status("/proc/self/status");
  std::string line;
  unsigned long long effective = 0;
  while (std::getline(status, line)) {
    if (line.rfind("CapEff:", 0) == 0) effective = std::stoull(line.substr(7), nullptr, 16);
  }
  const bool mayForce = (effective >> CAP_NET_ADMIN) & 1;
  TMV_BsdUdpSocket forced(0, false);
  const int before = GetIntOption(forced.GetDescriptor(), SOL_SOCKET, SO_RCVBUF);
  if (mayForce) {
    ASSERT_EQ(TMV_SUCCESS, forced.ForceReceiveBufferSize(asked));
    EXPECT_EQ(2 * static_cast<long>(asked),
              GetIntOption(forced.GetDescriptor(), SOL_SOCKET, SO_RCVBUF));
  } else {
    EXPECT_EQ(TMV_MapSocketErrorCode(EPERM), forced.ForceReceiveBufferSize(asked));
    EXPECT_EQ(before, GetIntOption(forced.GetDescriptor(), SOL_SOCKET, SO_RCVBUF));
  }
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, forced.ForceReceiveBufferSize(0x80000000u));
}

// A size set after accept bounds the buffer, but the window scale was
// agreed at the handshake from the listener's buffer: only a listener's own
// size makes the window offered from the first segment fit the buffer.
TEST(BsdSocket, a_listener_receive_buffer_is_what_its_connections_start_with_and_offer) {
  // The size is set on the listener before Listen. The accepted socket then starts with it
  // doubled, 65536. The client's send window scale of 0 shows that the server offered no scaling
  // at the handshake.
  QUORBEL_REQUIRE_TEST_NETWORK();
  for (const bool ipv6 : {false, true}) {
    SCOPED_TRACE(ipv6 ? "IPv6" : "IPv4");
    const char* loopback = ipv6 ? "::1" : "127.0.0.1";
    TMV_BsdTcpServerSocket server(0, ipv6);
    ASSERT_EQ(TMV_SUCCESS, server.Bind(MakeAddress(loopback, 0), true));
    ASSERT_EQ(TMV_SUCCESS, server.SetReceiveBufferSize(32768));
    ASSERT_EQ(TMV_SUCCESS, server.Listen(5));
    TMV_BsdTcpClientSocket client(0, ipv6);
    ASSERT_EQ(TMV_SUCCESS, client.Connect(MakeAddress(loopback, LocalPort(server)), 5000));
    TMV_Socket* accepted = nullptr;
    ASSERT_EQ(TMV_SUCCESS, server.WaitForNewClient(accepted, 5000, 0));
    std::unique_ptr<TMV_Socket> owned(accepted);
    EXPECT_EQ(65536, GetIntOption(BsdOf(*accepted).GetDescriptor(), SOL_SOCKET, SO_RCVBUF));
    // Unscaled: the window the server offers can never pass 64 KiB.
    tcp_info info = {};
    socklen_t length = sizeof(info);
    ASSERT_EQ(0, getsockopt(client.GetDescriptor(), IPPROTO_TCP, TCP_INFO, &info, &length));
    EXPECT_EQ(0, info.tcpi_snd_wscale);
  }
}

// --- Ending a connection ---

// Writes to the socket without waiting until it takes no more: what a
// peer that never reads leaves queued.
size_t FillUntilFull(TMV_BsdSocket& socket) {
  // MSG_DONTWAIT stops at the first full buffer instead of blocking. MSG_NOSIGNAL turns a closed
  // peer into an error instead of SIGPIPE. Any result of 0 or less, an error included, ends the
  // loop. It writes on the descriptor directly, so the socket's own byte count is untouched.
  const std::string chunk(65536, 'q');
  size_t written = 0;
  for (;;) {
    const ssize_t n =
        send(socket.GetDescriptor(), chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n <= 0) return written;
    written += static_cast<size_t>(n);
  }
}

// Also returns 0 when the call fails; the failure itself is recorded by the check.
uint32_t Unacknowledged(TMV_SocketInterface& socket) {
  uint32_t bytes = 0;
  EXPECT_EQ(TMV_SUCCESS, socket.GetUnacknowledgedBytes(bytes));
  return bytes;
}

// A fresh connection has nothing unacknowledged; after the fill, the server side holds bytes the
// client never read. After ShutdownSend the server can still read. The client reads all the bytes
// and then meets the end of stream the shutdown sent, so the count drops to 0. WaitUntil polls
// because acknowledgments can arrive after the read returns.
TEST(BsdSocket, unacknowledged_bytes_count_what_the_peer_has_not_taken_and_the_end_of_stream) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  Accepted accepted = AcceptOverLoopback(false);
  ASSERT_NE(nullptr, accepted.socket);
  TMV_Socket& socket = *accepted.socket;
  EXPECT_EQ(0u, Unacknowledged(socket));
  // The client reads nothing, so the system holds what its window refused.
  const size_t written = FillUntilFull(BsdOf(socket));
  ASSERT_GT(written, 0u);
  EXPECT_GT(Unacknowledged(socket), 0u);
  // Shut down for sending, the socket still reads.
  ASSERT_EQ(TMV_SUCCESS, socket.ShutdownSend());
  ASSERT_EQ(TMV_SUCCESS, OutputOf(*accepted.client)->WriteFully("ping", 4));
  TMV_InputStreamReference serverIn = InputOf(socket);
  EXPECT_EQ("ping", ReadBytes(*serverIn, 4));
  // Taken whole, then the end of the stream: nothing is left unacknowledged.
  TMV_InputStreamReference clientIn = InputOf(*accepted.client);
  EXPECT_EQ(std::string(written, 'q'), ReadBytes(*clientIn, static_cast<uint32_t>(written)));
  uint8_t byte = 0;
  uint32_t got = 0;
  EXPECT_EQ(TMV_ERROR_END_OF_STREAM, clientIn->Read(&byte, 1, &got));
  EXPECT_TRUE(quorbel_test::WaitUntil([&] { return Unacknowledged(socket) == 0; }));
}

// A plain close leaves the system offering the queued bytes to the peer
// after the socket is gone; with the reset they go at once, and the peer
// hears a reset, not the end of a stream it never got whole.
TEST(BsdSocket, a_reset_on_close_drops_what_the_peer_has_not_taken) {
  // Both cases queue bytes the client has not read, then destroy the server side. Draining the
  // client after a plain close yields every written byte and then 0. After the reset, recv fails
  // with ECONNRESET before all the bytes have arrived.
  QUORBEL_REQUIRE_TEST_NETWORK();
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "plain close");
    Accepted accepted = AcceptOverLoopback(false);
    ASSERT_NE(nullptr, accepted.socket);
    const size_t written = FillUntilFull(BsdOf(*accepted.socket));
    ASSERT_GT(written, 0u);
    if (reset) {
      ASSERT_EQ(TMV_SUCCESS, accepted.socket->SetResetOnClose());
    }
    accepted.socket.reset();
    const int fd = accepted.client->GetDescriptor();
    size_t got = 0;
    char buffer[65536];
    ssize_t n = 0;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) got += static_cast<size_t>(n);
    if (reset) {
      EXPECT_EQ(-1, n);
      EXPECT_EQ(ECONNRESET, errno);
      EXPECT_LT(got, written);
    } else {
      EXPECT_EQ(0, n);
      EXPECT_EQ(written, got);
    }
  }
}

}  // namespace
