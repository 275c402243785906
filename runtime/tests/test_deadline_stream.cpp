#include "runtime/net/TMV_DeadlineStream.h"

// Everything else after the header under test, which must compile on its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "runtime/tests/support/TestNetwork.h"
#include "runtime/tests/support/TestSockets.h"
#include "runtime/tests/support/TestStreams.h"

using quorbel_test::TestInputStream;
using quorbel_test::TestOutputStream;

namespace {

// Records the time-outs the stream sets before each wait; nothing else of a
// socket is used.
class TimeoutRecorder : public TMV_SocketInterface {
 public:
  TMV_Result Bind(const TMV_SocketAddress&, bool) override { return TMV_ERROR_NOT_SUPPORTED; }
  TMV_Result Connect(const TMV_SocketAddress&, int32_t) override { return TMV_ERROR_NOT_SUPPORTED; }
  TMV_Result WaitForConnection(int32_t) override { return TMV_ERROR_NOT_SUPPORTED; }
  TMV_Result GetInputStream(TMV_InputStreamReference&) override { return TMV_ERROR_NOT_SUPPORTED; }
  TMV_Result GetOutputStream(TMV_OutputStreamReference&) override {
    return TMV_ERROR_NOT_SUPPORTED;
  }
  TMV_Result GetInfo(TMV_SocketInfo&) override { return TMV_ERROR_NOT_SUPPORTED; }
  TMV_Result SetReadTimeout(int32_t timeoutMs) override {
    reads.push_back(timeoutMs);
    return TMV_SUCCESS;
  }
  TMV_Result SetWriteTimeout(int32_t timeoutMs) override {
    writes.push_back(timeoutMs);
    return TMV_SUCCESS;
  }
  TMV_Result Cancel(bool) override { return TMV_SUCCESS; }

  std::vector<int32_t> reads;
  std::vector<int32_t> writes;
};

struct Fixture {
  explicit Fixture(int32_t ioTimeoutMs, bool withSocket = true)
      : source(new TestInputStream(std::string(100, 'x'))),
        sink(new TestOutputStream()),
        stream(new TMV_DeadlineStream(TMV_InputStreamReference(source),
                                      TMV_OutputStreamReference(sink),
                                      withSocket ? &socket : nullptr, ioTimeoutMs)) {}

  TMV_Result ReadOne() {
    char byte;
    return stream->Read(&byte, 1);
  }
  TMV_Result WriteOne() { return stream->Write("y", 1); }

  TimeoutRecorder socket;
  TestInputStream* source;  // owned by the stream
  TestOutputStream* sink;   // owned by the stream
  TMV_DeadlineStreamReference stream;
};

}  // namespace

TEST(DeadlineStream, bounds_each_wait_by_the_io_time_out_and_the_time_left) {
  Fixture fixture(500);
  // No deadline: the I/O time-out alone.
  ASSERT_EQ(fixture.ReadOne(), TMV_SUCCESS);
  ASSERT_EQ(fixture.WriteOne(), TMV_SUCCESS);
  EXPECT_EQ(fixture.socket.reads.back(), 500);
  EXPECT_EQ(fixture.socket.writes.back(), 500);

  // A deadline far off leaves the I/O time-out; a near one cuts it.
  fixture.stream->ExpiresAfter(60000);
  ASSERT_EQ(fixture.ReadOne(), TMV_SUCCESS);
  EXPECT_EQ(fixture.socket.reads.back(), 500);
  fixture.stream->ExpiresAfter(200);
  ASSERT_EQ(fixture.ReadOne(), TMV_SUCCESS);
  ASSERT_EQ(fixture.WriteOne(), TMV_SUCCESS);
  EXPECT_GT(fixture.socket.reads.back(), 0);
  EXPECT_LE(fixture.socket.reads.back(), 200);
  EXPECT_GT(fixture.socket.writes.back(), 0);
  EXPECT_LE(fixture.socket.writes.back(), 200);

  // An idle wait lifts the I/O time-out from reads, not from writes.
  fixture.stream->ExpiresAfterIdle(5000);
  ASSERT_EQ(fixture.ReadOne(), TMV_SUCCESS);
  ASSERT_EQ(fixture.WriteOne(), TMV_SUCCESS);
  EXPECT_GT(fixture.socket.reads.back(), 4000);
  EXPECT_EQ(fixture.socket.writes.back(), 500);
  fixture.stream->ExpiresAfterIdle(-1);
  ASSERT_EQ(fixture.ReadOne(), TMV_SUCCESS);
  EXPECT_EQ(fixture.socket.reads.back(), -1);

  // Arming again ends the idle wait.
  fixture.stream->ExpiresNever();
  ASSERT_EQ(fixture.ReadOne(), TMV_SUCCESS);
  EXPECT_EQ(fixture.socket.reads.back(), 500);
  EXPECT_TRUE(fixture.stream->GetDeadline().IsNever());

  Fixture unlimited(-1);
  unlimited.stream->ExpiresAfter(300);
  ASSERT_EQ(unlimited.ReadOne(), TMV_SUCCESS);
  EXPECT_GT(unlimited.socket.reads.back(), 0);
  EXPECT_LE(unlimited.socket.reads.back(), 300);
}

