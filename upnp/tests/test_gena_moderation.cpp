/*
 * Tests how a UPnP service moderates its eventing. A subscription first gets a property set
 * holding every present value. Later changes queue per variable and fold into one LastChange
 * document, and a rate on LastChange limits how often it is published. Each test builds a
 * GenaTestBed, subscribes the loopback EventReceiver made in SetUp, changes state variables and
 * reads the NOTIFY bodies back through PropertiesOf. PauseEventing(true) holds publication so the
 * queues can be looked at, and PauseEventing(false) lets it go on. The last test hands both XML
 * levels to an external xmllint to check that they are well formed.
 */
#include "upnp/eventing/FRW_LastChangeXMLIterator.h"

// The header under test comes first, so it is seen to compile on its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/tests/support/TestNetwork.h"
#include "runtime/tests/support/Wait.h"
#include "upnp/core/FRW_XmlUtil.h"
#include "upnp/http/FRW_HttpTools.h"
#include "upnp/tests/support/EventReceiver.h"
#include "upnp/tests/support/GenaTestBed.h"

namespace {

using quorbel_test::Callback;
using quorbel_test::ContextOf;
using quorbel_test::EventReceiver;
using quorbel_test::GenaTestBed;
using quorbel_test::ReceivedRequest;

// GENA property-set namespace; the "property" children are looked up in it.
constexpr const char* kEventNamespace = "urn:schemas-upnp-org:event-1-0";

// The properties of a property set by name, their texts unescaped.
std::map<std::string, std::string> PropertiesOf(const std::string& body) {
  std::map<std::string, std::string> properties;
  TMV_XmlElementNode* parsed = nullptr;
  // A parse failure is recorded as a non-fatal expectation and leaves parsed null, so the caller
  // gets an empty map and the test keeps running.
  EXPECT_EQ(TMV_SUCCESS, FRW_HttpTools::ParseXmlText(TMV_String(body.c_str()), parsed));
  // Takes ownership of the parsed tree so it is freed on every return path.
  std::unique_ptr<TMV_XmlElementNode> root(parsed);
  if (root == nullptr) return properties;
  EXPECT_EQ("propertyset", std::string(root->GetTag().GetChars()));
  TMV_Array<TMV_XmlElementNode*> list;
  EXPECT_EQ(TMV_SUCCESS, FRW_XmlUtil::ChildElements(root.get(), list, "property", kEventNamespace));
  for (const TMV_XmlElementNode* property : list) {
    for (const TMV_XmlNode* node : property->GetChildren()) {
      const TMV_XmlElementNode* element = node->AsElementNode();
      // Text nodes such as whitespace between elements are skipped.
      if (element == nullptr) continue;
      const TMV_String* text = element->GetText();
      // A tag seen again in a later property overwrites the earlier value, and an element without
      // text maps to "". For example, <Volume>33</Volume> gives {"Volume": "33"}.
      properties[element->GetTag().GetChars()] = text != nullptr ? text->GetChars() : "";
    }
  }
  return properties;
}

std::string LastChangeOf(const ReceivedRequest& request) {
  // operator[] on the temporary map yields "" when no LastChange property was sent, so a missing
  // one compares as empty instead of throwing.
  return PropertiesOf(request.body)["LastChange"];
}

// The renderer's moderation: LastChange at most once per rate.
void SetLastChangeRate(FRW_Service& service, int64_t milliseconds) {
  // The rate is changed under the service lock. A failing ASSERT here returns only from this
  // helper, though it still fails the test.
  TMV_MutexLocker lock(service.GetLock());
  // For example, 200 lets LastChange go out at most once per 200 ms.
  ASSERT_EQ(TMV_SUCCESS, service.FindStateVariable("LastChange")
                             ->SetRate(TMV_TimeStamp::FromMilliseconds(milliseconds)));
}

// A request context built from two loopback addresses, handed to every Subscribe here.
const TMV_HttpRequestContext kLoopback = ContextOf("127.0.0.1", "127.0.0.1");

class GenaModeration : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORBEL_REQUIRE_TEST_NETWORK();
    // A fresh receiver per test, so its received count starts at zero.
    m_receiver.reset(new EventReceiver("127.0.0.1"));
    ASSERT_TRUE(m_receiver->IsListening());
  }

  std::unique_ptr<EventReceiver> m_receiver;
};

