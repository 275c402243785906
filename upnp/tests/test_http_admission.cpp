#include "upnp/http/FRW_HttpAdmission.h"

// The header under test comes first, so it is seen to compile on its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "runtime/system/TMV_Deadline.h"
#include "runtime/system/TMV_TimeStamp.h"
#include "runtime/tests/support/TestAddresses.h"

namespace {

using quorbel_test::ParseAddress;

// ---- Counting peers ----

TEST(HttpPeerLimit, each_address_holds_at_most_its_share_and_gives_places_back) {
  FRW_HttpPeerLimit limit(2);
  const TMV_IpAddress a = ParseAddress("10.77.0.2");
  const TMV_IpAddress b = ParseAddress("10.77.0.3");
  EXPECT_TRUE(limit.TryAdd(a));
  EXPECT_TRUE(limit.TryAdd(a));
  EXPECT_FALSE(limit.TryAdd(a));
  EXPECT_TRUE(limit.TryAdd(b));
  EXPECT_EQ(2, limit.GetCount(a));
  EXPECT_EQ(1, limit.GetCount(b));
  limit.Remove(a);
  EXPECT_EQ(1, limit.GetCount(a));
  EXPECT_TRUE(limit.TryAdd(a));
  limit.Remove(b);
  limit.Remove(b);  // none left: nothing happens
  EXPECT_EQ(0, limit.GetCount(b));
  EXPECT_TRUE(limit.TryAdd(b));
}

TEST(HttpPeerLimit, an_ipv4_mapped_address_counts_as_its_ipv4_address) {
  FRW_HttpPeerLimit limit(2);
  const TMV_IpAddress plain = ParseAddress("10.77.0.2");
  const TMV_IpAddress mapped = ParseAddress("::ffff:10.77.0.2");
  EXPECT_TRUE(limit.TryAdd(plain));
  EXPECT_TRUE(limit.TryAdd(mapped));
  EXPECT_FALSE(limit.TryAdd(plain));
  EXPECT_EQ(2, limit.GetCount(mapped));
  // Other IPv6 addresses are their own.
  EXPECT_TRUE(limit.TryAdd(ParseAddress("::10.77.0.2")));
  EXPECT_TRUE(limit.TryAdd(ParseAddress("fe80::2")));
  EXPECT_EQ(plain, FRW_HttpPeerLimit::CountedAs(mapped));
}

// ---- Making room when every slot is taken ----

TMV_TimeStamp Ms(int64_t milliseconds) { return TMV_TimeStamp::FromMilliseconds(milliseconds); }

TEST(HttpServedConnections, the_wait_begun_longest_ago_and_past_the_limit_is_the_one_closed) {
  constexpr int64_t kNowMs = 10000;
  constexpr int64_t kLimitMs = 2000;
  struct Case {
    int line;
    std::vector<std::pair<FRW_HttpConnectionPhase, int64_t>> phases;  // phase, begun at (ms)
    int closed;           // the index of the connection closed; -1 for none
    int64_t qualifiesMs;  // with none closed: when the first will be past the limit; -1 never
  };
  const Case cases[] = {
      // Whatever its phase, the wait begun first.
      {__LINE__,
       {{FRW_HTTP_PHASE_FIRST_REQUEST, 5000},
        {FRW_HTTP_PHASE_IDLE, 3000},
        {FRW_HTTP_PHASE_IN_REQUEST, 7000}},
       1,
       0},
      {__LINE__,
       {{FRW_HTTP_PHASE_IDLE, 6000},
        {FRW_HTTP_PHASE_FIRST_REQUEST, 4000},
        {FRW_HTTP_PHASE_IN_REQUEST, 2500}},
       2,
       0},
      // An answer whose write has taken nothing for longest: its peer stopped
      // reading.
      {__LINE__,
       {{FRW_HTTP_PHASE_IDLE, 5000}, {FRW_HTTP_PHASE_WRITING, 3000}, {FRW_HTTP_PHASE_BUSY, 0}},
       1,
       0},
      // A writer whose socket took bytes a moment ago is not the one.
      {__LINE__, {{FRW_HTTP_PHASE_WRITING, 9500}, {FRW_HTTP_PHASE_IN_REQUEST, 7000}}, 1, 0},
      // A busy connection is passed over, however long it has been busy.
      {__LINE__, {{FRW_HTTP_PHASE_BUSY, 0}, {FRW_HTTP_PHASE_IDLE, 7000}}, 1, 0},
      {__LINE__, {{FRW_HTTP_PHASE_BUSY, 0}, {FRW_HTTP_PHASE_WRITING, 9000}}, -1, 11000},
      // None past the limit: none closed until the first will be.
      {__LINE__,
       {{FRW_HTTP_PHASE_IN_REQUEST, 9000}, {FRW_HTTP_PHASE_IDLE, 8500}, {FRW_HTTP_PHASE_BUSY, 0}},
       -1,
       10500},
      // Exactly the limit is not past it.
      {__LINE__, {{FRW_HTTP_PHASE_IDLE, 8000}}, -1, 10000},
      // Every connection busy, or none: no wait will pass the limit by itself.
      {__LINE__, {{FRW_HTTP_PHASE_BUSY, 0}, {FRW_HTTP_PHASE_BUSY, 9000}}, -1, -1},
      {__LINE__, {}, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    FRW_HttpServedConnections served;
    std::vector<std::unique_ptr<FRW_HttpConnectionState>> listed;
    for (const auto& phase : c.phases) {
      listed.emplace_back(new FRW_HttpConnectionState(nullptr));
      ASSERT_TRUE(listed.back()->Begin(phase.first, Ms(phase.second)));
      served.List(listed.back().get());
    }
    TMV_Deadline qualifies;
    EXPECT_EQ(c.closed >= 0, served.CloseLongestWaiting(Ms(kNowMs), Ms(kLimitMs), qualifies));
    if (c.closed < 0) {
      EXPECT_EQ(c.qualifiesMs, qualifies.IsNever() ? -1 : qualifies.GetTime().ToMilliseconds());
    }
    // The closed connection hears it as its next phase begins; the others
    // go on.
    for (size_t i = 0; i < listed.size(); ++i) {
      EXPECT_EQ(static_cast<int>(i) != c.closed, listed[i]->Begin(FRW_HTTP_PHASE_BUSY, Ms(kNowMs)))
          << i;
      served.Unlist(listed[i].get());
    }
    EXPECT_EQ(c.closed >= 0 ? 1 : 0, served.GetClosedCount());
  }
}

TEST(HttpServedConnections, each_look_closes_one_more_and_never_a_changed_or_unlisted_wait) {
  FRW_HttpServedConnections served;
  FRW_HttpConnectionState first(nullptr);
  FRW_HttpConnectionState second(nullptr);
  FRW_HttpConnectionState gone(nullptr);
  ASSERT_TRUE(gone.Begin(FRW_HTTP_PHASE_IDLE, Ms(0)));
  ASSERT_TRUE(first.Begin(FRW_HTTP_PHASE_IDLE, Ms(1000)));
  ASSERT_TRUE(second.Begin(FRW_HTTP_PHASE_IN_REQUEST, Ms(2000)));
  served.List(&gone);
  served.List(&second);
  served.List(&first);
  served.Unlist(&gone);
  EXPECT_EQ(1, served.GetCount(FRW_HTTP_PHASE_IDLE));
  EXPECT_EQ(1, served.GetCount(FRW_HTTP_PHASE_IN_REQUEST));
  TMV_Deadline qualifies;
  EXPECT_TRUE(served.CloseLongestWaiting(Ms(10000), Ms(2000), qualifies));
  EXPECT_TRUE(served.CloseLongestWaiting(Ms(10000), Ms(2000), qualifies));
  EXPECT_FALSE(served.CloseLongestWaiting(Ms(10000), Ms(2000), qualifies));
  EXPECT_TRUE(qualifies.IsNever());
  EXPECT_FALSE(first.Begin(FRW_HTTP_PHASE_IDLE, Ms(10000)));
  EXPECT_FALSE(second.Begin(FRW_HTTP_PHASE_IDLE, Ms(10000)));
  EXPECT_TRUE(gone.Begin(FRW_HTTP_PHASE_IDLE, Ms(10000)));
  EXPECT_EQ(2, served.GetClosedCount());
  // Closed connections are no longer counted in their phase.
  EXPECT_EQ(0, served.GetCount(FRW_HTTP_PHASE_IDLE));
  EXPECT_EQ(0, served.GetCount(FRW_HTTP_PHASE_IN_REQUEST));
  served.Unlist(&first);
  served.Unlist(&second);

  // A wait read before it changed is left alone: the connection went on.
  FRW_HttpConnectionState moving(nullptr);
  ASSERT_TRUE(moving.Begin(FRW_HTTP_PHASE_IDLE, Ms(1000)));
  ASSERT_TRUE(moving.Begin(FRW_HTTP_PHASE_IN_REQUEST, Ms(1500)));
  EXPECT_FALSE(moving.CloseIfWaitingSince(Ms(1000)));
  ASSERT_TRUE(moving.Begin(FRW_HTTP_PHASE_BUSY, Ms(1500)));
  EXPECT_FALSE(moving.CloseIfWaitingSince(Ms(1500)));
  EXPECT_TRUE(moving.Begin(FRW_HTTP_PHASE_IDLE, Ms(3000)));
}

TEST(HttpServedConnections, each_send_begins_a_writer_s_wait_again_and_no_other_wait) {
  FRW_HttpServedConnections served;
  FRW_HttpConnectionState writer(nullptr);
  FRW_HttpConnectionState reading(nullptr);
  ASSERT_TRUE(writer.Begin(FRW_HTTP_PHASE_WRITING, Ms(1000)));
  ASSERT_TRUE(reading.Begin(FRW_HTTP_PHASE_IN_REQUEST, Ms(2000)));
  served.List(&writer);
  served.List(&reading);
  // The writer's socket took bytes at 8 s: the request read since 2 s is
  // now the longest wait.
  EXPECT_TRUE(writer.Progressed(Ms(8000)));
  // A "100 Continue" sent inside a request leaves the request's wait as it
  // was.
  EXPECT_TRUE(reading.Progressed(Ms(8000)));
  FRW_HttpConnectionPhase phase = FRW_HTTP_PHASE_BUSY;
  TMV_TimeStamp since;
  ASSERT_TRUE(writer.Get(phase, since));
  EXPECT_EQ(FRW_HTTP_PHASE_WRITING, phase);
  EXPECT_EQ(Ms(8000), since);
  // A writer read before its socket took more is left alone.
  EXPECT_FALSE(writer.CloseIfWaitingSince(Ms(1000)));
  TMV_Deadline qualifies;
  EXPECT_TRUE(served.CloseLongestWaiting(Ms(9500), Ms(2000), qualifies));
  EXPECT_FALSE(reading.Begin(FRW_HTTP_PHASE_BUSY, Ms(9500)));
  EXPECT_FALSE(served.CloseLongestWaiting(Ms(9500), Ms(2000), qualifies));
  EXPECT_EQ(10000, qualifies.GetTime().ToMilliseconds());
  // Closed, its answer stops at the next send.
  EXPECT_TRUE(served.CloseLongestWaiting(Ms(10001), Ms(2000), qualifies));
  EXPECT_FALSE(writer.Progressed(Ms(10002)));
  served.Unlist(&writer);
  served.Unlist(&reading);
}

}  // namespace