TEST(DeadlineStream, fails_every_call_once_the_deadline_has_passed) {
  for (bool withSocket : {true, false}) {
    SCOPED_TRACE(withSocket);
    Fixture fixture(500, withSocket);
    fixture.stream->ExpiresAfter(0);
    EXPECT_TRUE(fixture.stream->HasExpired());
    EXPECT_EQ(fixture.ReadOne(), TMV_ERROR_TIMEOUT);
    EXPECT_EQ(fixture.WriteOne(), TMV_ERROR_TIMEOUT);
    EXPECT_EQ(fixture.stream->Flush(), TMV_ERROR_TIMEOUT);
    // Nothing reached the streams below.
    EXPECT_EQ(fixture.source->reads, 0);
    EXPECT_EQ(fixture.sink->writes, 0);
    fixture.stream->ExpiresAfterIdle(0);
    EXPECT_EQ(fixture.ReadOne(), TMV_ERROR_TIMEOUT);

    // Re-armed, it serves again.
    fixture.stream->ExpiresAfter(60000);
    EXPECT_FALSE(fixture.stream->HasExpired());
    EXPECT_EQ(fixture.ReadOne(), TMV_SUCCESS);
    EXPECT_EQ(fixture.WriteOne(), TMV_SUCCESS);
    EXPECT_EQ(fixture.sink->written, "y");
  }
}

TEST(DeadlineStream, passes_failures_and_positions_through) {
  Fixture fixture(-1);
  fixture.source->failFromRead = 1;
  fixture.source->failure = TMV_ERROR_CONNECTION_RESET;
  uint64_t value = 0;
  ASSERT_EQ(fixture.stream->GetAvailable(value), TMV_SUCCESS);
  EXPECT_EQ(value, 100u);
  ASSERT_EQ(fixture.ReadOne(), TMV_SUCCESS);
  ASSERT_EQ(fixture.stream->InputTell(value), TMV_SUCCESS);
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(fixture.ReadOne(), TMV_ERROR_CONNECTION_RESET);

  TMV_DeadlineStream halfOpen{TMV_InputStreamReference(), TMV_OutputStreamReference()};
  char byte;
  EXPECT_EQ(halfOpen.Read(&byte, 1), TMV_ERROR_INVALID_STATE);
  EXPECT_EQ(halfOpen.Write("z", 1), TMV_ERROR_INVALID_STATE);
}

// ---- Over a real connection ----

class DeadlineStreamSocket : public testing::TestWithParam<quorbel_test::SocketFamily> {
 protected:
  void SetUp() override {
    QUORBEL_REQUIRE_TEST_NETWORK();
    m_connection = quorbel_test::ConnectOverLoopback(GetParam());
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(TMV_DeadlineStream::Open(*m_connection.accepted, 5000, m_stream), TMV_SUCCESS);
    m_peer = quorbel_test::OutputOf(*m_connection.client);
  }

  quorbel_test::TcpConnection m_connection;
  TMV_DeadlineStreamReference m_stream;
  TMV_OutputStreamReference m_peer;
};

INSTANTIATE_TEST_SUITE_P(Families, DeadlineStreamSocket,
                         testing::ValuesIn(quorbel_test::kSocketFamilies),
                         quorbel_test::SocketFamilyName);

TEST_P(DeadlineStreamSocket, ends_a_trickle_at_the_deadline) {
  // Each byte comes well within the I/O time-out; only the whole is late.
  // The first is there before the deadline is armed, however late the
  // trickler thread runs.
  ASSERT_EQ(TMV_SUCCESS, m_peer->Write("a", 1));
  std::atomic<bool> stop{false};
  std::thread trickler([&] {
    for (int i = 1; i < 500 && !stop.load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (TMV_Failed(m_peer->Write("a", 1))) return;
    }
  });
  m_stream->ExpiresAfter(300);
  TMV_Result result = TMV_SUCCESS;
  int bytes = 0;
  while (TMV_Succeeded(result)) {
    char byte;
    result = m_stream->Read(&byte, 1);
    if (TMV_Succeeded(result)) ++bytes;
  }
  stop.store(true);
  trickler.join();
  EXPECT_EQ(result, TMV_ERROR_TIMEOUT);
  EXPECT_GT(bytes, 0);
  EXPECT_LT(bytes, 500);
}