TEST_F(GenaModeration, the_initial_event_holds_every_member_in_scpd_order) {
  GenaTestBed avt(quorbel_test::NewAvTransportEvents());
  // Set before any subscription exists, so only the initial event can carry them.
  ASSERT_EQ(TMV_SUCCESS, avt.Service().SetStateVariable("AVTransportURI", "http://10.77.0.2/a"));
  ASSERT_EQ(TMV_SUCCESS, avt.Service().SetStateVariable("TransportState", "STOPPED"));
  // Nothing is queued before a subscription; the subscription still gets
  // every present value.
  EXPECT_TRUE(avt.QueuedEvented().empty());
  EXPECT_TRUE(avt.QueuedMembers().empty());
  // Subscribing sends the initial NOTIFY, which is waited for as count 1.
  ASSERT_EQ(TMV_SUCCESS, avt.Subscribe(Callback(m_receiver->Url()), kLoopback).result);
  ASSERT_TRUE(m_receiver->WaitForCount(1));

  // Members appear in declaration order, not set order: TransportState comes before AVTransportURI
  // although it was set later. Members never set here carry the values the bed starts them with.
  const std::string full =
      "<Event xmlns=\"urn:schemas-upnp-org:metadata-1-0/AVT/\"><InstanceID val=\"0\">"
      "<TransportState val=\"STOPPED\"/><TransportStatus val=\"OK\"/>"
      "<AVTransportURI val=\"http://10.77.0.2/a\"/><CurrentTrackURI val=\"\"/>"
      "<CurrentTrackDuration val=\"0:00:00\"/></InstanceID></Event>";
  const std::map<std::string, std::string> properties =
      PropertiesOf(m_receiver->Received()[0].body);
  // Only LastChange is evented directly on AVTransport.
  ASSERT_EQ(1u, properties.size());
  EXPECT_EQ(full, properties.at("LastChange"));
  // With no member waiting, LastChange keeps the whole document and leaves
  // the queue.
  EXPECT_EQ(full, avt.ValueOf("LastChange"));
  EXPECT_TRUE(avt.QueuedEvented().empty());

  // Mute appears though only Volume was set. Both are written with a Channel attribute of Master.
  GenaTestBed rcs(quorbel_test::NewRenderingControlEvents());
  ASSERT_EQ(TMV_SUCCESS, rcs.Service().SetStateVariable("Volume", "33"));
  // A second receiver, so m_receiver's count is not disturbed.
  EventReceiver second("127.0.0.1");
  ASSERT_EQ(TMV_SUCCESS, rcs.Subscribe(Callback(second.Url()), kLoopback).result);
  ASSERT_TRUE(second.WaitForCount(1));
  EXPECT_EQ(
      "<Event xmlns=\"urn:schemas-upnp-org:metadata-1-0/RCS/\"><InstanceID val=\"0\">"
      "<Mute Channel=\"Master\" val=\"0\"/><Volume Channel=\"Master\" val=\"33\"/>"
      "</InstanceID></Event>",
      LastChangeOf(second.Received()[0]));
}

