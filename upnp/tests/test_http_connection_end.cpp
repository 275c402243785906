// How a device connection ends: a peer that reads gets every byte of the
// answer its connection closes with, or keeps alive, before any end; a
// peer cannot hold an ending connection by sending; and nothing the device
// has given up on stays queued in the kernel after its close.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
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
constexpr const char* kDeviceIpv6 = "fd77::1";

std::string Get(const std::string& path, const std::string& extra = "",
                const std::string& protocol = "HTTP/1.1") {
  return "GET " + path + " " + protocol + "\r\nHost: " + kDevice + "\r\n" + extra + "\r\n";
}

// Connects the client from the peer namespace, where its socket stays.
bool ConnectFromPeer(RawClient& client, uint16_t port, int receiveBuffer,
                     const char* device = kDevice) {
  bool connected = false;
  InPeer([&] { connected = client.Connect(device, port, "", receiveBuffer); });
  return connected;
}

// Reads one answer whole, delimited by its length, in reads of at most
// pieceBytes with a pause after each; false when the connection ends or
// stays silent for 10 s first (what came is in bytes).
bool ReadAnswerSlowly(RawClient& reader, size_t pieceBytes, std::chrono::milliseconds pause,
                      std::string& bytes) {
  bytes.clear();
  size_t whole = std::string::npos;
  char buffer[4096];
  while (bytes.size() != whole) {
    const size_t want = std::min({pieceBytes, sizeof buffer,
                                  whole == std::string::npos ? pieceBytes : whole - bytes.size()});
    const ssize_t n = reader.Receive(buffer, want, 10000);
    if (n <= 0) return false;
    bytes.append(buffer, static_cast<size_t>(n));
    const size_t headEnd = bytes.find("\r\n\r\n");
    if (whole == std::string::npos && headEnd != std::string::npos) {
      const size_t length = bytes.find("Content-Length: ");
      if (length == std::string::npos || length > headEnd) return false;
      whole = headEnd + 4 + std::stoul(bytes.substr(length + 16));
    }
    std::this_thread::sleep_for(pause);
  }
  return true;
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
      {__LINE__, "a kept-alive answer not taken within the response time-out", Get("/big"), "",
       false},
      {__LINE__, "a request left unfinished after an answer not taken", Get("/big"),
       "GET /text HTTP/1.1\r\n", false},
      {__LINE__, "a close to make room for a newcomer", bigRequests, "", true},
      {__LINE__, "a close to make room while a kept-alive answer waits to be taken", Get("/big"),
       "", true},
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
    if (!row.then.empty()) {
      ASSERT_TRUE(peer.Send(row.then));
    }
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

// A connection waiting for its peer to take the answer it ends with is let
// go at once, not after the response time-out, when the peer gives up on
// it, and once it has dropped a bounded amount of what a peer keeps sending
// meanwhile: no peer holds the task, nor the core that reads for it.
TEST(HttpConnectionEnd, an_ending_connection_is_let_go_early_when_its_peer_resets_or_floods_it) {
  QUORBEL_REQUIRE_TEST_VETH();
  struct Row {
    int line;
    const char* how;
    std::string request;
    // The peer ends its side right after the request.
    bool halfCloses;
    // What the peer does once the device has sent its end after the
    // answer, which the peer's small window keeps queued.
    std::function<void(RawClient&)> then;
  } rows[] = {
      // A client giving up after ending its side closes with the answer
      // unread: its system resets, and what was queued is gone with it.
      {__LINE__, "a peer that ends its side, then resets", Get("/big"), true,
       [](RawClient& peer) { peer.Close(); }},
      // Far past what the device drops, its receive buffer and the
      // peer's own.
      {__LINE__, "a peer that keeps sending as fast as it can",
       Get("/big", "Connection: close\r\n"), false,
       [](RawClient& peer) {
         constexpr size_t kFlood = 4 << 20;
         const std::string block(65536, 'x');
         size_t sent = 0;
         while (sent < kFlood && peer.Send(block)) sent += block.size();
         EXPECT_LT(sent, size_t{1} << 20) << "the connection was not reset";
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "row at line " << row.line << ": " << row.how);
    ScriptedHandler handler;
    handler.bigBody = kScpdAnswer;
    FRW_HttpListenConfig config = ShortConfig();
    // Far beyond the waits below: only the peer can end the connection.
    config.connection.responseTimeoutMs = 60000;
    ListeningServer server(handler, config, kDevice, 2);
    ASSERT_TRUE(server.IsServing());
    RawClient peer;
    ASSERT_TRUE(ConnectFromPeer(peer, server.Port(), 2048));
    // What the peer sends is what leaves it, give or take a little.
    ASSERT_TRUE(peer.SetSendBuffer(16384));
    ASSERT_TRUE(peer.Send(row.request));
    if (row.halfCloses) peer.ShutdownWrite();
    ASSERT_TRUE(WaitUntil([&] {
      const quorbel_test::KernelQueue queue = QueuedOnPort(server.Port());
      return queue.endSent == 1 && queue.bytes != 0;
    }));
    row.then(peer);
    EXPECT_TRUE(WaitUntil([&] { return server.Peers().GetCount(ParseAddress(kPeer)) == 0; }));
    EXPECT_TRUE(NothingQueuedOnPort(server.Port()));
  }
}

// A reader, however slow, gets the whole answer its connection closes
// with and then an orderly end, whichever way the close comes; also while
// it sends a little as it reads.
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
    // Sent after each read.
    size_t sendsEach;
  } rows[] = {
      // A small window: the answer crosses it in about a hundred rounds,
      // the last of them after the device has written its end.
      {__LINE__, "Connection: close", Get("/big", "Connection: close\r\n"), false, false,
       kLargeAnswer, 4096, microseconds(500), 0},
      {__LINE__, "an HTTP/1.0 request", Get("/big", "", "HTTP/1.0"), false, false, kLargeAnswer,
       4096, microseconds(500), 0},
      {__LINE__, "the peer's end of the stream after a kept-alive request", Get("/big"), true,
       false, kLargeAnswer, 4096, microseconds(500), 0},
      // What it sends is read and dropped while the device waits for it
      // to take the answer.
      {__LINE__, "a peer that sends a little while it reads", Get("/big", "Connection: close\r\n"),
       false, false, 64 * 1024, 4096, milliseconds(20), 1024},
      // The answer is queued whole at once, and the peer takes over two
      // seconds for it: over twice the wait after which a newcomer may
      // take the slot of a peer that takes nothing.
      {__LINE__, "while a newcomer waits for the slot", Get("/big", "Connection: close\r\n"), false,
       true, 48 * 1024, 2048, milliseconds(100), 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "row at line " << row.line << ": " << row.how);
    ScriptedHandler handler;
    handler.bigBody = row.answerBytes;
    FRW_HttpListenConfig config = ShortConfig();
    // The reader takes a few seconds, and the newcomer's request time
    // counts from its accept; a peer that takes bytes more often than the
    // wait to make room keeps its slot.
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
      // Once the device has all of the answer taken it closes, and sends
      // after that fail: what counts is what arrived.
      if (row.sendsEach != 0) (void)reader.SendSome(std::string(row.sendsEach, 'x'));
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

// A kept-alive answer handed to the system is still being written until
// its peer has taken it: a peer taking it steadily through a window far
// smaller than the answer gets every byte, whatever ends the connection
// after it. A slot wanted by a newcomer, the idle time-out and the next
// request's deadline each come while it still reads.
TEST(HttpConnectionEnd, a_steady_reader_gets_a_kept_alive_answer_whole_before_any_end) {
  QUORBEL_REQUIRE_TEST_VETH();
  using std::chrono::milliseconds;
  constexpr size_t kAnswer = 48 * 1024;
  struct Row {
    int line;
    const char* how;
    // The address served, which the peer reaches.
    const char* device;
    // Every slot is taken and a newcomer waits for one meanwhile.
    bool newcomerWaits;
    int32_t idleTimeoutMs;
    int32_t requestTimeoutMs;
    // Sent right after the request, ahead of reading: the next request's
    // first line.
    std::string next;
  } rows[] = {
      {__LINE__, "every slot taken past the wait to make room", kDevice, true, 30000, 30000, ""},
      {__LINE__, "every slot taken past the wait to make room, over IPv6", kDeviceIpv6, true, 30000,
       30000, ""},
      {__LINE__, "an idle time-out shorter than the read", kDevice, false, 1000, 30000, ""},
      {__LINE__, "the next request's deadline", kDevice, false, 30000, 1000,
       "GET /text HTTP/1.1\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "row at line " << row.line << ": " << row.how);
    ScriptedHandler handler;
    handler.bigBody = kAnswer;
    FRW_HttpListenConfig config = ShortConfig();
    // The answer is queued whole at once, and the peer takes about two
    // seconds for it, twice each of the waits that may end the connection.
    config.closeWaitingAfterMs = row.newcomerWaits ? 1000 : -1;
    config.connection.idleTimeoutMs = row.idleTimeoutMs;
    config.connection.requestTimeoutMs = row.requestTimeoutMs;
    config.connection.responseTimeoutMs = 30000;
    // The accept task and one connection.
    ListeningServer server(handler, config, row.device, 2);
    ASSERT_TRUE(server.IsServing());
    RawClient reader;
    ASSERT_TRUE(ConnectFromPeer(reader, server.Port(), 4096, row.device));
    ASSERT_TRUE(reader.Send(Get("/big") + row.next));
    RawClient newcomer;
    if (row.newcomerWaits) {
      ASSERT_TRUE(newcomer.Connect(row.device, server.Port()));
      ASSERT_TRUE(newcomer.Send(Get("/text")));
    }
    std::string bytes;
    EXPECT_TRUE(ReadAnswerSlowly(reader, 1024, milliseconds(40), bytes))
        << bytes.size() << " bytes, then errno " << reader.LastError();
    // Not EXPECT_EQ: a failure would print both answers whole.
    EXPECT_TRUE(TextAnswer(std::string(kAnswer, 'b')) == bytes);
    if (!row.next.empty()) {
      // The deadline ended the connection in order once the answer was
      // taken.
      char byte = 0;
      EXPECT_EQ(0, reader.Receive(&byte, 1, 10000)) << "errno " << reader.LastError();
    }
    if (row.newcomerWaits) {
      // The reader's slot goes to the newcomer once it has waited idle.
      std::string answer;
      EXPECT_TRUE(newcomer.ReadExactly(TextAnswer("hello").size(), answer));
      EXPECT_EQ(TextAnswer("hello"), answer);
      EXPECT_EQ(1, server.Served().GetClosedCount());
    }
    EXPECT_TRUE(NothingQueuedOnPort(server.Port()));
  }
}

}  // namespace
