#include "upnp/http/FRW_HttpListenTask.h"

// The header under test comes first, so it is seen to compile on its own.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/system/TMV_SharedVariable.h"
#include "runtime/tests/support/KernelQueues.h"
#include "runtime/tests/support/TestNetwork.h"
#include "runtime/tests/support/TestSockets.h"
#include "runtime/tests/support/Wait.h"
#include "upnp/core/FRW_TaskManager.h"
#include "upnp/tests/support/HttpServing.h"

namespace {

using quorbel_test::Direction;
using quorbel_test::KernelQueue;
using quorbel_test::ListeningServer;
using quorbel_test::ParseAddress;
using quorbel_test::QueuedOnPort;
using quorbel_test::RawClient;
using quorbel_test::ScriptedHandler;
using quorbel_test::TextAnswer;
using quorbel_test::WaitUntil;

const std::string kGetText = "GET /text HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

FRW_HttpListenConfig TestConfig() {
  FRW_HttpListenConfig config;
  // Clients that connect and say nothing stay served for the whole test.
  config.connection.requestTimeoutMs = 30000;
  config.connection.idleTimeoutMs = 30000;
  config.connection.responseTimeoutMs = 5000;
  return config;
}

// ---- Counting peers ----

TEST(HttpListenTaskPeers, a_33rd_connection_from_one_address_is_closed_while_others_are_served) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  ScriptedHandler handler;
  // Dual stack, as the device serves: IPv4 peers arrive as mapped addresses.
  ListeningServer server(handler, TestConfig(), "::");
  ASSERT_TRUE(server.IsServing());
  const TMV_IpAddress crowd = ParseAddress("127.0.0.2");

  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < FRW_HTTP_MAX_CONNECTIONS_PER_PEER; ++i) {
    held.emplace_back(new RawClient());
    ASSERT_TRUE(held.back()->Connect("127.0.0.1", server.Port(), "127.0.0.2"));
  }
  ASSERT_TRUE(WaitUntil(
      [&] { return server.Peers().GetCount(crowd) == FRW_HTTP_MAX_CONNECTIONS_PER_PEER; }));

  RawClient extra;
  ASSERT_TRUE(extra.Connect("127.0.0.1", server.Port(), "127.0.0.2"));
  EXPECT_TRUE(extra.WaitForClose());

  // Another host is served meanwhile, and so are the 32.
  RawClient other;
  ASSERT_TRUE(other.Connect("127.0.0.1", server.Port(), "127.0.0.3"));
  std::string answer;
  ASSERT_TRUE(other.Send(kGetText));
  EXPECT_TRUE(other.ReadExactly(TextAnswer("hello").size(), answer));
  EXPECT_EQ(TextAnswer("hello"), answer);
  ASSERT_TRUE(held.back()->Send(kGetText));
  EXPECT_TRUE(held.back()->ReadExactly(TextAnswer("hello").size(), answer));
  EXPECT_EQ(TextAnswer("hello"), answer);
  EXPECT_EQ(2u, handler.Calls().size());

  // A connection that ends gives its place back.
  held.front()->Close();
  ASSERT_TRUE(WaitUntil(
      [&] { return server.Peers().GetCount(crowd) == FRW_HTTP_MAX_CONNECTIONS_PER_PEER - 1; }));
  RawClient next;
  ASSERT_TRUE(next.Connect("127.0.0.1", server.Port(), "127.0.0.2"));
  ASSERT_TRUE(next.Send(kGetText));
  EXPECT_TRUE(next.ReadExactly(TextAnswer("hello").size(), answer));
  EXPECT_EQ(TextAnswer("hello"), answer);
}

// ---- Making room when every slot is taken ----

// Holds requests for /gate in the handler until the gate opens; answers
// everything as ScriptedHandler does.
class GatedHandler : public ScriptedHandler {
 public:
  TMV_Result SetupResponse(TMV_HttpRequest& request, const TMV_HttpRequestContext& context,
                           TMV_HttpResponse& response) override {
    if (std::string(request.GetUrl().GetPath().GetChars()) == "/gate") {
      ++held;
      // Waits without limit: the test opens the gate before its server
      // stops.
      (void)gate.WaitUntilEquals(1, -1);
    }
    return ScriptedHandler::SetupResponse(request, context, response);
  }

