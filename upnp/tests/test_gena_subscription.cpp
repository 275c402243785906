/*
 * Drives GENA SUBSCRIBE, renewal and cancel requests through a GenaTestBed wrapping an
 * AVTransport-style evented service, and checks the status, SID and TIMEOUT of each answer. An
 * EventReceiver listening on loopback is the callback target, so its request count shows which
 * subscriptions had NOTIFYs delivered. Each fixture test builds the receiver before the bed and
 * tears the bed down first. The cases cover SID form and letter case, callback-header filtering,
 * lease expiry and renewal, a limit of 31 subscriptions per service and 8 per peer, held initial
 * events, and the ending of a service's own event thread.
 */
#include "upnp/eventing/FRW_EventSubscriber.h"

// The header under test comes first, so it is seen to compile on its own.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runtime/system/TMV_System.h"
#include "runtime/tests/support/TestNetwork.h"
#include "runtime/tests/support/Wait.h"
#include "upnp/core/FRW_Service.h"
#include "upnp/eventing/FRW_EventCallback.h"
#include "upnp/tests/support/EventReceiver.h"
#include "upnp/tests/support/GenaTestBed.h"
#include "upnp/tests/support/ProcessCounts.h"

namespace {

using quorbel_test::Callback;
using quorbel_test::ContextOf;
using quorbel_test::CountThreads;
using quorbel_test::EventReceiver;
using quorbel_test::GenaAnswer;
using quorbel_test::GenaTestBed;
using quorbel_test::WaitUntil;

// Subscriptions from this host's own processes, called back on loopback.
class GenaSubscription : public ::testing::Test {
 protected:
  // The receiver is built first, so its URL exists before any subscription names it.
  void SetUp() override {
    QUORBEL_REQUIRE_TEST_NETWORK();
    m_receiver.reset(new EventReceiver("127.0.0.1"));
    ASSERT_TRUE(m_receiver->IsListening());
    m_bed.reset(new GenaTestBed(quorbel_test::NewAvTransportEvents()));
  }
  // The bed and its subscriptions go before the receiver they deliver to.
  void TearDown() override {
    m_bed.reset();
    m_receiver.reset();
  }

  // A peer on loopback: 127.0.0.x for x from 1, a distinct address each.
  static TMV_HttpRequestContext Loopback(int peer = 1) {
    return ContextOf("127.0.0.1", ("127.0.0." + std::to_string(peer)).c_str());
  }
  std::string Url() const { return m_receiver->Url(); }