TEST_F(GenaModeration, changes_queue_by_kind_once_each_in_the_order_of_their_first_change) {
  GenaTestBed avt(quorbel_test::NewAvTransportEvents());
  ASSERT_EQ(TMV_SUCCESS, avt.Subscribe(Callback(m_receiver->Url()), kLoopback).result);
  ASSERT_TRUE(m_receiver->WaitForCount(1));
  // Held, so that the queues can be looked at.
  ASSERT_EQ(TMV_SUCCESS, avt.Service().PauseEventing(true));
  FRW_Service& service = avt.Service();
  ASSERT_EQ(TMV_SUCCESS, service.SetStateVariable("AVTransportURI", "http://10.77.0.2/b"));
  ASSERT_EQ(TMV_SUCCESS, service.SetStateVariable("TransportState", "PLAYING"));
  // A second change to AVTransportURI adds no entry. It keeps its first-change place ahead of
  // TransportState and takes the newer value c.
  ASSERT_EQ(TMV_SUCCESS, service.SetStateVariable("AVTransportURI", "http://10.77.0.2/c"));
  // Neither evented nor a member: never queued.
  ASSERT_EQ(TMV_SUCCESS, service.SetStateVariable("RelativeTimePosition", "0:00:05"));
  ASSERT_EQ(TMV_SUCCESS, service.SetStateVariable("A_ARG_TYPE_InstanceID", "1"));
  // An equal value is no change.
  ASSERT_EQ(TMV_SUCCESS, service.SetStateVariable("TransportStatus", "OK"));
  // Member changes queue under their own names, and the evented LastChange they feed is queued
  // just once.
  EXPECT_EQ((std::vector<std::string>{"AVTransportURI", "TransportState"}), avt.QueuedMembers());
  EXPECT_EQ((std::vector<std::string>{"LastChange"}), avt.QueuedEvented());
  const std::string changed =
      "<Event xmlns=\"urn:schemas-upnp-org:metadata-1-0/AVT/\"><InstanceID val=\"0\">"
      "<AVTransportURI val=\"http://10.77.0.2/c\"/><TransportState val=\"PLAYING\"/>"
      "</InstanceID></Event>";
  // LastChange is already rebuilt while held, holding only the changed members in first-change
  // order.
  EXPECT_EQ(changed, avt.ValueOf("LastChange"));

  ASSERT_EQ(TMV_SUCCESS, service.PauseEventing(false));
  ASSERT_TRUE(m_receiver->WaitForCount(2));
  EXPECT_EQ(changed, LastChangeOf(m_receiver->Received()[1]));
  // The queues empty after publication on another thread, hence the wait rather than an immediate
  // check.
  ASSERT_TRUE(quorbel_test::WaitUntil([&] { return avt.QueuedMembers().empty(); }));
  EXPECT_TRUE(avt.QueuedEvented().empty());
}

TEST_F(GenaModeration, two_changes_within_the_rate_publish_once_with_the_second) {
  GenaTestBed rcs(quorbel_test::NewRenderingControlEvents());
  FRW_Service& service = rcs.Service();
  // Set before subscribing, so every publication in this test is moderated.
  SetLastChangeRate(service, 200);
  ASSERT_EQ(TMV_SUCCESS, rcs.Subscribe(Callback(m_receiver->Url()), kLoopback).result);
  ASSERT_TRUE(m_receiver->WaitForCount(1));
  // Before the change, so never later than its publication.
  const std::chrono::steady_clock::time_point beforeFirst = std::chrono::steady_clock::now();
  // This first change after the initial event is published without waiting.
  ASSERT_EQ(TMV_SUCCESS, service.SetStateVariable("Volume", "10"));
  ASSERT_TRUE(m_receiver->WaitForCount(2));
  // Held, so both changes come before the next publication however slowly
  // this thread runs.
  ASSERT_EQ(TMV_SUCCESS, service.PauseEventing(true));
  ASSERT_EQ(TMV_SUCCESS, service.SetStateVariable("Volume", "20"));
  // Both changes fall inside the rate after the first publication. Only the later value survives:
  // 20 is never sent.
  ASSERT_EQ(TMV_SUCCESS, service.SetStateVariable("Volume", "30"));
  ASSERT_EQ(TMV_SUCCESS, service.PauseEventing(false));
  ASSERT_TRUE(m_receiver->WaitForCount(3));
  // A snapshot, so indexes stay fixed if more requests arrive.
  const std::vector<ReceivedRequest> received = m_receiver->Received();
  const std::string volume =
      "<Event xmlns=\"urn:schemas-upnp-org:metadata-1-0/RCS/\">"
      "<InstanceID val=\"0\"><Volume Channel=\"Master\" val=\"";
  EXPECT_EQ(volume + "10\"/></InstanceID></Event>", LastChangeOf(received[1]));
  EXPECT_EQ(volume + "30\"/></InstanceID></Event>", LastChangeOf(received[2]));
  // The second publication waited out the rate counted from the first,
  // which came after beforeFirst; an arrival is never before its
  // publication.
  EXPECT_GE(received[2].at - beforeFirst, std::chrono::milliseconds(200));
}