  TMV_SharedVariable gate{0};
  std::atomic<int> held{0};
};

TEST(HttpListenTaskRoom, a_new_connection_takes_the_place_of_the_longest_wait_never_a_busy_one) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  GatedHandler handler;
  FRW_HttpListenConfig config = TestConfig();
  config.closeWaitingAfterMs = 100;
  // The accept task and three connections.
  ListeningServer server(handler, config, "127.0.0.1", 4);
  ASSERT_TRUE(server.IsServing());
  // Opened before the server stops, however the test ends.
  std::shared_ptr<void> opener(nullptr, [&](void*) { handler.gate.SetValue(1); });
  FRW_HttpServedConnections& served = server.Served();

  RawClient busy;
  ASSERT_TRUE(busy.Connect("127.0.0.1", server.Port()));
  ASSERT_TRUE(busy.Send("GET /gate HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  ASSERT_TRUE(WaitUntil([&] { return handler.held.load() == 1; }));
  RawClient silent;
  ASSERT_TRUE(silent.Connect("127.0.0.1", server.Port()));
  ASSERT_TRUE(WaitUntil([&] { return served.GetCount(FRW_HTTP_PHASE_FIRST_REQUEST) == 1; }));
  RawClient idle;
  ASSERT_TRUE(idle.Connect("127.0.0.1", server.Port()));
  std::string answer;
  ASSERT_TRUE(idle.Send(kGetText));
  ASSERT_TRUE(idle.ReadExactly(TextAnswer("hello").size(), answer));
  ASSERT_TRUE(WaitUntil([&] { return served.GetCount(FRW_HTTP_PHASE_IDLE) == 1; }));

  // Every slot is taken: the newcomer is served once the silent one, whose
  // wait began first, has waited past the limit; that one is closed
  // without an answer.
  RawClient late;
  ASSERT_TRUE(late.Connect("127.0.0.1", server.Port()));
  ASSERT_TRUE(late.Send(kGetText));
  EXPECT_TRUE(late.ReadExactly(TextAnswer("hello").size(), answer));
  EXPECT_EQ(TextAnswer("hello"), answer);
  EXPECT_TRUE(silent.WaitForClose());
  EXPECT_EQ(1, served.GetClosedCount());

  // The busy one had been in its handler longer still: it was passed over
  // and gets its answer.
  handler.gate.SetValue(1);
  EXPECT_TRUE(busy.ReadExactly(TextAnswer("ok").size(), answer));
  EXPECT_EQ(TextAnswer("ok"), answer);
  ASSERT_TRUE(idle.Send(kGetText));
  EXPECT_TRUE(idle.ReadExactly(TextAnswer("hello").size(), answer));
  EXPECT_EQ(TextAnswer("hello"), answer);
}

// A body of any length made as it is read, so that an answer can outlast
// a test without being held in memory.
class MadeBody : public TMV_InputStream {
 public:
  explicit MadeBody(uint64_t size) : m_size(size) {}

  TMV_Result Read(void* data, uint32_t count, uint32_t* bytesRead) override {
    if (bytesRead != nullptr) *bytesRead = 0;
    if (m_position == m_size) return TMV_ERROR_END_OF_STREAM;
    const uint32_t made = static_cast<uint32_t>(std::min<uint64_t>(count, m_size - m_position));
    std::memset(data, 'b', made);
    m_position += made;
    if (bytesRead != nullptr) *bytesRead = made;
    return TMV_SUCCESS;
  }
  TMV_Result Seek(uint64_t) override { return TMV_ERROR_NOT_SUPPORTED; }
  TMV_Result Tell(uint64_t& offset) override {
    offset = m_position;
    return TMV_SUCCESS;
  }
  TMV_Result GetSize(uint64_t& size) override {
    size = m_size;
    return TMV_SUCCESS;
  }
  TMV_Result GetAvailable(uint64_t& available) override {
    available = m_size - m_position;
    return TMV_SUCCESS;
  }

 private:
  const uint64_t m_size;
  uint64_t m_position = 0;
};

// Answers /long with a gibibyte of 'b' as text/plain, everything else as
// ScriptedHandler does.
class LongAnswerHandler : public ScriptedHandler {
 public:
  static constexpr uint64_t kLength = uint64_t{1} << 30;

  TMV_Result SetupResponse(TMV_HttpRequest& request, const TMV_HttpRequestContext& context,
                           TMV_HttpResponse& response) override {
    if (std::string(request.GetUrl().GetPath().GetChars()) != "/long") {
      return ScriptedHandler::SetupResponse(request, context, response);
    }
    TMV_HttpEntity* entity = response.GetEntity();
    TMV_Result result = entity->SetContentType("text/plain");
    if (TMV_Succeeded(result)) {
      result = entity->SetInputStream(TMV_InputStreamReference(new MadeBody(kLength)));
    }
    entity->SetContentLength(kLength);
    return result;
  }
};

TEST(HttpListenTaskRoom, an_answer_whose_peer_stopped_reading_gives_its_place_not_one_being_read) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  LongAnswerHandler handler;
  FRW_HttpListenConfig config = TestConfig();
  // The system's limit. The answers' own time is much longer: only making
  // room can end a stalled one within the test.
  config.closeWaitingAfterMs = 2000;
  config.connection.responseTimeoutMs = 60000;
  // The accept task and three connections.
  ListeningServer server(handler, config, "127.0.0.1", 4);
  ASSERT_TRUE(server.IsServing());
  FRW_HttpServedConnections& served = server.Served();
  const std::string getLong = "GET /long HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

  // One client reads its answer at an even pace until the test is done.
  RawClient reader;
  ASSERT_TRUE(reader.Connect("127.0.0.1", server.Port()));
  ASSERT_TRUE(reader.Send(getLong));
  std::atomic<bool> done{false};
  std::string head;
  std::thread reading([&] {
    char buffer[65536];
    while (!done) {
      const ssize_t n = reader.Receive(buffer, sizeof buffer, 10000);
      if (n <= 0) break;
      if (head.size() < 16) head.append(buffer, static_cast<size_t>(std::min<ssize_t>(n, 16)));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::shared_ptr<void> joiner(nullptr, [&](void*) {
    done = true;
    reading.join();
  });
  // Two pipeline requests into a small receive buffer and never read.
  RawClient stalled[2];
  for (RawClient& client : stalled) {
    ASSERT_TRUE(client.Connect("127.0.0.1", server.Port(), "", 2048));
    std::string requests;
    for (int i = 0; i < 8; ++i) requests += getLong;
    ASSERT_TRUE(client.Send(requests));
  }
  ASSERT_TRUE(WaitUntil([&] { return served.GetCount(FRW_HTTP_PHASE_WRITING) == 3; }));

  // Every slot is taken by an answer being written. Each newcomer is
  // served once a stalled answer has taken nothing for the limit; the one
  // being read, begun first, keeps its place.
  std::string answer;
  RawClient late[2];
  for (RawClient& client : late) {
    ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
    ASSERT_TRUE(client.Send(kGetText));
    EXPECT_TRUE(client.ReadExactly(TextAnswer("hello").size(), answer));
    EXPECT_EQ(TextAnswer("hello"), answer);
  }
  EXPECT_EQ(2, served.GetClosedCount());
  // The newcomers' tasks leave their writing phase a moment after their
  // answers went.
  EXPECT_TRUE(WaitUntil([&] { return served.GetCount(FRW_HTTP_PHASE_WRITING) == 1; }));
  // Each stalled one ends after what its buffers held.
  for (RawClient& client : stalled) {
    size_t got = 0;
    char buffer[65536];
    ssize_t n = 1;
    while (got < (size_t{64} << 20) && (n = client.Receive(buffer, sizeof buffer, 10000)) > 0) {
      got += static_cast<size_t>(n);
    }
    EXPECT_TRUE(n == 0 || client.LastError() == ECONNRESET) << got << " bytes";
  }
  joiner.reset();
  EXPECT_EQ("HTTP/1.1 200 OK", head.substr(0, 15));
}

TEST(HttpListenTaskRoom, with_no_wait_past_the_limit_a_new_connection_waits_for_a_slot) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  ScriptedHandler handler;
  FRW_HttpListenConfig config = TestConfig();
  // Beyond the test: no wait passes it.
  config.closeWaitingAfterMs = 60000;
  // The accept task and two connections.
  ListeningServer server(handler, config, "127.0.0.1", 3);
  ASSERT_TRUE(server.IsServing());
  std::string answer;
  RawClient first;
  RawClient second;
  for (RawClient* client : {&first, &second}) {
    ASSERT_TRUE(client->Connect("127.0.0.1", server.Port()));
    ASSERT_TRUE(client->Send(kGetText));
    ASSERT_TRUE(client->ReadExactly(TextAnswer("hello").size(), answer));
  }
  RawClient late;
  ASSERT_TRUE(late.Connect("127.0.0.1", server.Port(), "127.0.0.3"));
  ASSERT_TRUE(late.Send(kGetText));
  // Counted for its address: the accept loop holds it, waiting for a slot.
  ASSERT_TRUE(WaitUntil([&] { return server.Peers().GetCount(ParseAddress("127.0.0.3")) == 1; }));

  first.Close();
  EXPECT_TRUE(late.ReadExactly(TextAnswer("hello").size(), answer));
  EXPECT_EQ(TextAnswer("hello"), answer);
  ASSERT_TRUE(second.Send(kGetText));
  EXPECT_TRUE(second.ReadExactly(TextAnswer("hello").size(), answer));
  EXPECT_EQ(0, server.Served().GetClosedCount());
}

// ---- What the kernel holds for a connection ----

// Nobody new comes for a place, and no stalled answer is given up while a
// test runs: what stays queued is what the system lets it keep.
FRW_HttpListenConfig StalledConfig(int connections) {
  FRW_HttpListenConfig config = TestConfig();
  config.closeWaitingAfterMs = -1;
  config.connection.responseTimeoutMs = 60000;
  config.maxConnectionsPerPeer = connections;
  return config;
}

// Once every write has stalled the queues stay as they are: the figure is
// read once it holds still between two looks, with every one of the
// sockets holding some. Read early it can only be smaller. Before each
// look, push runs (more sends); false after 30 s.
bool WaitForStillQueue(
    uint16_t port, Direction direction, int sockets, KernelQueue& queue,
    const std::function<void()>& push = [] {}) {
  return WaitUntil(
      [&] {
        push();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const KernelQueue now = QueuedOnPort(port, direction);
        const bool still = now.sockets == sockets && now.bytes == queue.bytes;
        queue = now;
        return still;
      },
      std::chrono::seconds(30));
}

TEST(HttpListenTaskSendBuffer, peers_that_never_read_queue_at_most_16_mb_in_the_kernel_together) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  constexpr int kConnections = 99;
  ScriptedHandler handler;
  // As long as the device's AVTransport SCPD.
  handler.bigBody = 18 * 1024;
  ListeningServer server(handler, StalledConfig(kConnections));
  ASSERT_TRUE(server.IsServing());

  // Every slot, each pipelining 64 requests for that answer (1.2 MB of
  // answers) through a small receive buffer it never reads.
  std::string requests;
  for (int i = 0; i < 64; ++i) requests += "GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::vector<std::unique_ptr<RawClient>> peers;
  for (int i = 0; i < kConnections; ++i) {
    peers.emplace_back(new RawClient());
    ASSERT_TRUE(peers.back()->Connect("127.0.0.1", server.Port(), "", 2048));
    ASSERT_TRUE(peers.back()->Send(requests));
  }

  KernelQueue queue;
  ASSERT_TRUE(WaitForStillQueue(server.Port(), Direction::kSend, kConnections, queue))
      << queue.sockets << " sockets queue " << queue.bytes << " bytes";
  RecordProperty("kernel_queue_bytes", std::to_string(queue.bytes));
  EXPECT_LE(queue.bytes, 16000000u);
}

// The window scale a listener on loopback gives its connections: with its
// receive buffer asked as the device asks it, or left to the system; -1 on
// a failure.
int ScaleOfferedByListener(bool bounded) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const int size = static_cast<int>(FRW_HTTP_CONNECTION_RECEIVE_BUFFER);
  int scale = -1;
  if ((!bounded || ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) == 0) &&
      ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::listen(listener, 1) == 0 &&
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    // The handshake completes in the listener's queue, without an accept.
    RawClient client;
    tcp_info info;
    if (client.Connect("127.0.0.1", ntohs(address.sin_port)) && client.GetTcpInfo(info)) {
      scale = info.tcpi_snd_wscale;
    }
  }
  ::close(listener);
  return scale;
}