  std::unique_ptr<EventReceiver> m_receiver;
  std::unique_ptr<GenaTestBed> m_bed;
};

// Three subscriptions from the same peer must each get a well-formed SID, and the set of three
// must have three members, so no SID repeats.
TEST_F(GenaSubscription, an_accepted_subscribe_answers_a_random_sid_and_the_granted_lease) {
  std::set<std::string> sids;
  for (int i = 0; i < 3; ++i) {
    const GenaAnswer answer = m_bed->Subscribe(Callback(Url()), Loopback());
    EXPECT_EQ(TMV_SUCCESS, answer.result);
    EXPECT_EQ(200, answer.status);
    EXPECT_EQ("OK", answer.reason);
    EXPECT_TRUE(quorbel_test::IsSid(answer.sid)) << answer.sid;
    // The request's TIMEOUT is never read: the lease is what the host grants.
    EXPECT_EQ("Second-1800", answer.timeout);
    // Collected into a set, so a repeated SID would shrink it below three.
    sids.insert(answer.sid);
  }
  EXPECT_EQ(3u, sids.size());
  EXPECT_EQ(3, m_bed->SubscriberCount());
}

// One table row per lease shows how SetTimeoutHeader turns an int32 lease into a header value: 0
// and INT32_MAX are written as numbers, and any negative lease, whether -1 or -1800, becomes
// "Second-infinite".
TEST(GenaSubscriptionHeaders, timeout_header_names_the_lease_or_infinite) {
  struct Case {
    int line;
    int32_t lease;
    const char* text;
  };
  const Case cases[] = {
      {__LINE__, 1800, "Second-1800"},
      {__LINE__, 0, "Second-0"},
      {__LINE__, 2147483647, "Second-2147483647"},
      {__LINE__, -1, "Second-infinite"},
      {__LINE__, -1800, "Second-infinite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "row at line " << c.line);
    // The response starts with a lowercase "timeout" header, so the count of 1 and the lookup by
    // "TIMEOUT" show that the call replaces a header of any letter case rather than adding a
    // second one.
    TMV_HttpResponse response(200, "OK");
    ASSERT_EQ(TMV_SUCCESS, response.GetHeaders().SetHeader("timeout", "Second-5"));
    EXPECT_EQ(TMV_SUCCESS, FRW_Service::SetTimeoutHeader(response, c.lease));
    EXPECT_EQ(1, response.GetHeaders().GetHeaderCount());
    EXPECT_EQ(c.text, quorbel_test::HeaderOf(response, "TIMEOUT"));
  }
}

// Each row is a CALLBACK value with no item the host may deliver to: items that are empty,
// unbracketed, https, port 0, with user info, malformed, public, off-link, unspecified, multicast
// or unresolvable, plus headers of 64 KiB or more.
TEST_F(GenaSubscription, a_callback_without_an_acceptable_item_is_refused_at_once) {
  const std::string port = std::to_string(m_receiver->GetPort());
  std::string manyItems;
  while (manyItems.size() < 64 * 1024) manyItems += "<http://192.168.1.20:" + port + "/>";
  // 200 host names, which must all be refused without a lookup, as the five-second check below
  // requires.
  std::string manyNames;
  for (int i = 0; i < 200; ++i) manyNames += "<http://name" + std::to_string(i) + ".test/>";
  struct Case {
    int line;
    std::string callback;
  };
  const std::vector<Case> cases = {
      {__LINE__, ""},
      {__LINE__, "<"},
      {__LINE__, "["},
      {__LINE__, "http://127.0.0.1:" + port + "/"},
      {__LINE__, " <http://127.0.0.1:" + port + "/>"},
      {__LINE__, "<https://127.0.0.1:" + port + "/>"},
      {__LINE__, "<http://127.0.0.1:0/>"},
      {__LINE__, "<http://user@127.0.0.1:" + port + "/>"},
      {__LINE__, "<http://127.0.0.1%00:" + port + "/>"},
      {__LINE__, "<http://[::1%25lo:" + port + "/>"},
      {__LINE__, "<http://[/>"},
      {__LINE__, "<http://8.8.8.8:" + port + "/>"},
      {__LINE__, "<http://10.77.0.2:" + port + "/>"},  // not the peer, not its link
      {__LINE__, "<http://0.0.0.0:" + port + "/>"},
      {__LINE__, "<http://239.255.255.250:" + port + "/>"},
      {__LINE__, "<http://nowhere.invalid:" + port + "/>"},
      {__LINE__, manyItems},
      {__LINE__, manyNames},
      {__LINE__, std::string(64 * 1024, '<')},
      {__LINE__, "<" + std::string(64 * 1024, '%') + ">"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "row at line " << c.line);
    const auto before = std::chrono::steady_clock::now();
    // Every row must get 412 Precondition Failed with neither SID nor TIMEOUT, and no subscriber
    // or delivery may follow.
    const GenaAnswer answer = m_bed->Subscribe(c.callback, Loopback());
    // Not a timing claim: only that no header makes the answer wait on a
    // resolver or a connection.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_EQ(TMV_FAILURE, answer.result);
    EXPECT_EQ(412, answer.status);
    EXPECT_EQ("Precondition Failed", answer.reason);
    EXPECT_EQ("<none>", answer.sid);
    EXPECT_EQ("<none>", answer.timeout);
  }
  EXPECT_EQ(0, m_bed->SubscriberCount());
  EXPECT_EQ(0u, m_receiver->Count());
}

// The header holds a public address, then accepted1, then accepted2 twice, once after a space, and
// only accepted1 and accepted2 are kept, in that order.
TEST_F(GenaSubscription, only_acceptable_items_are_kept_and_the_first_of_them_receives) {
  const std::string port = std::to_string(m_receiver->GetPort());
  const std::string accepted1 = "http://127.0.0.1:" + port + "/first";
  const std::string accepted2 = "http://127.0.0.1:" + port + "/second";
  const GenaAnswer answer = m_bed->Subscribe(
      "<http://8.8.8.8:" + port + "/far><" + accepted1 + "> <" + accepted2 + "><" + accepted2 + ">",
      Loopback());
  ASSERT_EQ(TMV_SUCCESS, answer.result);
  m_bed->WithSubscriber(answer.sid, [&](FRW_EventSubscriber& subscriber) {
    // The duplicate of accepted2 is dropped, so two items remain, not three.
    ASSERT_EQ(2u, subscriber.GetCallbackURLs().GetItemCount());
    EXPECT_STREQ(accepted1.c_str(), subscriber.GetCallbackURLs()[0].GetChars());
    EXPECT_STREQ(accepted2.c_str(), subscriber.GetCallbackURLs()[1].GetChars());
    EXPECT_EQ(TMV_SUCCESS, subscriber.FindCallbackURL(accepted2.c_str()));
    // URLs are stored without their angle brackets, so a search that includes one finds nothing.
    EXPECT_EQ(TMV_ERROR_NO_SUCH_ITEM, subscriber.FindCallbackURL(("<" + accepted2).c_str()));
    EXPECT_STREQ(("127.0.0.1:" + port).c_str(),
                 subscriber.GetDeliveryTarget().ToString().GetChars());
    EXPECT_EQ(49494, subscriber.GetLocalIf().GetPort());
  });
  // The first NOTIFY is the initial event. The state change then makes the second, and both must
  // reach /first, the first kept item.
  ASSERT_TRUE(m_receiver->WaitForCount(1));
  ASSERT_TRUE(m_bed->Service().SetStateVariable("TransportState", "PLAYING") == TMV_SUCCESS);
  ASSERT_TRUE(m_receiver->WaitForCount(2));
  for (const quorbel_test::ReceivedRequest& request : m_receiver->Received()) {
    EXPECT_EQ("/first", request.path);
  }
}

// The SID is given out in lower case; renewal and cancel sent in upper case must still find it.
TEST_F(GenaSubscription, renewal_and_cancel_find_the_sid_in_any_letter_case) {
  const GenaAnswer subscribed = m_bed->Subscribe(Callback(Url()), Loopback());
  ASSERT_EQ(TMV_SUCCESS, subscribed.result);
  std::string upper = subscribed.sid;
  // The char is cast to unsigned char first, since passing toupper a negative char is undefined.
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));

