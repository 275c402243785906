// The device host's SUBSCRIBE and UNSUBSCRIBE answers, and the order of a
// new subscription's answer and its first event. Subscriptions need the
// device's task manager, so the device is started: it announces, and the
// suite's name holds "Ssdp" so that it runs alone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "runtime/tests/support/TestNetwork.h"
#include "upnp/core/FRW_DeviceHost.h"
#include "upnp/core/FRW_SsdpListenTaskGroup.h"
#include "upnp/tests/support/DeviceServing.h"
#include "upnp/tests/support/EventReceiver.h"
#include "upnp/tests/support/HttpAnswers.h"
#include "upnp/tests/support/SsdpNetwork.h"
#include "upnp/tests/support/TestDevice.h"
#include "upnp/tests/support/WireFiles.h"

namespace {

using quorbel_test::Answer;
using quorbel_test::EventReceiver;
using quorbel_test::kTestAvTransportType;
using quorbel_test::RawClient;
using quorbel_test::ReadAnswer;
using quorbel_test::ReadWireFile;
using quorbel_test::ReceivedRequest;
using quorbel_test::Retarget;
using quorbel_test::ServiceUrl;
using quorbel_test::TestDevice;

// The longest a watched SUBSCRIBE answer is held. An event sent together with the subscription
// should reach the receiver within it. An event sent later than this is not seen by the check.
constexpr std::chrono::milliseconds kHoldWindow(500);

// The test device; while watched, each SUBSCRIBE answer is held back after
// it is filled until the receiver has a request or the window has passed,
// and whether one came meanwhile is kept: the first event must wait for
// the answer that names its SID.
class WatchedDevice : public TestDevice {
 public:
  // While no receiver is set (the default), answers are not held, so only the ordering test waits.
  void Watch(EventReceiver* receiver) { m_receiver = receiver; }
  // The server sets this flag while serving and the test reads it, so it is atomic.
  bool EventBeforeAnswer() const { return m_eventBeforeAnswer.load(); }

  // The base fills the response first. The wait comes before returning, so the answer cannot leave
  // until it ends. A count reached in that time means the device sent its first NOTIFY before the
  // answer that names the SID.
  TMV_Result HandleEventRequest(TMV_HttpRequest& request, const TMV_HttpRequestContext& context,
                                TMV_HttpResponse& response) override {
    // The base result is returned unchanged, so watching alters timing and nothing in the answer.
    const TMV_Result result = FRW_DeviceHost::HandleEventRequest(request, context, response);
    if (m_receiver != nullptr && m_receiver->WaitForCount(1, kHoldWindow)) {
      m_eventBeforeAnswer = true;
    }
    return result;
  }

 private:
  EventReceiver* m_receiver = nullptr;  // set before requests come
  std::atomic<bool> m_eventBeforeAnswer{false};
};

// SetUp starts the device on the listen group. TearDown stops it only when it is started, so a
// failed Start in SetUp is not followed by a Stop.
class SsdpDeviceEvents : public testing::Test {
 protected:
  void SetUp() override {
    QUORBEL_REQUIRE_TEST_VETH();
    ASSERT_EQ(TMV_SUCCESS, m_device.Start(m_group));
  }
  void TearDown() override {
    if (m_device.IsStarted()) {
      EXPECT_EQ(TMV_SUCCESS, m_device.Stop(m_group));
    }
  }

  // The kind 'e' picks the service's event URL. The last refusal case uses 'c', the control URL,
  // to show that SUBSCRIBE there is refused.
  std::string EventUrl() const { return ServiceUrl(m_device, kTestAvTransportType, 'e'); }

  // One request to the device from 127.0.0.1 on a connection of its own.
  Answer Exchange(const std::string& request) {
    RawClient client;
    Answer answer;
    EXPECT_TRUE(client.Connect("127.0.0.1", m_device.GetPort()));
    EXPECT_TRUE(client.Send(request));
    EXPECT_TRUE(ReadAnswer(client, answer));
    return answer;
  }