// A connection's window scale is chosen at its handshake from the
// listener's receive buffer, and a size set on the accepted socket cannot
// change it: only a bounded listener keeps the window its connections may
// offer within what each holds.
TEST(HttpListenTaskReceiveBuffer, connections_after_the_loop_started_get_the_bounded_window_scale) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  const int bounded = ScaleOfferedByListener(true);
  const int system = ScaleOfferedByListener(false);
  ASSERT_GE(bounded, 0);
  // Else the system's scale is the bound's and the test could not tell.
  ASSERT_NE(system, bounded);

  ScriptedHandler handler;
  ListeningServer server(handler, TestConfig());
  ASSERT_TRUE(server.IsServing());
  // Once a first connection is served, the loop has set its listener's
  // buffer.
  RawClient first;
  std::string answer;
  ASSERT_TRUE(first.Connect("127.0.0.1", server.Port()));
  ASSERT_TRUE(first.Send(kGetText));
  ASSERT_TRUE(first.ReadExactly(TextAnswer("hello").size(), answer));

  RawClient next;
  ASSERT_TRUE(next.Connect("127.0.0.1", server.Port()));
  tcp_info info;
  ASSERT_TRUE(next.GetTcpInfo(info));
  EXPECT_EQ(bounded, info.tcpi_snd_wscale) << "the system's is " << system;
}