  // The renewal answer carries the SID in the case it was given out, and the default 1800-second
  // lease.
  const GenaAnswer renewed = m_bed->Renew(upper, ContextOf("127.0.0.1", "127.0.0.1", 1));
  EXPECT_EQ(TMV_SUCCESS, renewed.result);
  EXPECT_EQ(200, renewed.status);
  // The SID as it was given out, not as the renewal wrote it.
  EXPECT_EQ(subscribed.sid, renewed.sid);
  EXPECT_EQ("Second-1800", renewed.timeout);

  const GenaAnswer cancelled = m_bed->Cancel(upper, Loopback());
  EXPECT_EQ(TMV_SUCCESS, cancelled.result);
  EXPECT_EQ(200, cancelled.status);
  EXPECT_EQ(0, m_bed->SubscriberCount());

  struct Case {
    int line;
    std::string sid;
  };
  // After the cancel, the original SID is unknown, and so are empty, bare "uuid:", padded and
  // 4096-byte values.
  const std::vector<Case> unknown = {
      {__LINE__, subscribed.sid},
      {__LINE__, ""},
      {__LINE__, "uuid:"},
      {__LINE__, subscribed.sid + " "},
      {__LINE__, std::string(4096, 'u')},
  };
  for (const Case& c : unknown) {
    SCOPED_TRACE(testing::Message() << "row at line " << c.line);
    // A braced list builds its elements left to right, so each SID is renewed before it is
    // cancelled.
    for (const GenaAnswer& answer :
         {m_bed->Renew(c.sid, Loopback()), m_bed->Cancel(c.sid, Loopback())}) {
      EXPECT_EQ(TMV_FAILURE, answer.result);
      EXPECT_EQ(412, answer.status);
      EXPECT_EQ("Precondition Failed", answer.reason);
      EXPECT_EQ("<none>", answer.sid);
    }
  }
  // A cancelled SID has no initial event left to release.
  EXPECT_EQ(TMV_ERROR_NO_SUCH_ITEM, m_bed->Service().ReleaseInitialEvent(subscribed.sid.c_str()));
}

