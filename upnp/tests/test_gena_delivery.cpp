#include "upnp/eventing/FRW_EventDelivery.h"

// The header under test comes first, so it is seen to compile on its own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/http/TMV_HttpTlsConnector.h"
#include "runtime/tests/support/ScriptedHttpPeer.h"
#include "runtime/tests/support/TestNetwork.h"
#include "runtime/tests/support/Wait.h"
#include "upnp/eventing/FRW_EventCallback.h"
#include "upnp/eventing/FRW_EventSubscriber.h"
#include "upnp/tests/support/EventReceiver.h"
#include "upnp/tests/support/GenaTestBed.h"

namespace {

using quorbel_test::Callback;
using quorbel_test::ContextOf;
using quorbel_test::EventReceiver;
using quorbel_test::GenaAnswer;
using quorbel_test::GenaTestBed;
using quorbel_test::PeerConnection;
using quorbel_test::ReceivedRequest;
using quorbel_test::ScriptedHttpPeer;
using quorbel_test::WaitUntil;

// Runs the function on a thread that has entered the peer namespace:
// sockets made there belong to qv1's side.
void InPeerNamespace(const std::function<void()>& function) {
  std::thread peer([&] {
    const int fd = open(quorbel_test::TestPeerNamespace().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const int entered = setns(fd, CLONE_NEWNET);
    close(fd);
    ASSERT_EQ(0, entered) << std::strerror(errno);
    function();
  });
  peer.join();
}

std::unique_ptr<EventReceiver> PeerReceiver(const char* address) {
  std::unique_ptr<EventReceiver> receiver;
  InPeerNamespace([&] { receiver.reset(new EventReceiver(address)); });
  return receiver;
}

// The SEQ values a receiver took on one path, in order.
std::vector<std::string> SeqsOn(EventReceiver& receiver, const std::string& path) {
  std::vector<std::string> seqs;
  for (const ReceivedRequest& request : receiver.Received()) {
    if (request.path == path) seqs.push_back(request.Header("SEQ"));
  }
  return seqs;
}

std::vector<std::string> SeqsUpTo(int last) {
  std::vector<std::string> seqs;
  for (int i = 0; i <= last; ++i) seqs.push_back(std::to_string(i));
  return seqs;
}

// ---- Bad receivers among good ones ----

enum class Bad { kRefuses, kNeverAccepts, kTrickles, k412, k500, kNoLength, kEndlessHead };

struct BadCase {
  const char* name;
  Bad behaviour;
  bool dies;
};

void PrintTo(const BadCase& c, std::ostream* out) { *out << c.name; }

const BadCase kBadCases[] = {
    {"refuses", Bad::kRefuses, true},          {"never_accepts", Bad::kNeverAccepts, true},
    {"trickles", Bad::kTrickles, true},        {"answers_412", Bad::k412, true},
    {"answers_500", Bad::k500, false},         {"no_length", Bad::kNoLength, true},
    {"endless_head", Bad::kEndlessHead, true},
};

// What each bad receiver that accepts does with every connection.
void Misbehave(Bad behaviour, PeerConnection& connection, ScriptedHttpPeer& peer) {
  std::string head, body;
  while (connection.ReadRequest(head, body)) {
    peer.Record(body);
    switch (behaviour) {
      case Bad::k412:
        if (!connection.Send("HTTP/1.1 412 Precondition Failed\r\nContent-Length: 0\r\n\r\n"))
          return;
        break;
      case Bad::k500:
        if (!connection.Send("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n")) {
          return;
        }
        break;
      case Bad::kTrickles: {
        // A byte at a time, each well within any read time-out.
        const std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Length: 200\r\n\r\n" + std::string(200, 't');
        for (char c : answer) {
          if (!connection.Send(std::string(1, c))) return;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        break;
      }
      case Bad::kNoLength:
        // A body that ends only with the connection, which stays open.
        if (!connection.Send("HTTP/1.1 200 OK\r\n\r\npartial")) return;
        connection.WaitForClose(30000);
        return;
      case Bad::kEndlessHead:
        if (!connection.Send("HTTP/1.1 200 OK\r\n")) return;
        while (connection.Send("X-Filler: " + std::string(1000, 'f') + "\r\n")) {
        }
        return;
      default:
        return;
    }
  }
}

// A loopback listener that never accepts, its queue full: the kernel drops
// every connection request to it, so each connect waits out its time-out.
class FullListener {
 public:
  FullListener() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (m_listener < 0 || m_filler < 0 ||
        bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        listen(m_listener, 0) != 0 ||
        connect(m_filler, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      return;
    }
    m_port = ntohs(address.sin_port);
  }
  ~FullListener() {
    if (m_filler >= 0) close(m_filler);
    if (m_listener >= 0) close(m_listener);
  }
  // 0 when it could not be made.
  uint16_t GetPort() const { return m_port; }

 private:
  const int m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int m_filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  uint16_t m_port = 0;
};

class GenaDelivery : public ::testing::TestWithParam<BadCase> {
 protected:
  void SetUp() override { QUORBEL_REQUIRE_TEST_VETH(); }
};

TEST_P(GenaDelivery, a_bad_receiver_ends_dead_while_good_ones_get_every_event) {
  const BadCase& row = GetParam();
  // The good subscriptions get time enough for any load the tests run
  // under (a NOTIFY that fails is not sent again); the bad one a short
  // deadline, so that it ends soon.
  FRW_EventingConfig config = quorbel_test::ShortEventingTimes();
  config.deliveryDeadlineMs = 10000;
  FRW_EventingConfig badConfig = config;
  badConfig.deliveryDeadlineMs = 300;
  badConfig.deliveryConnectMs = 200;
  // Below the deadline, and events queue behind each delivery: an answer
  // under way must still be waited out to the deadline and counted, not
  // given up as a silent one is.
  badConfig.answerWaitWhileQueuedMs = 100;
  if (!row.dies) {
    // A receiver that answers, however badly, must never miss its deadline
    // on a loaded machine: only the answer may count against it.
    badConfig.deliveryDeadlineMs = 5000;
    badConfig.deliveryConnectMs = 3000;
  }

  // 30 good subscriptions, each called back at a receiver of its own: half
  // from processes on this host, half from hosts on the veth's link, called
  // back at the peer.
  std::vector<std::unique_ptr<EventReceiver>> good;
  for (int i = 0; i < 15; ++i) good.emplace_back(new EventReceiver("127.0.0.1"));
  InPeerNamespace([&] {
    for (int i = 0; i < 15; ++i) good.emplace_back(new EventReceiver("10.77.0.2"));
  });
  for (const auto& receiver : good) ASSERT_TRUE(receiver->IsListening());
  std::unique_ptr<ScriptedHttpPeer> peer;
  peer.reset(new ScriptedHttpPeer(
      [&](PeerConnection& connection) { Misbehave(row.behaviour, connection, *peer); }));
  const FullListener full;
  uint16_t badPort = peer->GetPort();
  if (row.behaviour == Bad::kRefuses) {
    ScriptedHttpPeer gone([](PeerConnection&) {});
    badPort = gone.GetPort();
  } else if (row.behaviour == Bad::kNeverAccepts) {
    badPort = full.GetPort();
    ASSERT_NE(0, badPort);
  }

  GenaTestBed bed(quorbel_test::NewConnectionManagerEvents(), config);
  for (int i = 0; i < 30; ++i) {
    const TMV_HttpRequestContext context =
        i < 15 ? ContextOf("127.0.0.1", ("127.0.0." + std::to_string(i + 2)).c_str())
               : ContextOf("10.77.0.1", ("10.77.0." + std::to_string(i + 3)).c_str());
    ASSERT_EQ(TMV_SUCCESS,
              bed.Subscribe(Callback(good[static_cast<size_t>(i)]->Url()), context).result);
  }
  bed.Service().SetEventingConfig(badConfig);
  const GenaAnswer bad =
      bed.Subscribe(Callback("http://127.0.0.1:" + std::to_string(badPort) + "/bad"),
                    ContextOf("127.0.0.1", "127.0.0.1"));
  ASSERT_EQ(TMV_SUCCESS, bad.result);

  const auto allGot = [&](int last) {
    for (size_t i = 0; i < good.size(); ++i) {
      if (!good[i]->WaitForCount(static_cast<size_t>(last) + 1)) {
        ADD_FAILURE() << "receiver " << i << " has " << good[i]->Count() << " of " << last + 1
                      << "; subscriptions: " << bed.SubscriberCount();
        return false;
      }
    }
    return true;
  };
  ASSERT_TRUE(allGot(0));
  // Stamps the moment the bad subscription goes, however slowly the loop
  // below runs.
  std::atomic<bool> watching{true};
  std::chrono::steady_clock::time_point gone;  // the watcher's until it is joined
  std::thread watcher([&] {
    while (watching.load() && bed.HasSubscriber(bad.sid)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    gone = std::chrono::steady_clock::now();
  });
  struct StopWatcher {
    std::atomic<bool>& watching;
    std::thread& watcher;
    ~StopWatcher() {
      watching = false;
      if (watcher.joinable()) watcher.join();
    }
  } stopWatcher{watching, watcher};
  // Events at a pace a slow receiver cannot keep up with, yet not so fast
  // that its queue fills before its deliveries fail.
  std::chrono::steady_clock::time_point start;
  int last = 0;
  for (; last < 16 && (bed.HasSubscriber(bad.sid) || last < 3); ++last) {
    // The initial event and four changes make the five deliveries that
    // end the bad subscription: the time it may take counts from the
    // fourth change, not from this loop's own pace.
    if (last < 4) start = std::chrono::steady_clock::now();
    ASSERT_EQ(TMV_SUCCESS, bed.Service().SetStateVariable("CurrentConnectionIDs",
                                                          std::to_string(last + 1).c_str()));
    ASSERT_TRUE(allGot(last + 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Five deliveries in a row that cannot outlast their deadline, and a pass.
  const auto bound = std::chrono::milliseconds(5 * badConfig.deliveryDeadlineMs + 2000);
  if (row.dies) {
    EXPECT_TRUE(WaitUntil([&] { return !bed.HasSubscriber(bad.sid); }, bound));
    watching = false;
    watcher.join();
    EXPECT_LT(gone - start, bound + std::chrono::seconds(2));
  } else {
    EXPECT_TRUE(bed.HasSubscriber(bad.sid));
    // Every event reached it, in order, however it answered.
    EXPECT_TRUE(
        WaitUntil([&] { return peer->GetRecords().size() == static_cast<size_t>(last) + 1; }));
  }
  for (const auto& receiver : good) EXPECT_EQ(SeqsUpTo(last), SeqsOn(*receiver, "/event"));
  EXPECT_EQ(30 + (row.dies ? 0 : 1), bed.SubscriberCount());
}

INSTANTIATE_TEST_SUITE_P(BadReceivers, GenaDelivery, ::testing::ValuesIn(kBadCases),
                         [](const testing::TestParamInfo<BadCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- A connector that will not let go ----

// Holds each Connect until opened, deaf to aborts, as a connect stuck in
// the kernel would be; then connects as the client's usual connector does.
class GatedConnector : public TMV_HttpClient::Connector {
 public:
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
  bool WaitEntered(int count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_entered >= count; });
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

class GenaDeliveryStuck : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORBEL_REQUIRE_TEST_NETWORK();
    m_receiver.reset(new EventReceiver("127.0.0.1"));
    ASSERT_TRUE(m_receiver->IsListening());
  }
  void TearDown() override {
    m_gate.Open();
    m_bed.reset();
    m_receiver.reset();
  }

  // A bed whose subscriptions from now on deliver through the gate.
  void MakeGatedBed() {
    FRW_EventingConfig config = quorbel_test::ShortEventingTimes();
    config.connector = &m_gate;
    m_bed.reset(new GenaTestBed(quorbel_test::NewConnectionManagerEvents(), config));
  }

  GatedConnector m_gate;
  std::unique_ptr<EventReceiver> m_receiver;
  std::unique_ptr<GenaTestBed> m_bed;
};

TEST_F(GenaDeliveryStuck, a_cancel_waiting_for_a_stuck_delivery_leaves_the_service_free) {
  MakeGatedBed();
  const GenaAnswer answer =
      m_bed->Subscribe(Callback(m_receiver->Url()), ContextOf("127.0.0.1", "127.0.0.1"));
  ASSERT_EQ(TMV_SUCCESS, answer.result);
  ASSERT_TRUE(m_gate.WaitEntered(1));

  std::promise<GenaAnswer> cancelled;
  std::future<GenaAnswer> cancelDone = cancelled.get_future();
  std::thread canceller(
      [&] { cancelled.set_value(m_bed->Cancel(answer.sid, ContextOf("127.0.0.1", "127.0.0.1"))); });
  // Unlinked at once; the cancel then waits for the delivery's thread,
  // which only the gate lets go.
  ASSERT_TRUE(WaitUntil([&] { return !m_bed->HasSubscriber(answer.sid); }));
  // Meanwhile the service's lock is free for a setter on another thread.
  std::future<TMV_Result> set = std::async(std::launch::async, [&] {
    return m_bed->Service().SetStateVariable("CurrentConnectionIDs", "7");
  });
  ASSERT_EQ(std::future_status::ready, set.wait_for(std::chrono::seconds(10)));
  EXPECT_EQ(TMV_SUCCESS, set.get());
  EXPECT_EQ(std::future_status::timeout, cancelDone.wait_for(std::chrono::milliseconds(0)));

  m_gate.Open();
  ASSERT_EQ(std::future_status::ready, cancelDone.wait_for(std::chrono::seconds(10)));
  EXPECT_EQ(TMV_SUCCESS, cancelDone.get().result);
  canceller.join();
  // Aborted before it could send, the delivery sent nothing.
  EXPECT_EQ(0u, m_receiver->Count());
}

TEST_F(GenaDeliveryStuck, a_subscriber_that_falls_behind_loses_its_subscription_not_memory) {
  MakeGatedBed();
  const TMV_HttpRequestContext loopback = ContextOf("127.0.0.1", "127.0.0.1");
  const GenaAnswer stuck = m_bed->Subscribe(Callback(m_receiver->Url("/stuck")), loopback);
  ASSERT_EQ(TMV_SUCCESS, stuck.result);
  ASSERT_TRUE(m_gate.WaitEntered(1));
  // Later subscriptions deliver directly.
  FRW_EventingConfig direct = quorbel_test::ShortEventingTimes();
  m_bed->Service().SetEventingConfig(direct);
  const GenaAnswer live = m_bed->Subscribe(Callback(m_receiver->Url("/live")), loopback);
  ASSERT_EQ(TMV_SUCCESS, live.result);
  ASSERT_TRUE(m_receiver->WaitForCount(1));

  // Each change is one event; the stuck one holds them all, the one in
  // flight included, up to its bound.
  int change = 0;
  for (; change < 40 && m_bed->HasSubscriber(stuck.sid); ++change) {
    ASSERT_EQ(TMV_SUCCESS, m_bed->Service().SetStateVariable("CurrentConnectionIDs",
                                                             std::to_string(change + 1).c_str()));
    ASSERT_TRUE(m_receiver->WaitForCount(static_cast<size_t>(change) + 2));
  }
  EXPECT_FALSE(m_bed->HasSubscriber(stuck.sid));
  // The 32 it held were the initial event and 31 changes; the next one
  // overflowed.
  EXPECT_EQ(static_cast<int>(FRW_GENA_MAX_PENDING_NOTIFIES), change);
  EXPECT_TRUE(m_bed->HasSubscriber(live.sid));
}

TEST_F(GenaDeliveryStuck, an_idle_subscriber_takes_one_event_of_any_size_a_busy_one_does_not) {
  MakeGatedBed();
  const TMV_HttpRequestContext loopback = ContextOf("127.0.0.1", "127.0.0.1");
  const GenaAnswer stuck = m_bed->Subscribe(Callback(m_receiver->Url("/stuck")), loopback);
  ASSERT_EQ(TMV_SUCCESS, stuck.result);
  ASSERT_TRUE(m_gate.WaitEntered(1));
  m_bed->Service().SetEventingConfig(quorbel_test::ShortEventingTimes());
  const GenaAnswer idle = m_bed->Subscribe(Callback(m_receiver->Url("/idle")), loopback);
  ASSERT_EQ(TMV_SUCCESS, idle.result);
  ASSERT_TRUE(m_receiver->WaitForCount(1));

  const std::string huge(9 * 1024 * 1024, 'h');
  ASSERT_EQ(TMV_SUCCESS, m_bed->Service().SetStateVariable("CurrentConnectionIDs", huge.c_str()));
  EXPECT_TRUE(WaitUntil([&] { return !m_bed->HasSubscriber(stuck.sid); }));
  // The pass that removed it waits, unlocked, for its delivery's thread,
  // which this connector alone keeps from ending.
  m_gate.Open();
  m_bed->WithSubscriber(
      idle.sid, [](FRW_EventSubscriber& subscriber) { EXPECT_EQ(2u, subscriber.GetEventKey()); });
  // Once that one is done with, the idle one is served again; an event
  // while it was under way would have found 9 MiB pending.
  ASSERT_TRUE(WaitUntil([&] {
    uint32_t pending = 1;
    m_bed->WithSubscriber(idle.sid, [&](FRW_EventSubscriber& subscriber) {
      pending = subscriber.GetNotificationTask()->GetPendingCount();
    });
    return pending == 0;
  }));
  ASSERT_EQ(TMV_SUCCESS, m_bed->Service().SetStateVariable("CurrentConnectionIDs", "1"));
  ASSERT_TRUE(WaitUntil([&] { return SeqsOn(*m_receiver, "/idle").size() >= 2; }));
  EXPECT_EQ("2", SeqsOn(*m_receiver, "/idle").back());
  EXPECT_TRUE(m_bed->HasSubscriber(idle.sid));
}

// ---- Answers that are slow or never come ----

// The value of one header in a request head, or "" without it.
std::string HeaderIn(const std::string& head, const std::string& name) {
  const std::string key = "\r\n" + name + ":";
  const size_t at = head.find(key);
  if (at == std::string::npos) return "";
  size_t from = at + key.size();
  while (from < head.size() && head[from] == ' ') ++from;
  return head.substr(from, head.find("\r\n", from) - from);
}

// Receivers on loopback that record each NOTIFY's SEQ as it comes and answer
// as the test says, behind a service whose answer wait is short and whose
// delivery deadline the test sets.
class GenaDeliveryAnswerWait : public ::testing::Test {
 protected:
  static constexpr int32_t kAnswerWaitMs = 150;

  void SetUp() override { QUORBEL_REQUIRE_TEST_NETWORK(); }
  void TearDown() override {
    // The deliveries end before the peer they may still wait on.
    m_bed.reset();
    m_peer.reset();
  }

  // answerAfterMs: each answer's delay; -1 never to answer.
  void Start(int answerAfterMs, int32_t deadlineMs = 60000) {
    m_peer.reset(new ScriptedHttpPeer([this, answerAfterMs](PeerConnection& connection) {
      std::string head, body;
      while (connection.ReadRequest(head, body, nullptr, 30000)) {
        m_peer->Record(HeaderIn(head, "SEQ"));
        if (answerAfterMs < 0) continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(answerAfterMs));
        if (!connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")) return;
      }
    }));
    // By default a delivery that waited out its deadline instead of giving
    // up would outlast every wait of the tests.
    FRW_EventingConfig config = quorbel_test::ShortEventingTimes();
    config.deliveryDeadlineMs = deadlineMs;
    config.answerWaitWhileQueuedMs = kAnswerWaitMs;
    m_bed.reset(new GenaTestBed(quorbel_test::NewConnectionManagerEvents(), config));
    const GenaAnswer answer =
        m_bed->Subscribe(Callback("http://127.0.0.1:" + std::to_string(m_peer->GetPort()) + "/cp"),
                         ContextOf("127.0.0.1", "127.0.0.1"));
    ASSERT_EQ(TMV_SUCCESS, answer.result);
    m_sid = answer.sid;
  }

  bool WaitForRecords(size_t count) {
    return WaitUntil([&] { return m_peer->GetRecords().size() >= count; });
  }
  // Whether the subscription's deliveries are all done, or it is gone.
  bool Settled() {
    bool settled = true;
    m_bed->WithSubscriber(m_sid, [&](FRW_EventSubscriber& subscriber) {
      settled = subscriber.GetNotificationTask()->GetPendingCount() == 0;
    });
    return settled;
  }
  // The incomplete deliveries in a row; -1 once the subscription is gone.
  int64_t Incomplete() {
    int64_t count = -1;
    m_bed->WithSubscriber(m_sid, [&](FRW_EventSubscriber& subscriber) {
      count = subscriber.GetNotificationTask()->GetIncompleteCount();
    });
    return count;
  }

  std::unique_ptr<ScriptedHttpPeer> m_peer;
  std::unique_ptr<GenaTestBed> m_bed;
  std::string m_sid;
};

TEST_F(GenaDeliveryAnswerWait, a_receiver_that_never_answers_gets_every_event_and_stays) {
  Start(-1);
  // Each change comes while the NOTIFY before it awaits its answer.
  const int kChanges = 7;
  for (int change = 1; change <= kChanges; ++change) {
    ASSERT_TRUE(WaitForRecords(static_cast<size_t>(change)));
    ASSERT_EQ(TMV_SUCCESS, m_bed->Service().SetStateVariable("CurrentConnectionIDs",
                                                             std::to_string(change).c_str()));
  }
  ASSERT_TRUE(WaitForRecords(kChanges + 1));
  EXPECT_EQ(SeqsUpTo(kChanges), m_peer->GetRecords());
  EXPECT_EQ(0, Incomplete());  // still subscribed, and nothing counted
  // Every answer given up closed its connection; the last is still awaited.
  EXPECT_TRUE(WaitUntil([&] { return m_peer->GetFinishedCount() == kChanges; }));
  EXPECT_EQ(kChanges + 1, m_peer->GetConnectionCount());
}

TEST_F(GenaDeliveryAnswerWait, a_slow_answer_with_nothing_queued_is_awaited_on_a_kept_connection) {
  Start(4 * kAnswerWaitMs);
  const auto answered = [&](size_t count) {
    return WaitForRecords(count) && WaitUntil([&] { return Settled(); });
  };
  ASSERT_TRUE(answered(1));
  ASSERT_EQ(TMV_SUCCESS, m_bed->Service().SetStateVariable("CurrentConnectionIDs", "1"));
  ASSERT_TRUE(answered(2));
  EXPECT_EQ(SeqsUpTo(1), m_peer->GetRecords());
  EXPECT_EQ(1, m_peer->GetConnectionCount());
  EXPECT_EQ(0, Incomplete());
}

TEST_F(GenaDeliveryAnswerWait, a_receiver_that_never_answers_keeps_its_subscription_when_idle) {
  // Each NOTIFY waits out the deadline with nothing behind it: more of
  // those in a row than the incomplete deliveries that end a subscription.
  Start(-1, 300);
  const int kChanges = static_cast<int>(FRW_GENA_MAX_INCOMPLETE_DELIVERIES) + 2;
  for (int change = 0; change <= kChanges; ++change) {
    SCOPED_TRACE(change);
    if (change > 0) {
      ASSERT_EQ(TMV_SUCCESS, m_bed->Service().SetStateVariable("CurrentConnectionIDs",
                                                               std::to_string(change).c_str()));
    }
    ASSERT_TRUE(WaitForRecords(static_cast<size_t>(change) + 1));
    ASSERT_TRUE(WaitUntil([&] { return Settled(); }));
    ASSERT_EQ(0, Incomplete());
  }
  EXPECT_EQ(SeqsUpTo(kChanges), m_peer->GetRecords());
  // Each went on a connection of its own, closed once given up.
  EXPECT_EQ(kChanges + 1, m_peer->GetConnectionCount());
  EXPECT_TRUE(WaitUntil([&] { return m_peer->GetFinishedCount() == kChanges + 1; }));
}

// ---- Where NOTIFYs go ----

TMV_Result ReceiverName(const char* name, TMV_List<TMV_IpAddress>& addresses) {
  addresses.Clear();
  if (std::string(name) != "receiver.test") return TMV_ERROR_HOST_UNKNOWN;
  TMV_IpAddress address;
  (void)address.Parse("127.0.0.1");
  return addresses.Add(address);
}

TEST(GenaDeliveryTarget, a_name_is_resolved_once_and_the_host_header_keeps_it) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  EventReceiver receiver("127.0.0.1");
  ASSERT_TRUE(receiver.IsListening());
  FRW_EventCallback::SetResolver(&ReceiverName, false);
  {
    GenaTestBed bed(quorbel_test::NewConnectionManagerEvents());
    const std::string url = "http://receiver.test:" + std::to_string(receiver.GetPort()) + "/named";
    const GenaAnswer answer = bed.Subscribe(Callback(url), ContextOf("127.0.0.1", "127.0.0.1"));
    // Whatever the name means later, events go where it led at SUBSCRIBE.
    FRW_EventCallback::SetResolver(nullptr, true);
    ASSERT_EQ(TMV_SUCCESS, answer.result);
    ASSERT_EQ(TMV_SUCCESS, bed.Service().SetStateVariable("CurrentConnectionIDs", "5"));
    ASSERT_TRUE(receiver.WaitForCount(2));
    for (const ReceivedRequest& request : receiver.Received()) {
      EXPECT_EQ("/named", request.path);
      EXPECT_EQ("receiver.test:" + std::to_string(receiver.GetPort()), request.Header("Host"));
    }
  }
  FRW_EventCallback::SetResolver(nullptr, true);
}

// The peer's link-local address on qv1, read in its namespace.
std::string PeerLinkLocal() {
  std::string found;
  InPeerNamespace([&] {
    std::ifstream table("/proc/thread-self/net/if_inet6");
    std::string line;
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string address, index, prefix, scope, flags, name;
      fields >> address >> index >> prefix >> scope >> flags >> name;
      if (name != "qv1" || address.compare(0, 4, "fe80") != 0) continue;
      for (size_t i = 0; i < 32; i += 4) found += (i ? ":" : "") + address.substr(i, 4);
    }
  });
  return found;
}

TEST(GenaDeliveryTarget, a_link_local_callback_goes_out_on_the_subscription_link) {
  QUORBEL_REQUIRE_TEST_VETH();
  const std::string peer = PeerLinkLocal();
  ASSERT_FALSE(peer.empty());
  std::unique_ptr<EventReceiver> receiver = PeerReceiver("::");
  ASSERT_TRUE(receiver != nullptr && receiver->IsListening());
  GenaTestBed bed(quorbel_test::NewConnectionManagerEvents());
  // The zone the subscriber wrote names its own interface, not ours.
  const std::string url =
      "http://[" + peer + "%25qv1]:" + std::to_string(receiver->GetPort()) + "/linklocal";
  ASSERT_EQ(TMV_SUCCESS, bed.Subscribe(Callback(url), ContextOf("10.77.0.1", "10.77.0.2")).result);
  ASSERT_TRUE(receiver->WaitForCount(1));
  EXPECT_EQ("/linklocal", receiver->Received()[0].path);
  EXPECT_EQ("[" + peer + "]:" + std::to_string(receiver->GetPort()),
            receiver->Received()[0].Header("Host"));
}

}  // namespace