// The sizes the system keeps for the accepted end of a connection, found
// among this process's descriptors by its ports; false when none is found.
bool AcceptedBuffers(uint16_t serverPort, uint16_t clientPort, int& receive, int& send) {
  DIR* descriptors = opendir("/proc/self/fd");
  if (descriptors == nullptr) return false;
  bool found = false;
  while (const dirent* entry = readdir(descriptors)) {
    const int fd = atoi(entry->d_name);
    sockaddr_in local{};
    sockaddr_in remote{};
    socklen_t localLength = sizeof local;
    socklen_t remoteLength = sizeof remote;
    if (fd <= 2 || fd == dirfd(descriptors) ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteLength) != 0 ||
        local.sin_family != AF_INET || ntohs(local.sin_port) != serverPort ||
        ntohs(remote.sin_port) != clientPort) {
      continue;
    }
    socklen_t length = sizeof receive;
    found = ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive, &length) == 0;
    length = sizeof send;
    found = found && ::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send, &length) == 0;
    break;
  }
  closedir(descriptors);
  return found;
}

// The sizes set on each accepted socket hold whatever its listener passed
// on: here the handshake completed before the loop ran, while the listener
// had sizes of its own.
TEST(HttpListenTaskReceiveBuffer,
     a_connection_made_before_the_loop_ran_gets_both_bounds_once_accepted) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  ScriptedHandler handler;
  ListeningServer server(handler, TestConfig(), "127.0.0.1", 100, false);
  ASSERT_TRUE(server.IsServing());
  ASSERT_EQ(TMV_SUCCESS, server.Listener().SetReceiveBufferSize(4096));
  ASSERT_EQ(TMV_SUCCESS, server.Listener().SetSendBufferSize(4096));
  RawClient early;
  ASSERT_TRUE(early.Connect("127.0.0.1", server.Port()));

  server.Start();
  std::string answer;
  ASSERT_TRUE(early.Send(kGetText));
  ASSERT_TRUE(early.ReadExactly(TextAnswer("hello").size(), answer));
  int receive = 0;
  int send = 0;
  ASSERT_TRUE(AcceptedBuffers(server.Port(), early.LocalPort(), receive, send));
  // Linux keeps twice the size asked for.
  EXPECT_EQ(2 * FRW_HTTP_CONNECTION_RECEIVE_BUFFER, static_cast<uint32_t>(receive));
  EXPECT_EQ(2 * FRW_HTTP_CONNECTION_SEND_BUFFER, static_cast<uint32_t>(send));
}