TEST_F(GenaSubscription, a_renewal_after_the_lease_is_refused_and_removes_the_subscription) {
  // A zero lease is granted as "Second-0" and has already ended, so a renewal of it is refused,
  // and the refusal removes the subscription.
  const GenaAnswer expired = m_bed->Subscribe(Callback(Url()), Loopback(), 0);
  ASSERT_EQ(TMV_SUCCESS, expired.result);
  EXPECT_EQ("Second-0", expired.timeout);
  const GenaAnswer renewed = m_bed->Renew(expired.sid, Loopback());
  EXPECT_EQ(412, renewed.status);
  EXPECT_EQ("Precondition Failed", renewed.reason);
  EXPECT_FALSE(m_bed->HasSubscriber(expired.sid));

  // Within its lease a renewal moves the end of the lease on.
  const GenaAnswer live = m_bed->Subscribe(Callback(Url()), Loopback(), 1);
  ASSERT_EQ(TMV_SUCCESS, live.result);
  TMV_TimeStamp before;
  m_bed->WithSubscriber(live.sid, [&](FRW_EventSubscriber& s) { before = s.GetExpirationTime(); });
  EXPECT_EQ(TMV_SUCCESS, m_bed->Renew(live.sid, Loopback(), 1800).result);
  m_bed->WithSubscriber(live.sid, [&](FRW_EventSubscriber& s) {
    EXPECT_GE((s.GetExpirationTime() - before).ToSeconds(), 1798.0);
  });
}

// Peers 1 to 31 fill the service, and the 32nd, from peer 40, gets 500 Internal Server Error.
// Cancelling any one of the 31 makes room for it, leaving 31 again.
TEST_F(GenaSubscription, the_thirty_second_subscription_is_refused_until_one_goes) {
  std::vector<std::string> sids;
  for (int peer = 1; peer <= 31; ++peer) {
    const GenaAnswer answer = m_bed->Subscribe(Callback(Url()), Loopback(peer));
    ASSERT_EQ(TMV_SUCCESS, answer.result) << peer;
    sids.push_back(answer.sid);
  }
  const GenaAnswer refused = m_bed->Subscribe(Callback(Url()), Loopback(40));
  EXPECT_EQ(TMV_FAILURE, refused.result);
  EXPECT_EQ(500, refused.status);
  EXPECT_EQ("Internal Server Error", refused.reason);
  EXPECT_EQ("<none>", refused.sid);
  EXPECT_EQ(31, m_bed->SubscriberCount());

  EXPECT_EQ(TMV_SUCCESS, m_bed->Cancel(sids[7], Loopback()).result);
  EXPECT_EQ(TMV_SUCCESS, m_bed->Subscribe(Callback(Url()), Loopback(40)).result);
  EXPECT_EQ(31, m_bed->SubscriberCount());
}

TEST_F(GenaSubscription, a_peer_at_its_limit_loses_its_oldest_subscription_to_a_new_one) {
  std::vector<std::string> sids;
  for (int i = 0; i < 8; ++i) {
    const GenaAnswer answer = m_bed->Subscribe(Callback(Url()), Loopback(2));
    ASSERT_EQ(TMV_SUCCESS, answer.result);
    sids.push_back(answer.sid);
  }
  // Another peer's are not touched.
  const GenaAnswer other = m_bed->Subscribe(Callback(Url()), Loopback(3));
  ASSERT_EQ(TMV_SUCCESS, other.result);
  // Mapped or not, the address is the same peer's.
  const GenaAnswer newest =
      m_bed->Subscribe(Callback(Url()), ContextOf("::ffff:127.0.0.1", "::ffff:127.0.0.2"));
  ASSERT_EQ(TMV_SUCCESS, newest.result);
  EXPECT_FALSE(m_bed->HasSubscriber(sids[0]));
  for (size_t i = 1; i < sids.size(); ++i) EXPECT_TRUE(m_bed->HasSubscriber(sids[i]));
  EXPECT_TRUE(m_bed->HasSubscriber(other.sid));
  EXPECT_TRUE(m_bed->HasSubscriber(newest.sid));
  EXPECT_EQ(9, m_bed->SubscriberCount());

  // The limit also makes room at the service's own limit.
  for (int peer = 10; m_bed->SubscriberCount() < 31; ++peer) {
    ASSERT_EQ(TMV_SUCCESS, m_bed->Subscribe(Callback(Url()), Loopback(peer)).result);
  }
  // Peer 2, still at its own limit, gets in at the service limit by losing its oldest, sids[1].
  // Peer 4, below its own limit, gets 500.
  EXPECT_EQ(TMV_SUCCESS, m_bed->Subscribe(Callback(Url()), Loopback(2)).result);
  EXPECT_FALSE(m_bed->HasSubscriber(sids[1]));
  EXPECT_EQ(500, m_bed->Subscribe(Callback(Url()), Loopback(4)).status);
}

