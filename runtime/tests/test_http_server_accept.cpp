#include "runtime/http/TMV_HttpServer.h"

// Everything else after the header under test, which must compile on its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "runtime/http/TMV_HttpRequestContext.h"
#include "runtime/tests/support/TestNetwork.h"
#include "runtime/tests/support/TestSockets.h"

namespace {

// Generous: it only ends a test that hangs.
constexpr int32_t kTimeoutMs = 10000;

// A peer that resets its connection while it waits in the listen queue
// leaves the accepted socket nothing to ask its address of; the request
// context must still name it, not an empty address.
TEST(HttpServerAccept, a_connection_reset_before_the_accept_still_names_its_peer) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  TMV_HttpServer server(quorbel_test::ParseAddress("127.0.0.1"), 0);
  ASSERT_EQ(server.Bind(), TMV_SUCCESS);
  ASSERT_EQ(server.SetTimeouts(kTimeoutMs, kTimeoutMs), TMV_SUCCESS);

  // A raw socket: only it can close with a reset.
  int peer = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(peer, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(server.GetPort());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  sockaddr_in from{};
  socklen_t length = sizeof from;
  ASSERT_EQ(::getsockname(peer, reinterpret_cast<sockaddr*>(&from), &length), 0);
  // On loopback the reset has reached the queued connection when close
  // returns.
  linger option{1, 0};
  ASSERT_EQ(::setsockopt(peer, SOL_SOCKET, SO_LINGER, &option, sizeof option), 0);
  ::close(peer);

  TMV_InputStreamReference input;
  TMV_OutputStreamReference output;
  TMV_HttpRequestContext context;
  ASSERT_EQ(server.WaitForNewClient(input, output, context), TMV_SUCCESS);
  EXPECT_EQ(context.GetRemoteAddress(),
            quorbel_test::MakeAddress("127.0.0.1", ntohs(from.sin_port)))
      << context.GetRemoteAddress().ToString().GetChars();
  EXPECT_EQ(context.GetLocalAddress().GetPort(), server.GetPort());
}

}  // namespace