// Linux grows a receive buffer while its reader keeps pace, and a peer that
// first reads its answers quickly and then stops, sending on, fills
// whatever it grew to. The system's first buffer over loopback is as large
// as the bound, so only a run in which it grows tells a missing bound: the
// longer the peers keep pace the likelier (about half the runs here); the
// tests above tell each missing call every time.
TEST(HttpListenTaskReceiveBuffer, peers_that_stop_reading_leave_at_most_128_kib_each_unread) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  constexpr int kConnections = 16;
  ScriptedHandler handler;
  handler.bigBody = 16 * 1024;
  ListeningServer server(handler, StalledConfig(kConnections));
  ASSERT_TRUE(server.IsServing());

  // Requests with a 7,000-byte header, 16 at a time.
  const std::string request =
      "GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + std::string(7000, 'p') + "\r\n\r\n";
  std::string burst;
  for (int i = 0; i < 16; ++i) burst += request;
  const std::string answer = TextAnswer(std::string(handler.bigBody, 'b'));
  std::vector<std::unique_ptr<RawClient>> peers;
  for (int i = 0; i < kConnections; ++i) {
    peers.emplace_back(new RawClient());
    ASSERT_TRUE(peers.back()->Connect("127.0.0.1", server.Port()));
  }
  // First every peer keeps pace, each burst answered before the next.
  for (int round = 0; round < 24; ++round) {
    for (auto& peer : peers) ASSERT_TRUE(peer->Send(burst));
    std::string answers;
    for (auto& peer : peers) {
      ASSERT_TRUE(peer->ReadExactly(16 * answer.size(), answers));
    }
  }
  // Then they only send. Once the device's answers have filled what both
  // sides hold, it stops reading, and what it has not read holds still.
  KernelQueue queue;
  ASSERT_TRUE(WaitForStillQueue(server.Port(), Direction::kReceive, kConnections, queue,
                                [&] {
                                  for (auto& peer : peers) (void)peer->SendSome(burst);
                                }))
      << queue.sockets << " sockets hold " << queue.bytes << " unread bytes";
  RecordProperty("unread_bytes", std::to_string(queue.bytes));
  RecordProperty("most_unread_bytes", std::to_string(queue.most));
  // Linux keeps twice the size asked for.
  EXPECT_LE(queue.most, 2 * uint64_t{FRW_HTTP_CONNECTION_RECEIVE_BUFFER});
}