TEST_F(GenaModeration, a_burst_of_changes_publishes_at_the_rate_and_ends_with_the_last_value) {
  GenaTestBed rcs(quorbel_test::NewRenderingControlEvents());
  FRW_Service& service = rcs.Service();
  SetLastChangeRate(service, 200);
  ASSERT_EQ(TMV_SUCCESS, rcs.Subscribe(Callback(m_receiver->Url()), kLoopback).result);
  ASSERT_TRUE(m_receiver->WaitForCount(1));
  const auto start = std::chrono::steady_clock::now();
  int volume = 0;
  // About one change every 5 ms for 600 ms, well over a hundred changes and far more than the rate
  // allows through.
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(600)) {
    ASSERT_EQ(TMV_SUCCESS, service.SetStateVariable("Volume", std::to_string(++volume).c_str()));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const std::string last = "<Volume Channel=\"Master\" val=\"" + std::to_string(volume) + "\"/>";
  // Moderation must still deliver the final value eventually, so the test waits until the newest
  // LastChange holds it.
  ASSERT_TRUE(quorbel_test::WaitUntil(
      [&] { return LastChangeOf(m_receiver->Received().back()).find(last) != std::string::npos; }));
  // Minus one for the initial event.
  const size_t events = m_receiver->Count() - 1;
  // One event per rate at most, and the first change goes at once.
  EXPECT_LE(events, static_cast<size_t>(elapsed / std::chrono::milliseconds(200)) + 2);
  // At least the immediate first change and the one carrying the last value.
  EXPECT_GE(events, 2u);
}

// ---- Documents checked by an XML parser of another make ----

bool XmllintAccepts(const std::string& document, std::string& output) {
  // mkstemp rewrites the XXXXXX in place, so the template must be a writable array.
  char path[] = "/tmp/quorbel-gena-XXXXXX";
  const int fd = mkstemp(path);
  // With no temporary file, the document counts as refused and output is left unchanged.
  if (fd < 0) return false;
  close(fd);
  // The temporary stream flushes and closes at the end of this statement, before xmllint reads the
  // file.
  std::ofstream(path, std::ios::binary) << document;
  // stderr is merged so xmllint's diagnostics end up in output.
  const std::string command = std::string("xmllint --noout ") + path + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  char buffer[512];
  while (pipe != nullptr && fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  // pclose gives the command's wait status, which is zero only on a clean exit. If popen failed,
  // -1 makes the result false.
  const int status = pipe != nullptr ? pclose(pipe) : -1;
  // The temporary file is removed whether xmllint accepted the document or not.
  unlink(path);
  return status == 0;
}

TEST_F(GenaModeration, property_set_and_last_change_are_well_formed_for_xmllint) {
  if (system("command -v xmllint >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs xmllint (Debian libxml2-utils, installed by scripts/install-deps)";
  }
  GenaTestBed avt(quorbel_test::NewAvTransportEvents());
  // Values that need escaping at both levels.
  ASSERT_EQ(TMV_SUCCESS, avt.Service().SetStateVariable(
                             "AVTransportURI", "http://10.77.0.2/a?x=1&y=\"2\"<3>&amp;\xc3\xa9"));
  ASSERT_EQ(TMV_SUCCESS, avt.Subscribe(Callback(m_receiver->Url()), kLoopback).result);
  ASSERT_TRUE(m_receiver->WaitForCount(1));
  const std::string body = m_receiver->Received()[0].body;
  std::string output;
  // The outer property set as sent on the wire.
  EXPECT_TRUE(XmllintAccepts(body, output)) << output << body;
  const std::string lastChange = LastChangeOf(m_receiver->Received()[0]);
  // PropertiesOf unescaped one level, so this checks the inner LastChange document on its own.
  EXPECT_TRUE(XmllintAccepts(lastChange, output)) << output << lastChange;
  // Inside the inner document the attribute value escapes & and quotes and <, leaves > as it is,
  // and turns the literal &amp; into &amp;amp;.
  EXPECT_NE(std::string::npos,
            lastChange.find("val=\"http://10.77.0.2/a?x=1&amp;y=&quot;2&quot;&lt;3>&amp;amp;"))
      << lastChange;
}

}  // namespace