TEST_P(DeadlineStreamSocket, an_idle_wait_outlasts_the_io_time_out) {
  m_stream->SetIoTimeout(50);
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    (void)m_peer->Write("b", 1);  // the reader's result shows whether it came
  });
  m_stream->ExpiresAfterIdle(5000);
  char byte = 0;
  EXPECT_EQ(m_stream->Read(&byte, 1), TMV_SUCCESS);
  EXPECT_EQ(byte, 'b');
  late.join();

  // Without the idle wait the I/O time-out drops a silent peer.
  m_stream->ExpiresAfter(5000);
  EXPECT_EQ(m_stream->Read(&byte, 1), TMV_ERROR_TIMEOUT);
}

TEST_P(DeadlineStreamSocket, ends_a_write_the_peer_does_not_take_at_the_deadline) {
  // The peer reads nothing, so the path fills and the write waits.
  std::string block(65536, 'w');
  m_stream->ExpiresAfter(300);
  TMV_Result result = TMV_SUCCESS;
  for (int i = 0; i < 10000 && TMV_Succeeded(result); ++i) {
    result = m_stream->WriteFully(block.data(), static_cast<uint32_t>(block.size()));
  }
  EXPECT_EQ(result, TMV_ERROR_TIMEOUT);
}

// ---- A watched answer ----

// Counts what the stream asks and tells; due from the given ask on (0:
// never).
class CountingWatch : public TMV_DeadlineStream::AnswerWatch {
 public:
  explicit CountingWatch(int dueFromAsk) : m_dueFromAsk(dueFromAsk) {}
  bool IsAnswerDue() override {
    ++asks;
    return m_dueFromAsk > 0 && asks >= m_dueFromAsk;
  }
  void AnswerGivenUp() override { ++givenUp; }

  int asks = 0;
  int givenUp = 0;

 private:
  const int m_dueFromAsk;
};

TEST_P(DeadlineStreamSocket, gives_up_an_answer_not_begun_once_it_is_due) {
  // Only the watch can end the wait soon; it says due only when asked a
  // third time, which the silent wait must do on its own.
  m_stream->SetIoTimeout(30000);
  CountingWatch watch(3);
  m_stream->WatchAnswer(&watch, 100);
  const auto start = std::chrono::steady_clock::now();
  char byte = 0;
  EXPECT_EQ(m_stream->Read(&byte, 1), TMV_ERROR_TIMEOUT);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_GE(watch.asks, 3);
  EXPECT_EQ(watch.givenUp, 1);
  // Given up for good: an answer that comes now is not read, nor told again.
  ASSERT_EQ(m_peer->Write("a", 1), TMV_SUCCESS);
  EXPECT_EQ(m_stream->Read(&byte, 1), TMV_ERROR_TIMEOUT);
  EXPECT_EQ(watch.givenUp, 1);
}

TEST_P(DeadlineStreamSocket, an_answer_not_begun_by_a_time_out_is_given_up) {
  CountingWatch watch(0);
  m_stream->WatchAnswer(&watch, 100);
  m_stream->ExpiresAfter(300);
  char byte = 0;
  EXPECT_EQ(m_stream->Read(&byte, 1), TMV_ERROR_TIMEOUT);
  EXPECT_EQ(watch.givenUp, 1);
}

TEST_P(DeadlineStreamSocket, an_answer_under_way_gets_the_whole_wait) {
  m_stream->SetIoTimeout(300);
  CountingWatch watch(1);
  m_stream->WatchAnswer(&watch, 1000);
  ASSERT_EQ(m_peer->Write("a", 1), TMV_SUCCESS);
  char byte = 0;
  ASSERT_EQ(m_stream->Read(&byte, 1), TMV_SUCCESS);
  // The peer stalls once it has begun: the I/O time-out ends the wait, the
  // watch is not asked, and nothing is given up.
  const int asked = watch.asks;
  EXPECT_EQ(m_stream->Read(&byte, 1), TMV_ERROR_TIMEOUT);
  EXPECT_EQ(watch.asks, asked);
  EXPECT_EQ(watch.givenUp, 0);
}