// ---- The budget for request bodies ----

std::string CountPost(size_t declared) {
  return "POST /count HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(declared) +
         "\r\n\r\n";
}

TEST(HttpListenTaskBodies, a_body_past_the_budget_is_refused_while_others_are_served) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  ScriptedHandler handler;
  FRW_HttpListenConfig config = TestConfig();
  config.requestBodyBudget = 262144;
  ListeningServer server(handler, config);
  ASSERT_TRUE(server.IsServing());
  FRW_HttpRequestBodyBudget& budget = server.BodyBudget();

  // One client holds most of the budget with a body it has not finished.
  const size_t declared = 204800;
  const size_t sent = 153600;
  RawClient holder;
  ASSERT_TRUE(holder.Connect("127.0.0.1", server.Port(), "127.0.0.2"));
  ASSERT_TRUE(holder.Send(CountPost(declared) + std::string(sent, 'h')));
  ASSERT_TRUE(WaitUntil([&] { return budget.GetHeld() >= sent; }));
  // What it holds is what arrived, give or take one block.
  EXPECT_LT(budget.GetHeld(), sent + FRW_HTTP_REQUEST_BODY_BLOCK);

  // A second body cannot fit beside it: no answer, and the connection
  // closes. The send may fail once the server has closed.
  RawClient refused;
  ASSERT_TRUE(refused.Connect("127.0.0.1", server.Port(), "127.0.0.3"));
  (void)refused.Send(CountPost(declared) + std::string(declared, 'r'));
  bool closed = false;
  EXPECT_EQ("", refused.ReadToClose(10000, closed));
  EXPECT_TRUE(closed);

  // A small request from another address is answered meanwhile.
  RawClient small;
  ASSERT_TRUE(small.Connect("127.0.0.1", server.Port(), "127.0.0.4"));
  ASSERT_TRUE(small.Send(CountPost(5) + "hello"));
  std::string answer;
  EXPECT_TRUE(small.ReadExactly(TextAnswer("5").size(), answer));
  EXPECT_EQ(TextAnswer("5"), answer);
  EXPECT_EQ((std::vector<std::string>{"POST /count 5"}), handler.Calls());

  // Every byte goes back with the connections.
  holder.Close();
  small.Close();
  EXPECT_TRUE(WaitUntil([&] { return budget.GetHeld() == 0; }));
}