// Three zero-lease subscriptions and one live one. Passes run with no event to publish, yet once
// the grace ends they must still remove the three.
TEST_F(GenaSubscription, expired_subscriptions_go_with_passes_that_publish_nothing) {
  for (int peer = 1; peer <= 3; ++peer) {
    ASSERT_EQ(TMV_SUCCESS, m_bed->Subscribe(Callback(Url()), Loopback(peer), 0).result);
  }
  const GenaAnswer live = m_bed->Subscribe(Callback(Url()), Loopback(9));
  ASSERT_EQ(TMV_SUCCESS, live.result);
  // Nothing changes, so no pass has anything to publish: the grace ends
  // the three all the same.
  ASSERT_TRUE(WaitUntil([&] { return m_bed->SubscriberCount() == 1; }));
  EXPECT_TRUE(m_bed->HasSubscriber(live.sid));
  // Removing expired subscribers queues nothing for delivery.
  EXPECT_TRUE(m_bed->QueuedEvented().empty());
}

// The bed is rebuilt with a one-hour pass interval and a 1 ms grace, so no pass runs during the
// test.
TEST_F(GenaSubscription, a_subscribe_makes_room_by_dropping_subscriptions_past_their_grace) {
  // Passes so rare that none comes during the test: only the SUBSCRIBE
  // itself can make room.
  m_bed.reset();
  FRW_EventingConfig config = quorbel_test::ShortEventingTimes();
  config.passIntervalMs = 3600 * 1000;
  config.expiryGraceMs = 1;
  m_bed.reset(new GenaTestBed(quorbel_test::NewAvTransportEvents(), config));
  std::vector<std::string> sids;
  for (int peer = 1; peer <= 31; ++peer) {
    const GenaAnswer answer = m_bed->Subscribe(Callback(Url()), Loopback(peer));
    ASSERT_EQ(TMV_SUCCESS, answer.result);
    sids.push_back(answer.sid);
  }
  // Their leases end now.
  for (const std::string& sid : sids) {
    // Each of the 31 leases ends now, and the wait below lets the 1 ms grace run out.
    m_bed->WithSubscriber(sid, [](FRW_EventSubscriber& subscriber) {
      EXPECT_EQ(TMV_SUCCESS, subscriber.SetTimeout(0));
    });
  }
  TMV_TimeStamp start;
  ASSERT_EQ(TMV_SUCCESS, TMV_System::GetMonotonicTimeStamp(start));
  ASSERT_TRUE(WaitUntil([&] {
    TMV_TimeStamp now;
    return TMV_Succeeded(TMV_System::GetMonotonicTimeStamp(now)) &&
           now - start > TMV_TimeStamp::FromMilliseconds(5);
  }));
  // No pass has run, so all 31 remain. The SUBSCRIBE from peer 40 then removes every one of them,
  // not just enough for itself, and the total ends at 1.
  EXPECT_EQ(31, m_bed->SubscriberCount());
  EXPECT_EQ(TMV_SUCCESS, m_bed->Subscribe(Callback(Url()), Loopback(40)).result);
  EXPECT_EQ(1, m_bed->SubscriberCount());
}

