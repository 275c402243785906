// How a device connection ends: a peer that reads gets every byte of the
// answer its connection closes with, and nothing the device has given up
// on stays queued in the kernel after its close.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "runtime/tests/support/KernelQueues.h"
#include "runtime/tests/support/TestAddresses.h"
#include "runtime/tests/support/TestNetwork.h"
#include "runtime/tests/support/Wait.h"
#include "upnp/http/FRW_HttpListenTask.h"
#include "upnp/tests/support/HttpServing.h"
#include "upnp/tests/support/SsdpNetwork.h"

namespace {

using quorbel_test::Direction;
using quorbel_test::InPeer;
using quorbel_test::ListeningServer;
using quorbel_test::ParseAddress;
using quorbel_test::QueuedOnPort;
using quorbel_test::RawClient;
using quorbel_test::ScriptedHandler;
using quorbel_test::TextAnswer;
using quorbel_test::WaitUntil;

// As long as a GetMediaInfo answer carrying the largest metadata kept.
constexpr size_t kLargeAnswer = 370 * 1024;
// As long as the device's AVTransport SCPD.
constexpr size_t kScpdAnswer = 18 * 1024;

// The device's side of the veth, and the peer's: over the veth a small
// receive buffer bounds what the peer takes, where loopback's large
// segments pass it.
constexpr const char* kDevice = "10.77.0.1";
constexpr const char* kPeer = "10.77.0.2";

std::string Get(const std::string& path, const std::string& extra = "",
                const std::string& protocol = "HTTP/1.1") {
  return "GET " + path + " " + protocol + "\r\nHost: " + kDevice + "\r\n" + extra + "\r\n";
}

// Connects the client from the peer namespace, where its socket stays.
bool ConnectFromPeer(RawClient& client, uint16_t port, int receiveBuffer) {
  bool connected = false;
  InPeer([&] { connected = client.Connect(kDevice, port, "", receiveBuffer); });
  return connected;
}

// Every wait the device gives a peer is short, so that each way of ending
// comes within the test.
FRW_HttpListenConfig ShortConfig() {
  FRW_HttpListenConfig config;
  config.closeWaitingAfterMs = -1;
  config.connection.requestTimeoutMs = 400;
  config.connection.idleTimeoutMs = 400;
  config.connection.responseTimeoutMs = 400;
  return config;
}

// Once a connection has ended, the system holds nothing more for it than
// its end: no byte on any socket of the port, orphans included.
bool NothingQueuedOnPort(uint16_t port) {
  return WaitUntil([&] { return QueuedOnPort(port, Direction::kSend).bytes == 0; });
}

// Peers that never read, whatever makes the device give up on them: a plain
// close would leave the system offering their queued answers to them for
// minutes, counted by no bound of the device.
TEST(HttpConnectionEnd, a_connection_given_up_on_leaves_nothing_queued_in_the_kernel) {
  QUORBEL_REQUIRE_TEST_VETH();
  const std::string bigRequests = [] {
    std::string requests;
    for (int i = 0; i < 8; ++i) requests += Get("/big");
    return requests;
  }();
  struct Row {
    int line;
    const char* how;
    // Sent by the peer at once; it never reads.
    std::string requests;
    // Sent once the answers have stalled, when not empty.
    std::string then;
    // A newcomer comes for the only slot.
    bool newcomer;
  } rows[] = {
      {__LINE__, "an answer the connection closes with, not taken in time",
       Get("/big", "Connection: close\r\n"), "", false},
      {__LINE__, "a stalled answer at the response time-out", bigRequests, "", false},
      {__LINE__, "the idle time-out after an answer not taken", Get("/big"), "", false},
      {__LINE__, "a request left unfinished after an answer not taken", Get("/big"),
       "GET /text HTTP/1.1\r\n", false},
      {__LINE__, "a close to make room for a newcomer", bigRequests, "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "row at line " << row.line << ": " << row.how);
    ScriptedHandler handler;
    handler.bigBody = kScpdAnswer;
    FRW_HttpListenConfig config = ShortConfig();
    if (row.newcomer) {
      // Only making room can end the stalled answer within the test.
      config.connection.responseTimeoutMs = 60000;
      config.closeWaitingAfterMs = 200;
    }
    // The accept task and one connection.
    ListeningServer server(handler, config, kDevice, 2);
    ASSERT_TRUE(server.IsServing());
    RawClient peer;
    ASSERT_TRUE(ConnectFromPeer(peer, server.Port(), 2048));
    ASSERT_TRUE(peer.Send(row.requests));
    // Served: an answer waits for the peer, and the connection counts for
    // its address until it ends.
    ASSERT_TRUE(WaitUntil([&] { return QueuedOnPort(server.Port()).bytes != 0; }));
    if (!row.then.empty()) ASSERT_TRUE(peer.Send(row.then));
    if (row.newcomer) {
      ASSERT_TRUE(WaitUntil([&] { return server.Served().GetCount(FRW_HTTP_PHASE_WRITING) == 1; }));
      RawClient newcomer;
      ASSERT_TRUE(newcomer.Connect(kDevice, server.Port()));
      ASSERT_TRUE(newcomer.Send(Get("/text")));
      std::string answer;
      EXPECT_TRUE(newcomer.ReadExactly(TextAnswer("hello").size(), answer));
      EXPECT_EQ(1, server.Served().GetClosedCount());
    }
    ASSERT_TRUE(WaitUntil([&] { return server.Peers().GetCount(ParseAddress(kPeer)) == 0; }));
    EXPECT_TRUE(NothingQueuedOnPort(server.Port()))
        << QueuedOnPort(server.Port()).bytes << " bytes still queued";
    // The peer hears a reset once it reads what reached it.
    bool closed = false;
    (void)peer.ReadToClose(5000, closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(ECONNRESET, peer.LastError());
  }
}

// A peer that ends its side after its request and then goes away, as a
// client giving up does, resets the connection while the device waits for
// it to take the answer: what was queued is gone with the reset, and the
// connection is let go at once, not after the response time-out.
TEST(HttpConnectionEnd, a_peer_that_resets_after_ending_its_side_is_let_go_at_once) {
  QUORBEL_REQUIRE_TEST_VETH();
  ScriptedHandler handler;
  handler.bigBody = kScpdAnswer;
  FRW_HttpListenConfig config = ShortConfig();
  // Far beyond the waits below: only the reset can end the connection.
  config.connection.responseTimeoutMs = 60000;
  ListeningServer server(handler, config, kDevice, 2);
  ASSERT_TRUE(server.IsServing());
  RawClient peer;
  ASSERT_TRUE(ConnectFromPeer(peer, server.Port(), 2048));
  ASSERT_TRUE(peer.Send(Get("/big")));
  peer.ShutdownWrite();
  // The device has read the peer's end and sent its own after the answer,
  // which the peer's small window keeps queued.
  ASSERT_TRUE(WaitUntil([&] {
    const quorbel_test::KernelQueue queue = QueuedOnPort(server.Port());
    return queue.endSent == 1 && queue.bytes != 0;
  }));
  // Closed with the answer unread: the peer's system resets.
  peer.Close();
  EXPECT_TRUE(WaitUntil([&] { return server.Peers().GetCount(ParseAddress(kPeer)) == 0; }));
  EXPECT_TRUE(NothingQueuedOnPort(server.Port()));
}

// A reader, however slow, gets the whole answer and then an orderly end,
// whichever way the connection comes to close after it.
TEST(HttpConnectionEnd, a_reader_gets_every_byte_of_the_answer_its_connection_ends_with) {
  QUORBEL_REQUIRE_TEST_VETH();
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  struct Row {
    int line;
    const char* how;
    std::string request;
    // The peer ends its side right after the request.
    bool halfCloses;
    // Every slot is taken and a newcomer waits for one meanwhile.
    bool newcomerWaits;
    size_t answerBytes;
    int receiveBuffer;
    // The pause after each read: a slow link.
    microseconds pause;
  } rows[] = {
      // A small window: the answer crosses it in about a hundred rounds,
      // the last of them after the device has written its end.
      {__LINE__, "Connection: close", Get("/big", "Connection: close\r\n"), false, false,
       kLargeAnswer, 4096, microseconds(500)},
      {__LINE__, "an HTTP/1.0 request", Get("/big", "", "HTTP/1.0"), false, false, kLargeAnswer,
       4096, microseconds(500)},
      {__LINE__, "the peer's end of the stream after a kept-alive request", Get("/big"), true,
       false, kLargeAnswer, 4096, microseconds(500)},
      // The answer is queued whole at once, and the peer takes over two
      // seconds for it: over twice the wait after which a newcomer may
      // take the slot of a peer that takes nothing.
      {__LINE__, "while a newcomer waits for the slot", Get("/big", "Connection: close\r\n"), false,
       true, 48 * 1024, 2048, milliseconds(100)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "row at line " << row.line << ": " << row.how);
    ScriptedHandler handler;
    handler.bigBody = row.answerBytes;
    FRW_HttpListenConfig config = ShortConfig();
    // The reader takes a few seconds, and the newcomer's request time
    // counts from its accept; a peer that takes bytes is never given up on
    // to make room.
    config.connection.responseTimeoutMs = 30000;
    config.connection.requestTimeoutMs = 30000;
    config.closeWaitingAfterMs = 1000;
    ListeningServer server(handler, config, kDevice, 2);
    ASSERT_TRUE(server.IsServing());
    RawClient reader;
    ASSERT_TRUE(ConnectFromPeer(reader, server.Port(), row.receiveBuffer));
    ASSERT_TRUE(reader.Send(row.request));
    if (row.halfCloses) reader.ShutdownWrite();
    RawClient newcomer;
    if (row.newcomerWaits) {
      ASSERT_TRUE(newcomer.Connect(kDevice, server.Port()));
      ASSERT_TRUE(newcomer.Send(Get("/text")));
    }
    std::string bytes;
    ssize_t n = 1;
    char buffer[4096];
    while ((n = reader.Receive(buffer, sizeof buffer, 10000)) > 0) {
      bytes.append(buffer, static_cast<size_t>(n));
      // A slow link: the device waits on the reader all along.
      std::this_thread::sleep_for(row.pause);
    }
    EXPECT_EQ(0, n) << "the read ended with errno " << reader.LastError();
    const size_t headEnd = bytes.find("\r\n\r\n");
    ASSERT_NE(std::string::npos, headEnd);
    EXPECT_EQ(std::string(row.answerBytes, 'b'), bytes.substr(headEnd + 4));
    EXPECT_EQ("HTTP/1.1 200 OK", bytes.substr(0, 15));
    if (row.newcomerWaits) {
      std::string answer;
      EXPECT_TRUE(newcomer.ReadExactly(TextAnswer("hello").size(), answer));
      EXPECT_EQ(TextAnswer("hello"), answer);
      EXPECT_EQ(0, server.Served().GetClosedCount());
    }
    EXPECT_TRUE(NothingQueuedOnPort(server.Port()));
  }
}

}  // namespace