// ---- Accept failures ----

// A listening socket whose accepts answer from a script; once it is used up
// every accept is cancelled.
class ScriptedListener : public TMV_TcpServerSocket {
 public:
  // Failures that still hand out a socket, which the loop must delete.
  static constexpr TMV_Result kFailureWithSocket = TMV_ERROR_INTERNAL;

  explicit ScriptedListener(std::vector<TMV_Result> results)
      : TMV_TcpServerSocket(0, false), m_results(std::move(results)) {}

  TMV_Result WaitForNewClient(TMV_Socket*& client, int32_t, int32_t flags) override {
    client = nullptr;
    if (m_next == m_results.size()) return TMV_ERROR_CANCELLED;
    const TMV_Result result = m_results[m_next++];
    // A socket never connected: its task fails its first read and ends.
    if (result == TMV_SUCCESS || result == kFailureWithSocket) {
      client = new TMV_TcpClientSocket(flags, false);
    }
    return result;
  }

  bool IsUsedUp() const { return m_next == m_results.size(); }

 private:
  std::vector<TMV_Result> m_results;
  size_t m_next = 0;
};

// Records its waits instead of sleeping them, and is aborted once its
// listener's script is used up.
class RecordingListenTask : public FRW_HttpListenTask {
 public:
  RecordingListenTask(TMV_HttpRequestHandler* handler, ScriptedListener* listener)
      : FRW_HttpListenTask(handler, listener, false), m_listener(listener) {}

  bool IsAborting(int32_t timeoutMs) override {
    if (timeoutMs > 0) waits.push_back(timeoutMs);
    return m_listener->IsUsedUp();
  }

  std::vector<int32_t> waits;

 private:
  ScriptedListener* m_listener;  // the test's; outlives the task
};