  FRW_SsdpListenTaskGroup m_group;
  WatchedDevice m_device;
};

// Content-Length: 0 is always added so the device does not wait for a body. Each header passed in
// must end in CRLF.
std::string Request(const std::string& method, const std::string& target,
                    const std::string& headers) {
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
         "Content-Length: 0\r\n\r\n";
}

// The subscription-request matrix. A missing or wrong NT or CALLBACK gives 412. SID together with
// NT or CALLBACK gives 400. An unknown SID gets the service's 412 with a capital F. After the
// loop, no refusal may have created a subscription or sent an event.
TEST_F(SsdpDeviceEvents, each_event_request_gets_its_answer) {
  EventReceiver receiver("127.0.0.1");
  ASSERT_TRUE(receiver.IsListening());
  const std::string callback = "CALLBACK: <" + receiver.Url() + ">\r\n";
  const std::string event = EventUrl();
  // Each case keeps its own __LINE__ so SCOPED_TRACE points at the failing row.
  struct Case {
    int line;
    std::string method;
    std::string target;
    std::string headers;
    int status;
    std::string reason;
  };
  const Case cases[] = {
      {__LINE__, "SUBSCRIBE", event, "NT: upnp:event\r\n", 412, "Precondition failed"},
      {__LINE__, "SUBSCRIBE", event, callback, 412, "Precondition failed"},
      {__LINE__, "SUBSCRIBE", event, "NT: upnp:propchange\r\n" + callback, 412,
       "Precondition failed"},
      {__LINE__, "SUBSCRIBE", event, "SID: uuid:x\r\n" + callback, 400, "Bad Request"},
      {__LINE__, "SUBSCRIBE", event, "SID: uuid:x\r\nNT: upnp:event\r\n", 400, "Bad Request"},
      // The service's own answer to an unknown subscription.
      {__LINE__, "SUBSCRIBE", event, "SID: uuid:nobody\r\n", 412, "Precondition Failed"},
      {__LINE__, "UNSUBSCRIBE", event, "", 412, "Precondition failed"},
      {__LINE__, "UNSUBSCRIBE", event, "SID:\r\n", 412, "Precondition failed"},
      {__LINE__, "UNSUBSCRIBE", event, "SID: uuid:x\r\n" + callback, 400, "Bad Request"},
      {__LINE__, "UNSUBSCRIBE", event, "SID: uuid:nobody\r\n", 412, "Precondition Failed"},
      {__LINE__, "SUBSCRIBE", ServiceUrl(m_device, kTestAvTransportType, 'c'),
       "NT: upnp:event\r\n" + callback, 400, "Bad Request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Answer answer = Exchange(Request(c.method, c.target, c.headers));
    EXPECT_EQ(c.status, answer.status);
    EXPECT_EQ(c.reason, answer.reason);
    EXPECT_EQ("0", answer.Header("Content-Length"));
    // A refused request must not hand out a subscription ID.
    EXPECT_FALSE(answer.Has("SID"));
  }
  // Some refused requests carried a valid CALLBACK, so this also shows that none of them
  // subscribed.
  EXPECT_EQ(0u, receiver.Count());
}

TEST_F(SsdpDeviceEvents, a_subscription_is_granted_renewed_and_cancelled) {
  EventReceiver receiver("127.0.0.1");
  ASSERT_TRUE(receiver.IsListening());
  // The lease asked for is not read: every subscription gets the default.
  const Answer granted = Exchange(Request("SUBSCRIBE", EventUrl(),
                                          "CALLBACK: <" + receiver.Url() +
                                              ">\r\nNT: upnp:event\r\n"
                                              "TIMEOUT: Second-300\r\n"));
  // Stop the test on refusal, since everything below needs the granted SID.
  ASSERT_EQ(200, granted.status);
  const std::string sid = granted.Header("SID");
  // 41 characters is "uuid:" (5) followed by the 36-character text form of a UUID.
  EXPECT_EQ(41u, sid.size()) << sid;
  EXPECT_EQ(0u, sid.find("uuid:")) << sid;
  EXPECT_EQ("Second-1800", granted.Header("TIMEOUT"));
  // Header names are compared in order, so adding or reordering a header in the answer fails here.
  EXPECT_EQ((std::vector<std::string>{"Server", "SID", "TIMEOUT", "Date", "Content-Length"}),
            granted.Names());

  // The grant alone is enough to produce the initial event, with SEQ 0 and the granted SID.
  ASSERT_TRUE(receiver.WaitForCount(1));
  const ReceivedRequest first = receiver.Received()[0];
  EXPECT_EQ("NOTIFY", first.method);
  EXPECT_EQ(sid, first.Header("SID"));
  EXPECT_EQ("0", first.Header("SEQ"));

  // A renewal carries only SID and TIMEOUT, since SID with NT or CALLBACK is refused with 400
  // above. It asks for 60 seconds and still gets the default.
  const Answer renewed =
      Exchange(Request("SUBSCRIBE", EventUrl(), "SID: " + sid + "\r\nTIMEOUT: Second-60\r\n"));
  EXPECT_EQ(200, renewed.status);
  EXPECT_EQ(sid, renewed.Header("SID"));
  EXPECT_EQ("Second-1800", renewed.Header("TIMEOUT"));

  EXPECT_EQ(200, Exchange(Request("UNSUBSCRIBE", EventUrl(), "SID: " + sid + "\r\n")).status);
  // Renewing a cancelled SID must be refused, which shows the UNSUBSCRIBE removed the
  // subscription.
  EXPECT_EQ(412, Exchange(Request("SUBSCRIBE", EventUrl(), "SID: " + sid + "\r\n")).status);
  // A renewal or a cancellation sends no event of its own.
  EXPECT_EQ(1u, receiver.Count());
}

TEST_F(SsdpDeviceEvents, the_first_event_never_comes_before_the_subscribe_answer) {
  EventReceiver receiver("127.0.0.1");
  ASSERT_TRUE(receiver.IsListening());
  // Set before the request is sent, so the serving thread sees the receiver when it handles this
  // SUBSCRIBE.
  m_device.Watch(&receiver);
  RawClient client;
  ASSERT_TRUE(client.Connect("127.0.0.1", m_device.GetPort()));
  ASSERT_TRUE(client.Send(Request("SUBSCRIBE", EventUrl(),
                                  "CALLBACK: <" + receiver.Url() + ">\r\nNT: upnp:event\r\n")));
  Answer answer;
  ASSERT_TRUE(ReadAnswer(client, answer));
  ASSERT_EQ(200, answer.status);
  // False means no NOTIFY reached the receiver in the window while the answer was held.
  EXPECT_FALSE(m_device.EventBeforeAnswer());
  ASSERT_TRUE(receiver.WaitForCount(1));
  // The first event must name the SID that its answer handed out.
  EXPECT_EQ(answer.Header("SID"), receiver.Received()[0].Header("SID"));
  EXPECT_EQ("0", receiver.Received()[0].Header("SEQ"));
}

TEST_F(SsdpDeviceEvents, a_subscriber_that_hangs_up_before_its_answer_still_gets_its_events) {
  EventReceiver receiver("127.0.0.1");
  ASSERT_TRUE(receiver.IsListening());
  {
    RawClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", m_device.GetPort()));
    ASSERT_TRUE(client.Send(Request("SUBSCRIBE", EventUrl(),
                                    "CALLBACK: <" + receiver.Url() + ">\r\nNT: upnp:event\r\n")));
  }
  // The subscription outlives the lost answer: the initial event still arrives.
  ASSERT_TRUE(receiver.WaitForCount(1));
  EXPECT_EQ("0", receiver.Received()[0].Header("SEQ"));
}

// The captured requests from the peer, their callbacks pointing at a
// receiver there.
TEST_F(SsdpDeviceEvents, the_captured_subscribe_renew_and_unsubscribe_are_answered) {
  std::unique_ptr<EventReceiver> receiver;
  std::unique_ptr<RawClient> client;
  // Both are built within InPeer. The receiver listens on the peer address, so callbacks point
  // there.
  quorbel_test::InPeer([&] {
    receiver.reset(new EventReceiver(quorbel_test::kPeerIpv4));
    client.reset(new RawClient());
  });
  ASSERT_TRUE(receiver->IsListening());
  // The client connects to the host address rather than loopback, as the captured peer did.
  ASSERT_TRUE(client->Connect(quorbel_test::kHostIpv4, m_device.GetPort()));
  // Rewrites each captured request: it retargets the request at this device, puts this receiver's
  // URL between the callback's '<' and '>', and swaps the 41-character "uuid:..." after "SID: "
  // for the granted SID.
  auto exchange = [&](std::string message, const std::string& sid) {
    message = Retarget(message, m_device);
    const size_t callback = message.find("<http://");
    if (callback != std::string::npos) {
      // The replacement starts after '<' and runs up to, but not including, '>'. With '<' at 10
      // and '>' at 25, the 14 characters from 11 are replaced.
      message.replace(callback + 1, message.find('>', callback) - callback - 1, receiver->Url("/"));
    }
    const size_t sidAt = message.find("SID: uuid:");
    // sidAt + 5 skips "SID: ", so the replacement starts at "uuid:".
    if (sidAt != std::string::npos) message.replace(sidAt + 5, 41, sid);
    Answer answer;
    EXPECT_TRUE(client->Send(message));
    EXPECT_TRUE(ReadAnswer(*client, answer));
    return answer;
  };
  // Node keeps its connection; every request goes on the one.
  const Answer subscribed = exchange(ReadWireFile("gena", "node-subscribe-avt-request.http"), "");
  ASSERT_EQ(200, subscribed.status);
  const std::string sid = subscribed.Header("SID");
  ASSERT_TRUE(receiver->WaitForCount(1));
  EXPECT_EQ("0", receiver->Received()[0].Header("SEQ"));
  // The renew capture is sent on the same connection the subscribe used, which the device must
  // keep open.
  EXPECT_EQ(200, exchange(ReadWireFile("gena", "gupnp-renew-avt-request.http"), sid).status);
  EXPECT_EQ(
      200,
      exchange(ReadWireFile("gena", "node-connclose-unsubscribe-avt-request.http"), sid).status);
}

}  // namespace