// The fourth argument false subscribes without releasing the initial event, so that subscription's
// deliveries wait in its queue.
TEST_F(GenaSubscription, the_initial_event_waits_for_the_release) {
  EventReceiver held("127.0.0.1");
  ASSERT_TRUE(held.IsListening());
  const GenaAnswer waiting = m_bed->Subscribe(Callback(held.Url()), Loopback(1), 1800, false);
  ASSERT_EQ(TMV_SUCCESS, waiting.result);
  // Another subscription, released, gets its initial event and then a
  // change; the waiting one, first in the list, had both queued before.
  ASSERT_EQ(TMV_SUCCESS, m_bed->Subscribe(Callback(Url()), Loopback(2)).result);
  ASSERT_TRUE(m_receiver->WaitForCount(1));
  ASSERT_EQ(TMV_SUCCESS, m_bed->Service().SetStateVariable("TransportState", "PLAYING"));
  ASSERT_TRUE(m_receiver->WaitForCount(2));
  EXPECT_EQ(0u, held.Count());
  m_bed->WithSubscriber(waiting.sid, [](FRW_EventSubscriber& subscriber) {
    EXPECT_TRUE(subscriber.IsDeliveryHeld());
    EXPECT_EQ(2u, subscriber.GetEventKey());
  });

  // Release sends the queued events in order: the initial event as SEQ 0, then the change as SEQ
  // 1, carrying PLAYING.
  EXPECT_EQ(TMV_SUCCESS, m_bed->Service().ReleaseInitialEvent(waiting.sid.c_str()));
  ASSERT_TRUE(held.WaitForCount(2));
  const std::vector<quorbel_test::ReceivedRequest> received = held.Received();
  EXPECT_EQ("0", received[0].Header("SEQ"));
  EXPECT_EQ("1", received[1].Header("SEQ"));
  EXPECT_NE(std::string::npos, received[1].body.find("PLAYING"));
  // A second release changes nothing.
  EXPECT_EQ(TMV_SUCCESS, m_bed->Service().ReleaseInitialEvent(waiting.sid.c_str()));
}

// A service whose only variable is the Volume row takes no subscription: the answer is 412 and no
// subscriber is kept, though the SID header is already written.
TEST_F(GenaSubscription, a_service_without_directly_evented_variables_takes_no_subscription) {
  GenaTestBed silent(quorbel_test::NewEventedService("urn:schemas-upnp-org:service:Silent:1",
                                                     "Silent", nullptr,
                                                     {{"Volume", "ui2", false, "1", false}}));
  const GenaAnswer answer = silent.Subscribe(Callback(Url()), Loopback());
  EXPECT_EQ(TMV_FAILURE, answer.result);
  EXPECT_EQ(412, answer.status);
  // The headers were set before the initial event failed, and stay.
  EXPECT_TRUE(quorbel_test::IsSid(answer.sid));
  EXPECT_EQ(0, silent.SubscriberCount());
}

TEST_F(GenaSubscription, a_stopped_task_manager_refuses_the_first_subscription) {
  // With the bed's task manager stopped, the first subscription fails with TMV_ERROR_INTERRUPTED
  // and 412, and none is kept.
  ASSERT_EQ(TMV_SUCCESS, m_bed->Manager()->StopAllTasks());
  const GenaAnswer answer = m_bed->Subscribe(Callback(Url()), Loopback());
  EXPECT_EQ(TMV_ERROR_INTERRUPTED, answer.result);
  EXPECT_EQ(412, answer.status);
  EXPECT_EQ(0, m_bed->SubscriberCount());
}

// A device served but never started has no task manager: its services'
// first subscription starts the event task on a thread of its own, which
// nothing else stops. A suite of its own, so no other test's threads come
// and go while it counts.
class GenaEventTask : public GenaSubscription {};

// The thread count is taken before the service exists, so its own event thread shows as a rise.
TEST_F(GenaEventTask, a_service_without_a_task_manager_ends_its_event_task_before_it_goes) {
  const int threads = CountThreads();
  std::unique_ptr<FRW_Service> service = quorbel_test::NewAvTransportEvents();
  FRW_EventingConfig config = quorbel_test::ShortEventingTimes();
  // A pass every millisecond: one comes at once after the deletion.
  config.passIntervalMs = 1;
  service->SetEventingConfig(config);
  TMV_HttpResponse response(200, "OK");
  // An empty task-manager reference makes the service start its event task on a thread of its own.
  ASSERT_EQ(TMV_SUCCESS,
            service->ProcessNewSubscription(TMV_Reference<FRW_TaskManager>(), Loopback(),
                                            Callback(Url()).c_str(), 1800, response));
  {
    // The event task is read while holding the service's own lock.
    TMV_MutexLocker lock(service->GetLock());
    ASSERT_NE(nullptr, service->GetEventTask());
  }
  EXPECT_GT(CountThreads(), threads);

  // The task's thread must be gone with the service: a pass after the
  // deletion would run on freed memory.
  service.reset();
  EXPECT_TRUE(WaitUntil([&] { return CountThreads() <= threads; }))
      << CountThreads() << " vs " << threads;
}

}  // namespace