TEST(HttpListenTaskBackOff, accept_failures_back_off_doubling_to_a_second_and_never_end_the_loop) {
  QUORBEL_REQUIRE_TEST_NETWORK();  // the scripted sockets are real descriptors
  const TMV_Result kNoDescriptors = TMV_ErrnoResult(EMFILE);
  ScriptedListener listener({
      kNoDescriptors,
      kNoDescriptors,
      kNoDescriptors,
      kNoDescriptors,
      kNoDescriptors,
      kNoDescriptors,
      // Time-outs are the normal wait.
      TMV_ERROR_TIMEOUT,
      TMV_ERROR_CONNECTION_ABORTED,
      // An accepted connection resets the wait.
      TMV_SUCCESS,
      ScriptedListener::kFailureWithSocket,
      // Even a cancelled socket is waited on again until the task is aborted.
      TMV_ERROR_CANCELLED,
  });
  ScriptedHandler handler;
  RecordingListenTask task(&handler, &listener);
  TMV_Reference<FRW_HttpPeerLimit> peers = task.GetPeerLimit();
  task.DoRun();
  EXPECT_EQ((std::vector<int32_t>{100, 200, 400, 800, 1000, 1000, 1000, 100, 200}), task.waits);
  // The accepted connection's task ends by itself and gives its place back.
  EXPECT_TRUE(WaitUntil([&] { return peers->GetCount(TMV_IpAddress()) == 0; }));
}

// Counts its back-off waits and sleeps them.
class CountingListenTask : public FRW_HttpListenTask {
 public:
  using FRW_HttpListenTask::FRW_HttpListenTask;

  bool IsAborting(int32_t timeoutMs) override {
    if (timeoutMs > 0) ++waits;
    return FRW_HttpListenTask::IsAborting(timeoutMs);
  }

  std::atomic<int> waits{0};
};

// The lowest descriptor number not in use: with the limit there, no new
// descriptor can be made.
int LowestFreeDescriptor() {
  int fd = 0;
  while (fcntl(fd, F_GETFD) != -1 || errno != EBADF) ++fd;
  return fd;
}

// In a suite of its own, so in a process of its own: it lowers the
// process's descriptor limit.
TEST(HttpListenTaskDescriptors, accepting_without_descriptors_backs_off_then_serves_again) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  ScriptedHandler handler;
  FRW_HttpListenConfig config = TestConfig();
  config.retryFirstMs = 5;
  config.retryMaxMs = 20;
  TMV_TcpServerSocket listener(TMV_SOCKET_FLAG_CANCELLABLE, false);
  ASSERT_EQ(TMV_SUCCESS, listener.Bind(quorbel_test::MakeAddress("127.0.0.1", 0), true));
  ASSERT_EQ(TMV_SUCCESS, listener.Listen(8));
  const uint16_t port = quorbel_test::LocalPort(listener);
  std::unique_ptr<FRW_TaskManager> manager(new FRW_TaskManager(100));
  auto* task = new CountingListenTask(&handler, &listener, false);
  task->SetConfig(config);
  ASSERT_EQ(TMV_SUCCESS, manager->StartTask(task, nullptr, true));

  // The client's descriptor is made first; connecting then needs none. While
  // the limit is low this thread makes no call that could need one (the
  // sanitizers check some calls through a pipe).
  const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  // UBSan checks a member access of a polymorphic object through a pipe, so
  // the counter is reached without one while descriptors run out.
  std::atomic<int>& waits = task->waits;
  rlimit saved{};
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
  rlimit lowered = saved;
  lowered.rlim_cur = static_cast<rlim_t>(LowestFreeDescriptor());
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &lowered));
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  server.sin_port = htons(port);
  const int connected = connect(client, reinterpret_cast<sockaddr*>(&server), sizeof server);
  const int before = waits.load();
  // The connection waits in the queue while every accept fails; the loop
  // waits between tries instead of spinning or ending.
  const bool failing = WaitUntil([&] { return waits.load() >= before + 3; });
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &saved));
  ASSERT_EQ(0, connected);
  EXPECT_TRUE(failing);

  RawClient connection;
  connection.Adopt(client);
  ASSERT_TRUE(connection.Send(kGetText));
  std::string answer;
  EXPECT_TRUE(connection.ReadExactly(TextAnswer("hello").size(), answer));
  EXPECT_EQ(TextAnswer("hello"), answer);
  EXPECT_EQ(TMV_SUCCESS, manager->StopAllTasks());
}

}  // namespace
