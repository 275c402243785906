/*
 * Tests of FRW_HttpClientSocketTask, which sends queued HTTP requests one after another on a
 * thread of its own, against a loopback TMV_HttpServer or a ScriptedHttpPeer. RecordingTask wraps
 * the task's ProcessResponse and DoRun, recording each outcome and the end of the loop under a
 * mutex that the test thread also takes, and the tests poll those records with WaitUntil.
 * CountedRequest counts deletions through a shared atomic, so the tests can see which requests the
 * task disposed of: refused requests stay the caller's, and requests it took go away with Kill or
 * with the task. Tasks made with new end through Kill, and tasks on the stack end through
 * StopOnExit. Further tests cover how much of an unwanted body is drained, the queue's count and
 * byte bounds, and how the exchange deadline caps the client's time-outs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/http/TMV_HttpEntity.h"
#include "runtime/http/TMV_HttpMessage.h"
#include "runtime/http/TMV_HttpRequestContext.h"
#include "runtime/http/TMV_HttpRequestHandler.h"
#include "runtime/http/TMV_HttpServer.h"
#include "runtime/http/TMV_HttpTlsConnector.h"
#include "runtime/streams/TMV_DataBuffer.h"
#include "runtime/system/TMV_Mutex.h"
#include "runtime/system/TMV_ThreadAnnotations.h"
#include "runtime/tests/support/ScriptedHttpPeer.h"
#include "runtime/tests/support/TestNetwork.h"
#include "runtime/tests/support/TestSockets.h"
#include "runtime/tests/support/TestStreams.h"
#include "runtime/tests/support/Wait.h"
#include "upnp/http/FRW_HttpClientSocketTask.h"

namespace {

using quorbel_test::PeerConnection;
using quorbel_test::ScriptedHttpPeer;
using quorbel_test::WaitUntil;
using Clock = std::chrono::steady_clock;

// Short enough that a failing test ends soon, long enough never to cut a
// working exchange short.
constexpr int32_t kTestTimeoutMs = 5000;

// A request that counts its deletion, so tests see what the task deleted.
class CountedRequest : public TMV_HttpRequest {
 public:
  // The method is always NOTIFY, and the counter is held by reference, so the atomic must outlive
  // every request the task deletes; it is a fixture member or a local declared before the task.
  CountedRequest(const std::string& url, std::atomic<int>& deleted)
      : TMV_HttpRequest(url.c_str(), "NOTIFY"), m_deleted(deleted) {}
  ~CountedRequest() override { ++m_deleted; }

 private:
  std::atomic<int>& m_deleted;
};

// The body is given with its length, and that length is what the queue's byte bound counts: the
// bounds test adds 60 + 30 + 10 = 100. A failed EXPECT_EQ is recorded, but the request is still
// returned.
TMV_HttpRequest* MakeRequest(const std::string& url, const std::string& body,
                             std::atomic<int>& deleted) {
  auto* request = new CountedRequest(url, deleted);
  auto* entity = new TMV_HttpEntity();
  EXPECT_EQ(TMV_SUCCESS, entity->SetInputStream(body.data(), static_cast<uint32_t>(body.size())));
  EXPECT_EQ(TMV_SUCCESS, entity->SetContentType("text/xml"));
  EXPECT_EQ(TMV_SUCCESS, request->SetEntity(entity));
  return request;
}

// A request whose body has no length: it goes out chunked.
TMV_HttpRequest* MakeUnsizedRequest(const std::string& url, std::atomic<int>& deleted) {
  // The input stream declares no length, so the entity is marked chunked; the queue tests show
  // that such a body counts as filling the whole byte bound.
  auto* request = new CountedRequest(url, deleted);
  auto* entity = new TMV_HttpEntity();
  EXPECT_EQ(TMV_SUCCESS, entity->SetInputStream(TMV_InputStreamReference(
                             new quorbel_test::TestInputStream(std::string("x")))));
  EXPECT_EQ(TMV_SUCCESS, entity->SetTransferEncoding("chunked"));
  EXPECT_EQ(TMV_SUCCESS, request->SetEntity(entity));
  return request;
}

// What ProcessResponse saw of one request.
struct Outcome {
  // The result handed to ProcessResponse, before the task's own processing.
  TMV_Result sendResult;
  // What the base ProcessResponse returned for that result.
  TMV_Result processed;
  // 0 when no response came, as with a refused connection.
  int status;
  // The client's local port, which matches across outcomes when one connection served several
  // requests.
  uint16_t localPort;
  // The thread that ran ProcessResponse, compared against the test's own thread.
  std::thread::id thread;
};

// Records every outcome and when its loop ended.
class RecordingTask : public FRW_HttpClientSocketTask {
 public:
  // The time-outs are set through SetHttpClientConfig rather than on the client directly, so that
  // the task can apply its exchange deadline to them as it does in the config test.
  RecordingTask(TMV_HttpRequest* request, bool waitForRequests)
      : FRW_HttpClientSocketTask(request, waitForRequests) {
    // The task's own User-Agent stays.
    TMV_HttpClientConfig config = GetHttpClient().GetConfig();
    config.connectionTimeoutMs = kTestTimeoutMs;
    config.ioTimeoutMs = kTestTimeoutMs;
    config.nameResolutionTimeoutMs = kTestTimeoutMs;
    EXPECT_EQ(TMV_SUCCESS, SetHttpClientConfig(config));
  }

  TMV_Result ProcessResponse(TMV_Result result, const TMV_HttpRequest& request,
                             const TMV_HttpRequestContext& context,
                             TMV_HttpResponse* response) override {
    // The base runs first, so the recorded value is what the task itself decided, and that same
    // value is returned unchanged.
    const TMV_Result processed =
        FRW_HttpClientSocketTask::ProcessResponse(result, request, context, response);
    // The test thread reads m_outcomes while the task's thread appends to it.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_outcomes.push_back(Outcome{result, processed,
                                 response != nullptr ? response->GetStatusCode() : 0,
                                 context.GetLocalAddress().GetPort(), std::this_thread::get_id()});
    m_lastProcessed = Clock::now();
    return processed;
  }

  void DoRun() override {
    // Ended turns true only after the base loop has returned, so a test that sees it knows the
    // thread sends nothing more.
    FRW_HttpClientSocketTask::DoRun();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_endedAt = Clock::now();
    m_ended = true;
  }

  std::vector<Outcome> Outcomes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_outcomes;
  }
  size_t OutcomeCount() { return Outcomes().size(); }
  bool Ended() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ended;
  }
  // From the last outcome to the end of the loop.
  Clock::duration IdleBeforeEnd() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Meaningful only once Ended is true and at least one outcome was recorded; otherwise one or
    // both times are still default-constructed.
    return m_endedAt - m_lastProcessed;
  }

 private:
  std::mutex m_mutex;
  std::vector<Outcome> m_outcomes;    // guarded by m_mutex
  Clock::time_point m_lastProcessed;  // guarded by m_mutex
  Clock::time_point m_endedAt;        // guarded by m_mutex
  bool m_ended = false;               // guarded by m_mutex
};

// Stops a task on the stack however the test leaves, so that its
// destruction never waits for a thread that is still at work.
class StopOnExit {
 public:
  // Declared after the task it guards, so it is destroyed first and the task is stopped before its
  // own destructor runs.
  explicit StopOnExit(FRW_ThreadTask& task) : m_task(task) {}
  // A second Stop of an ended task only finds its thread joined.
  ~StopOnExit() { EXPECT_EQ(TMV_SUCCESS, m_task.Stop(true)); }
  StopOnExit(const StopOnExit&) = delete;
  StopOnExit& operator=(const StopOnExit&) = delete;

 private:
  FRW_ThreadTask& m_task;
};

// Records each request's body, User-Agent and client port, and answers with
// a body of a few kilobytes on a connection it keeps.
class RecordingHandler : public TMV_HttpRequestHandler {
 public:
  // Every request gets 200 with 3000 bytes, so the reuse test holds only if the client reads each
  // body to its end before the next request. A failed Load returns its error before anything is
  // recorded.
  TMV_Result SetupResponse(TMV_HttpRequest& request, const TMV_HttpRequestContext& context,
                           TMV_HttpResponse& response) override {
    TMV_DataBuffer body;
    if (request.GetEntity() != nullptr) {
      TMV_Result result = request.GetEntity()->Load(body);
      if (TMV_Failed(result)) return result;
    }
    const TMV_String* agent = request.GetHeaders().GetHeaderValue("User-Agent");
    {
      TMV_MutexLocker lock(m_lock);
      // The entity's bytes are copied into a std::string, so a body that is empty after loading
      // records as "".
      m_bodies.emplace_back(reinterpret_cast<const char*>(body.GetData()), body.GetDataSize());
      m_agents.emplace_back(agent != nullptr ? agent->GetChars() : "");
      // The server's remote port is the client's local port, so equal entries mean one kept
      // connection.
      m_ports.push_back(context.GetRemoteAddress().GetPort());
    }
    TMV_Result result = response.SetProtocol("HTTP/1.1");
    if (TMV_Failed(result)) return result;
    return response.GetEntity()->SetInputStream(std::string(3000, 'r').c_str());
  }

  std::vector<std::string> Bodies() {
    TMV_MutexLocker lock(m_lock);
    return m_bodies;
  }
  std::vector<std::string> Agents() {
    TMV_MutexLocker lock(m_lock);
    return m_agents;
  }
  std::vector<uint16_t> Ports() {
    TMV_MutexLocker lock(m_lock);
    return m_ports;
  }

 private:
  TMV_Mutex m_lock;
  std::vector<std::string> m_bodies TMV_GUARDED_BY(m_lock);
  std::vector<std::string> m_agents TMV_GUARDED_BY(m_lock);
  std::vector<uint16_t> m_ports TMV_GUARDED_BY(m_lock);
};

std::string PeerUrl(const ScriptedHttpPeer& peer) {
  return "http://127.0.0.1:" + std::to_string(peer.GetPort()) + "/event";
}

class HttpClientSocketTask : public ::testing::Test {
 protected:
  // The server listens on loopback port 0, so the system chooses the port. It is bound before the
  // loop thread starts, so GetPort is valid for ServerUrl. It is cancellable, so that Abort in
  // TearDown can end Loop.
  void SetUp() override {
    QUORBEL_REQUIRE_TEST_NETWORK();
    m_server.reset(new TMV_HttpServer(quorbel_test::ParseAddress("127.0.0.1"), 0,
                                      TMV_SOCKET_FLAG_CANCELLABLE));
    ASSERT_EQ(TMV_SUCCESS, m_server->SetTimeouts(-1, kTestTimeoutMs));
    ASSERT_EQ(TMV_SUCCESS, m_server->SetKeepAliveTimeout(kTestTimeoutMs));
    ASSERT_EQ(TMV_SUCCESS, m_server->AddRequestHandler(&m_handler, "/", true));
    ASSERT_EQ(TMV_SUCCESS, m_server->Bind());
    // Loop(true) runs on this thread until Abort.
    m_thread = std::thread([this] { (void)m_server->Loop(true); });
  }

  void TearDown() override {
    // The thread is joinable only when SetUp got as far as starting it, and Abort has to come
    // first or the join would wait on the loop for ever.
    if (m_thread.joinable()) {
      EXPECT_EQ(TMV_SUCCESS, m_server->Abort());
      m_thread.join();
    }
  }

  std::string ServerUrl() const {
    return "http://127.0.0.1:" + std::to_string(m_server->GetPort()) + "/event";
  }

  std::unique_ptr<TMV_HttpServer> m_server;
  RecordingHandler m_handler;
  std::thread m_thread;
  std::atomic<int> m_deleted{0};
};

// A port on loopback where nobody listens any more.
uint16_t ClosedPort() {
  // The peer is destroyed on return, so the port it held has no listener and a connect there is
  // refused.
  ScriptedHttpPeer gone([](PeerConnection&) {});
  return gone.GetPort();
}

TEST_F(HttpClientSocketTask, sends_queued_requests_in_order_on_its_own_thread) {
  // true makes the task wait for more requests once its queue is empty. One request comes through
  // the constructor and two through AddRequest, all before Start.
  auto* task = new RecordingTask(MakeRequest(ServerUrl(), "first", m_deleted), true);
  ASSERT_EQ(TMV_SUCCESS, task->AddRequest(MakeRequest(ServerUrl(), "second", m_deleted)));
  ASSERT_EQ(TMV_SUCCESS, task->AddRequest(MakeRequest(ServerUrl(), "third", m_deleted)));
  ASSERT_EQ(TMV_SUCCESS, task->Start(nullptr, nullptr, false));

  ASSERT_TRUE(WaitUntil([&] { return task->OutcomeCount() == 3; }));
  EXPECT_EQ((std::vector<std::string>{"first", "second", "third"}), m_handler.Bodies());
  const std::vector<Outcome> outcomes = task->Outcomes();
  for (const Outcome& outcome : outcomes) {
    EXPECT_EQ(TMV_SUCCESS, outcome.sendResult);
    EXPECT_EQ(TMV_SUCCESS, outcome.processed);
    EXPECT_EQ(200, outcome.status);
    // All three ran on one thread, and the next check shows it is not the test's.
    EXPECT_EQ(outcomes[0].thread, outcome.thread);
  }
  EXPECT_NE(std::this_thread::get_id(), outcomes[0].thread);
  for (const std::string& agent : m_handler.Agents()) {
    // RecordingTask replaced only the time-outs, so this is the task's default User-Agent.
    EXPECT_EQ("UPnP/1.0 DLNADOC/1.50 Ferrowan/1.0.5.13", agent);
  }
  // Done with, each request stops counting toward the bounds.
  EXPECT_TRUE(WaitUntil([&] { return task->GetPendingCount() == 0; }));
  EXPECT_EQ(0u, task->GetPendingBytes());
  EXPECT_EQ(TMV_SUCCESS, task->Kill());
  // Kill ended the task, and each of the three requests it took was deleted.
  EXPECT_EQ(3, m_deleted.load());
}

TEST_F(HttpClientSocketTask, reads_each_body_to_its_end_and_reuses_the_kept_alive_connection) {
  auto* task = new RecordingTask(MakeRequest(ServerUrl(), "a", m_deleted), true);
  ASSERT_EQ(TMV_SUCCESS, task->AddRequest(MakeRequest(ServerUrl(), "b", m_deleted)));
  ASSERT_EQ(TMV_SUCCESS, task->Start(nullptr, nullptr, false));
  ASSERT_TRUE(WaitUntil([&] { return task->OutcomeCount() == 2; }));
  // Sent only once the first body was read whole: one connection served
  // both.
  const std::vector<uint16_t> ports = m_handler.Ports();
  ASSERT_EQ(2u, ports.size());
  EXPECT_EQ(ports[0], ports[1]);
  const std::vector<Outcome> outcomes = task->Outcomes();
  // From the client's side as well, both exchanges used one local port.
  EXPECT_EQ(outcomes[0].localPort, outcomes[1].localPort);
  EXPECT_EQ(TMV_SUCCESS, task->Kill());
}

TEST_F(HttpClientSocketTask, without_waiting_it_ends_once_its_queue_stays_empty) {
  // The runtime's server serves one connection at a time; two tasks keep
  // two connections, so a peer that serves each on its own thread answers.
  ScriptedHttpPeer peer([](PeerConnection& connection) {
    std::string head, body;
    while (connection.ReadRequest(head, body)) {
      if (!connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")) return;
    }
  });
  // false makes this task end after an idle poll with an empty queue, while the other waits for
  // requests. The StopOnExit guards come after both tasks, so they stop them before the tasks are
  // destroyed.
  RecordingTask idleEnding(MakeRequest(PeerUrl(peer), "once", m_deleted), false);
  RecordingTask waiting(MakeRequest(PeerUrl(peer), "early", m_deleted), true);
  StopOnExit stopIdleEnding(idleEnding);
  StopOnExit stopWaiting(waiting);
  ASSERT_EQ(TMV_SUCCESS, idleEnding.Start(nullptr, nullptr, false));
  ASSERT_EQ(TMV_SUCCESS, waiting.Start(nullptr, nullptr, false));

  ASSERT_TRUE(WaitUntil([&] { return idleEnding.Ended(); }));
  ASSERT_EQ(1u, idleEnding.OutcomeCount());
  // It waited out one idle poll after its last request, no more than that
  // matters here.
  EXPECT_GE(idleEnding.IdleBeforeEnd(), std::chrono::milliseconds(90));
  // This Stop of an ended task only joins its thread.
  EXPECT_EQ(TMV_SUCCESS, idleEnding.Stop(true));

  // The waiting one outlived that idle time and still takes requests.
  ASSERT_TRUE(WaitUntil([&] { return waiting.OutcomeCount() == 1; }));
  EXPECT_FALSE(waiting.Ended());
  // A waiting task accepts requests after Start and sends them on the same thread.
  ASSERT_EQ(TMV_SUCCESS, waiting.AddRequest(MakeRequest(PeerUrl(peer), "late", m_deleted)));
  ASSERT_TRUE(WaitUntil([&] { return waiting.OutcomeCount() == 2; }));
  EXPECT_EQ(TMV_SUCCESS, waiting.Stop(true));
  EXPECT_TRUE(waiting.Ended());
}

TEST_F(HttpClientSocketTask, an_unreachable_peer_fails_its_request_and_the_next_is_still_sent) {
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/event";
  auto* task = new RecordingTask(MakeRequest(nowhere, "lost", m_deleted), true);
  ASSERT_EQ(TMV_SUCCESS, task->AddRequest(MakeRequest(ServerUrl(), "delivered", m_deleted)));
  ASSERT_EQ(TMV_SUCCESS, task->Start(nullptr, nullptr, false));

  ASSERT_TRUE(WaitUntil([&] { return task->OutcomeCount() == 2; }));
  const std::vector<Outcome> outcomes = task->Outcomes();
  // The refused connect reaches ProcessResponse unchanged and is passed on as the processed
  // result, yet the loop goes on to the next request.
  EXPECT_EQ(TMV_ERROR_CONNECTION_REFUSED, outcomes[0].sendResult);
  EXPECT_EQ(TMV_ERROR_CONNECTION_REFUSED, outcomes[0].processed);
  EXPECT_EQ(TMV_SUCCESS, outcomes[1].processed);
  EXPECT_EQ(std::vector<std::string>{"delivered"}, m_handler.Bodies());
  EXPECT_EQ(TMV_SUCCESS, task->Kill());
}

TEST_F(HttpClientSocketTask, an_abort_ends_the_send_in_progress_and_deletes_queued_requests) {
  // Reads a request and never answers.
  ScriptedHttpPeer silent([&](PeerConnection& connection) {
    std::string head, body;
    // Recording the body shows the request arrived whole; the peer then holds the connection
    // unanswered until the client closes it.
    if (connection.ReadRequest(head, body)) silent.Record(body);
    connection.WaitForClose();
  });
  auto* task = new RecordingTask(MakeRequest(PeerUrl(silent), "held", m_deleted), true);
  for (const char* body : {"queued1", "queued2", "queued3"}) {
    ASSERT_EQ(TMV_SUCCESS, task->AddRequest(MakeRequest(PeerUrl(silent), body, m_deleted)));
  }
  ASSERT_EQ(TMV_SUCCESS, task->Start(nullptr, nullptr, false));
  ASSERT_TRUE(WaitUntil([&] { return silent.GetRecords().size() == 1; }));

  // Kill has to end the send that waits for an answer. All four requests are deleted, the held one
  // and the three never sent, and the single connection shows none of the queued ones went out.
  EXPECT_EQ(TMV_SUCCESS, task->Kill());
  EXPECT_EQ(4, m_deleted.load());
  EXPECT_EQ(std::vector<std::string>{"held"}, silent.GetRecords());
  EXPECT_EQ(1, silent.GetConnectionCount());
}

// Holds each Connect until released, deaf to aborts, then connects as the
// client's usual connector does.
class GatedConnector : public TMV_HttpClient::Connector {
 public:
  // Counts the entry and wakes WaitEntered, then blocks until Open. The wait ignores any abort of
  // the task, so a stop issued meanwhile can only take effect after Connect returns.
  TMV_Result Connect(const TMV_HttpUrl& url, TMV_HttpClient& client,
                     const TMV_HttpProxyAddress* proxy, bool reuse,
                     TMV_HttpClient::Connection*& connection) override {
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      ++m_entered;
      m_changed.notify_all();
      m_changed.wait(lock, [&] { return m_open; });
    }
    return m_inner.Connect(url, client, proxy, reuse, connection);
  }

  void WaitEntered() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_entered > 0; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
  }

 private:
  TMV_HttpTlsConnector m_inner;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_entered = 0;    // guarded by m_mutex
  bool m_open = false;  // guarded by m_mutex
};

// The connector is installed before Start, so the first request's send begins and then blocks
// inside Connect.
TEST_F(HttpClientSocketTask, after_an_abort_between_pop_and_send_nothing_is_sent) {
  GatedConnector connector;
  auto* task = new RecordingTask(MakeRequest(ServerUrl(), "popped", m_deleted), true);
  ASSERT_EQ(TMV_SUCCESS, task->AddRequest(MakeRequest(ServerUrl(), "queued", m_deleted)));
  ASSERT_EQ(TMV_SUCCESS, task->GetHttpClient().SetConnector(&connector));
  ASSERT_EQ(TMV_SUCCESS, task->Start(nullptr, nullptr, false));

  // The first request has been popped and its send has begun, but nothing
  // has gone out yet.
  connector.WaitEntered();
  // Stop(false) has to return while the task's thread is still held in Connect, because only the
  // Open that follows releases it.
  EXPECT_EQ(TMV_SUCCESS, task->Stop(false));
  connector.Open();
  ASSERT_TRUE(WaitUntil([&] { return task->Ended(); }));

  const std::vector<Outcome> outcomes = task->Outcomes();
  ASSERT_EQ(1u, outcomes.size());
  // The connection succeeds once released, but the task reports the send cancelled and sends
  // nothing; the queued request is never popped, and both requests are deleted.
  EXPECT_EQ(TMV_ERROR_CANCELLED, outcomes[0].sendResult);
  EXPECT_TRUE(m_handler.Bodies().empty());
  EXPECT_EQ(TMV_SUCCESS, task->Kill());
  EXPECT_EQ(2, m_deleted.load());
}

// How a scripted peer answers the first request on its first connection.
enum class Body {
  kSized,         // "Content-Length" and that many bytes
  kChunked,       // that many bytes in one chunk, then the last chunk
  kToClose,       // no length: the bytes, then the close
  kEndlessSized,  // "Content-Length" of 1 GiB, bytes until the client leaves
  // A chunked head, then 16 KiB chunks until the client leaves.
  kEndlessChunked,
  // No length and no chunking: 16 KiB blocks until the client leaves.
  kEndlessToClose,
  kCutShort,  // "Content-Length: 100", 50 bytes, then the close
};

struct DrainCase {
  // Given by __LINE__ so that a failure names its row.
  int line;
  // How the peer answers the first request.
  Body body;
  // The body's size, for the rows that have one.
  size_t size;
  // The expected processed result of the first request.
  TMV_Result processed;
  bool reused;  // the second request came on the same connection
};

// A body exactly FRW_HTTP_CLIENT_TASK_MAX_DRAIN_BYTES long is still read whole and the connection
// kept. Endless bodies are given up on without an error, but on a new connection. A cut-short body
// fails as INVALID_FORMAT, yet the second request still succeeds on a new connection.
const DrainCase kDrainCases[] = {
    {__LINE__, Body::kSized, 5, TMV_SUCCESS, true},
    {__LINE__, Body::kSized, 0, TMV_SUCCESS, true},
    {__LINE__, Body::kSized, FRW_HTTP_CLIENT_TASK_MAX_DRAIN_BYTES, TMV_SUCCESS, true},
    {__LINE__, Body::kChunked, 5, TMV_SUCCESS, true},
    {__LINE__, Body::kChunked, 40000, TMV_SUCCESS, true},
    {__LINE__, Body::kToClose, 5, TMV_SUCCESS, false},
    {__LINE__, Body::kEndlessSized, 0, TMV_SUCCESS, false},
    {__LINE__, Body::kEndlessChunked, 0, TMV_SUCCESS, false},
    {__LINE__, Body::kEndlessToClose, 0, TMV_SUCCESS, false},
    {__LINE__, Body::kCutShort, 0, TMV_ERROR_INVALID_FORMAT, false},
};

std::string ChunkOf(const std::string& bytes) {
  char size[16];
  // The size line is hexadecimal: 40000 bytes give "9c40\r\n", then the bytes and a closing
  // "\r\n".
  snprintf(size, sizeof size, "%zx\r\n", bytes.size());
  return size + bytes + "\r\n";
}

// False when the connection is over.
bool AnswerFirst(PeerConnection& connection, Body body, size_t size) {
  const std::string bytes(size, 'b');
  const std::string block(16384, 'e');
  switch (body) {
    case Body::kSized:
      return connection.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) +
                             "\r\n\r\n" + bytes);
    case Body::kChunked:
      return connection.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                             ChunkOf(bytes) + "0\r\n\r\n");
    case Body::kToClose:
      connection.Send("HTTP/1.1 200 OK\r\n\r\n" + bytes);
      return false;
    case Body::kEndlessSized:
      if (!connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\n")) return false;
      while (connection.Send(block)) {
      }
      return false;
    case Body::kEndlessChunked:
      if (!connection.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")) return false;
      while (connection.Send(ChunkOf(block))) {
      }
      return false;
    case Body::kEndlessToClose:
      if (!connection.Send("HTTP/1.1 200 OK\r\n\r\n")) return false;
      while (connection.Send(block)) {
      }
      return false;
    case Body::kCutShort:
      connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(50, 'c'));
      return false;
  }
  return false;
}

TEST(HttpClientSocketTaskDrain, reads_at_most_its_limit_of_a_body_then_closes_the_connection) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  for (const DrainCase& row : kDrainCases) {
    // Each row gets a fresh peer and task, so connection indexes restart at 0.
    SCOPED_TRACE(testing::Message() << "row at line " << row.line);
    // The first connection answers its first request as the row says and
    // any later one plainly; so does any later connection.
    ScriptedHttpPeer peer([&](PeerConnection& connection) {
      std::string head, body;
      // Only connection 0 answers its first request as the row says.
      bool first = connection.GetIndex() == 0;
      while (connection.ReadRequest(head, body)) {
        // Each record is "connection:body", so "0:2" shows the second request reused the first
        // connection and "1:2" shows it needed a new one.
        peer.Record(std::to_string(connection.GetIndex()) + ":" + body);
        if (first) {
          first = false;
          // The script's return closes the connection.
          if (!AnswerFirst(connection, row.body, row.size)) return;
        } else {
          connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        }
      }
    });
    std::atomic<int> deleted{0};
    // deleted is declared before the task, so it outlives the deletions the task makes when
    // destroyed.
    RecordingTask task(MakeRequest(PeerUrl(peer), "1", deleted), true);
    ASSERT_EQ(TMV_SUCCESS, task.AddRequest(MakeRequest(PeerUrl(peer), "2", deleted)));
    StopOnExit stopTask(task);
    ASSERT_EQ(TMV_SUCCESS, task.Start(nullptr, nullptr, false));
    ASSERT_TRUE(WaitUntil([&] { return task.OutcomeCount() == 2; }));

    const std::vector<Outcome> outcomes = task.Outcomes();
    EXPECT_EQ(TMV_SUCCESS, outcomes[0].sendResult);
    EXPECT_EQ(row.processed, outcomes[0].processed);
    EXPECT_EQ(TMV_SUCCESS, outcomes[1].processed);
    const std::vector<std::string> expected = row.reused ? std::vector<std::string>{"0:1", "0:2"}
                                                         : std::vector<std::string>{"0:1", "1:2"};
    EXPECT_EQ(expected, peer.GetRecords());
  }
}

// The bounds are 3 requests and 100 body bytes. A null request is refused outright.
TEST(HttpClientSocketTaskQueue, add_request_refuses_what_would_pass_its_bounds) {
  // The task is never started, so nothing is sent to this URL.
  const std::string url = "http://127.0.0.1:9/event";
  std::atomic<int> deleted{0};
  FRW_HttpClientSocketTask task;
  ASSERT_EQ(TMV_SUCCESS, task.SetQueueBounds(3, 100));
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, task.AddRequest(nullptr));

  struct Step {
    int line;
    size_t bodySize;
    TMV_Result expected;
  };
  // 60 is taken (60), 30 is taken (90), 20 is refused because 110 > 100, 10 is taken at exactly
  // 100, and a fourth request is refused by the count bound even with an empty body.
  const Step steps[] = {
      {__LINE__, 60, TMV_SUCCESS},
      {__LINE__, 30, TMV_SUCCESS},
      {__LINE__, 20, TMV_ERROR_NOT_ENOUGH_SPACE},  // 110 bytes
      {__LINE__, 10, TMV_SUCCESS},                 // exactly 100
      {__LINE__, 0, TMV_ERROR_NOT_ENOUGH_SPACE},   // a fourth request
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << "step at line " << step.line);
    TMV_HttpRequest* request = MakeRequest(url, std::string(step.bodySize, 'x'), deleted);
    const TMV_Result result = task.AddRequest(request);
    EXPECT_EQ(step.expected, result);
    // Refused, it is still the caller's.
    if (TMV_Failed(result)) delete request;
  }
  EXPECT_EQ(3u, task.GetPendingCount());
  EXPECT_EQ(100u, task.GetPendingBytes());
  // Only the two refused requests, which the test deleted; the three taken are still queued.
  EXPECT_EQ(2, deleted.load());
}

// With nothing pending, a task takes one request however large, here 500 bytes against a bound of
// 100, and then refuses even a 1-byte request.
TEST(HttpClientSocketTaskQueue, a_task_with_nothing_pending_takes_any_one_request) {
  const std::string url = "http://127.0.0.1:9/event";
  std::atomic<int> deleted{0};
  {
    FRW_HttpClientSocketTask oversize;
    ASSERT_EQ(TMV_SUCCESS, oversize.SetQueueBounds(32, 100));
    EXPECT_EQ(TMV_SUCCESS, oversize.AddRequest(MakeRequest(url, std::string(500, 'x'), deleted)));
    TMV_HttpRequest* small = MakeRequest(url, "x", deleted);
    EXPECT_EQ(TMV_ERROR_NOT_ENOUGH_SPACE, oversize.AddRequest(small));
    delete small;
  }
  {
    // A body of unknown length fills the byte bound.
    FRW_HttpClientSocketTask unsized;
    ASSERT_EQ(TMV_SUCCESS, unsized.SetQueueBounds(32, 100));
    EXPECT_EQ(TMV_SUCCESS, unsized.AddRequest(MakeUnsizedRequest(url, deleted)));
    TMV_HttpRequest* small = MakeRequest(url, "x", deleted);
    EXPECT_EQ(TMV_ERROR_NOT_ENOUGH_SPACE, unsized.AddRequest(small));
    delete small;
    TMV_HttpRequest* second = MakeUnsizedRequest(url, deleted);
    EXPECT_EQ(TMV_ERROR_NOT_ENOUGH_SPACE, unsized.AddRequest(second));
    delete second;
    // Only the first unsized request was taken; the small one and a second unsized one were
    // refused.
    EXPECT_EQ(1u, unsized.GetPendingCount());
  }
  // The tasks deleted what they had taken, never started.
  EXPECT_EQ(5, deleted.load());
}

TEST(HttpClientSocketTaskConfig, no_client_time_out_outlasts_the_exchange_deadline) {
  FRW_HttpClientSocketTask task;
  // A reference to the client's live configuration, so it shows each later change.
  const TMV_HttpClientConfig& applied = task.GetHttpClient().GetConfig();
  EXPECT_EQ(FRW_HTTP_CLIENT_TASK_DEFAULT_EXCHANGE_DEADLINE_MS, task.GetExchangeDeadline());
  EXPECT_EQ(FRW_HTTP_CLIENT_TASK_DEFAULT_EXCHANGE_DEADLINE_MS, applied.connectionTimeoutMs);
  EXPECT_EQ(FRW_HTTP_CLIENT_TASK_DEFAULT_EXCHANGE_DEADLINE_MS, applied.ioTimeoutMs);
  EXPECT_EQ(FRW_HTTP_CLIENT_TASK_DEFAULT_EXCHANGE_DEADLINE_MS, applied.exchangeTimeoutMs);

  // The 2000 ms connect time-out lies within the deadline and is kept. The unbounded -1 I/O
  // time-out and the 60000 ms resolution time-out are each replaced by the default deadline.
  TMV_HttpClientConfig config;
  config.connectionTimeoutMs = 2000;
  config.ioTimeoutMs = -1;
  config.nameResolutionTimeoutMs = 60000;
  config.userAgent = "Tamsvik/1.1.3";
  ASSERT_EQ(TMV_SUCCESS, task.SetHttpClientConfig(config));
  EXPECT_EQ(2000, applied.connectionTimeoutMs);
  EXPECT_EQ(FRW_HTTP_CLIENT_TASK_DEFAULT_EXCHANGE_DEADLINE_MS, applied.ioTimeoutMs);
  EXPECT_EQ(FRW_HTTP_CLIENT_TASK_DEFAULT_EXCHANGE_DEADLINE_MS, applied.nameResolutionTimeoutMs);
  EXPECT_STREQ("Tamsvik/1.1.3", applied.userAgent.GetChars());

  // With no deadline the given configuration applies uncapped: the I/O time-out goes back to -1
  // and name resolution back to 60000, so the task kept what it was given. Values below -1 are
  // refused.
  ASSERT_EQ(TMV_SUCCESS, task.SetExchangeDeadline(-1));
  EXPECT_EQ(-1, applied.ioTimeoutMs);
  EXPECT_EQ(-1, applied.exchangeTimeoutMs);
  EXPECT_EQ(60000, applied.nameResolutionTimeoutMs);
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, task.SetExchangeDeadline(-2));
}

}  // namespace
