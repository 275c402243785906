// Every action of the three services over HTTP, as a control point sends
// it, against a renderer built by the facade: with the facade's delegate and
// recording callbacks, and without a delegate.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "receiver/tests/support/RendererTesting.h"
#include "runtime/tests/support/TestNetwork.h"
#include "runtime/tests/support/Wait.h"
#include "upnp/http/FRW_HttpRequestBody.h"
#include "upnp/tests/support/HttpServing.h"
#include "upnp/tests/support/SsdpNetwork.h"

namespace {

using quorbel_test::Answer;
using quorbel_test::CallRecord;
using quorbel_test::ElementText;
using quorbel_test::ListeningServer;
using quorbel_test::RawClient;
using quorbel_test::ServedRenderer;
using quorbel_test::ServiceTypeOf;
using quorbel_test::WaitUntil;

// Every AVTransport and RenderingControl action here addresses instance 0; RenderingControl
// actions also name the Master channel.
const std::string kInstance = "<InstanceID>0</InstanceID>";
const std::string kMaster = "<InstanceID>0</InstanceID><Channel>Master</Channel>";

// One SOAP action and all that is expected of it: Check sends it and compares the status, the UPnP
// errorCode, the callbacks recorded and the listed output elements.
struct ActionCase {
  int line;
  const char* service;  // "AVT", "CM" or "RC"
  const char* action;
  std::string arguments;
  int errorCode;      // 0: a 200 answer
  std::string calls;  // the callbacks made, as CallRecord writes them
  // Element name and the text expected in the answer body; elements not listed go unchecked.
  std::vector<std::pair<std::string, std::string>> outputs;
};

// Arguments for SetAVTransportURI with empty metadata; the URI is inserted verbatim, so it may
// carry XML character references such as &#13;.
std::string Uri(const std::string& uri) {
  return kInstance + "<CurrentURI>" + uri +
         "</CurrentURI><CurrentURIMetaData></CurrentURIMetaData>";
}

// Holds one served renderer and a CallRecord whose callbacks, when passed to Serve, log each
// delegate call as text for Check to compare.
class RendererControl : public ::testing::Test {
 protected:
  // Made inside the test network only.
  void Serve(const dlna_callbacks* callbacks, const char* sink) {
    // The new renderer is built before reset destroys any earlier one, so a test can call Serve
    // once per row.
    m_served.reset(new ServedRenderer(callbacks, sink));
    ASSERT_TRUE(m_served->IsServing());
  }

  // Posts one SOAP request through the served renderer's own server; a failed exchange is
  // reported, and the Answer as it stands is still returned.
  Answer Send(const char* service, const std::string& action, const std::string& arguments) {
    Answer answer;
    EXPECT_TRUE(m_served->Server().Exchange(
        quorbel_test::SoapRequest(m_served->Renderer(), ServiceTypeOf(service), action, arguments),
        answer));
    return answer;
  }

  // The trace adds the row's line and action to every failure below, since all rows of a table run
  // through this one method.
  void Check(const ActionCase& c) {
    SCOPED_TRACE("line " + std::to_string(c.line) + ": " + c.action);
    const Answer answer = Send(c.service, c.action, c.arguments);
    // Success is a 200 carrying a SOAP response element; any failure must be a 500 with the row's
    // UPnP errorCode.
    if (c.errorCode == 0) {
      EXPECT_EQ(200, answer.status) << answer.body;
      EXPECT_NE(std::string::npos, answer.body.find("Response xmlns:u=")) << answer.body;
    } else {
      EXPECT_EQ(500, answer.status) << answer.body;
      EXPECT_EQ(std::to_string(c.errorCode), ElementText(answer.body, "errorCode")) << answer.body;
    }
    // Take must leave the record empty, so each row sees only the callbacks its own action made; a
    // row with "" asserts that none were made.
    EXPECT_EQ(c.calls, m_calls.Take());
    // Values are found as text in the raw body, so escaped values are expected in their escaped
    // form.
    for (const auto& output : c.outputs) {
      EXPECT_EQ(output.second, ElementText(answer.body, output.first)) << output.first;
    }
  }

  // Declared before m_served, so it is destroyed after the renderer whose callbacks write into it.
  CallRecord m_calls;
  std::unique_ptr<ServedRenderer> m_served;
};

TEST_F(RendererControl, every_action_gets_its_answer_and_callback) {
  // The test is skipped unless the test network is available; Serve must run inside it.
  QUORBEL_REQUIRE_TEST_NETWORK();
  // Served with the recording delegate and the receiver's sink protocol list, which
  // GetProtocolInfo must then report as Sink.
  Serve(&m_calls.Callbacks(), FRW_RECEIVER_SINK_PROTOCOL_INFO);
  // Eleven digits are past the 32-bit range; the case using this expects 501, while 101 passes
  // through unclamped.
  const std::string bigVolume = "<DesiredVolume>99999999999</DesiredVolume>";
  // Rows run in order against one renderer, so the fresh state is queried before any action
  // changes it. 701 marks a value outside what is supported (Speed 2, ABS_TIME, RANDOM, a channel
  // other than Master); 718 and 702 an InstanceID other than the text "0"; 401 an unknown action;
  // 501 an argument that is no number or boolean. Seek targets reach the callback as sent, even
  // empty, and metadata is unescaped once: "&amp;amp;" arrives as "&amp;".
  const ActionCase cases[] = {
      // AVTransport: fresh answers, then the handled actions.
      {__LINE__,
       "AVT",
       "GetCurrentTransportActions",
       kInstance,
       0,
       "",
       {{"Actions", "Play,Pause,Stop,Seek,Next,Previous"}}},
      {__LINE__,
       "AVT",
       "GetDeviceCapabilities",
       kInstance,
       0,
       "",
       {{"PlayMedia", "NONE,NETWORK,HDD,CD-DA,UNKNOWN"},
        {"RecMedia", "NOT_IMPLEMENTED"},
        {"RecQualityModes", "NOT_IMPLEMENTED"}}},
      {__LINE__,
       "AVT",
       "GetMediaInfo",
       kInstance,
       0,
       "",
       {{"NrTracks", "0"},
        {"MediaDuration", "00:00:00"},
        {"CurrentURI", ""},
        {"CurrentURIMetaData", ""},
        {"NextURI", "NOT_IMPLEMENTED"},
        {"NextURIMetaData", "NOT_IMPLEMENTED"},
        {"PlayMedium", "NONE"},
        {"RecordMedium", "NOT_IMPLEMENTED"},
        {"WriteStatus", "NOT_IMPLEMENTED"}}},
      {__LINE__,
       "AVT",
       "GetPositionInfo",
       kInstance,
       0,
       "",
       {{"Track", "0"},
        {"TrackDuration", "00:00:00"},
        {"TrackMetaData", ""},
        {"TrackURI", ""},
        {"RelTime", "00:00:00"},
        {"AbsTime", "00:00:00"},
        {"RelCount", "2147483647"},
        {"AbsCount", "2147483647"}}},
      {__LINE__,
       "AVT",
       "GetTransportInfo",
       kInstance,
       0,
       "",
       {{"CurrentTransportState", "NO_MEDIA_PRESENT"},
        {"CurrentTransportStatus", "OK"},
        {"CurrentSpeed", "1"}}},
      {__LINE__,
       "AVT",
       "GetTransportSettings",
       kInstance,
       0,
       "",
       {{"PlayMode", "NORMAL"}, {"RecQualityMode", "NOT_IMPLEMENTED"}}},
      {__LINE__, "AVT", "Next", kInstance, 0, "next", {}},
      {__LINE__, "AVT", "Pause", kInstance, 0, "pause", {}},
      {__LINE__, "AVT", "Play", kInstance + "<Speed>1</Speed>", 0, "play", {}},
      {__LINE__, "AVT", "Play", kInstance + "<Speed>2</Speed>", 701, "", {}},
      {__LINE__, "AVT", "Previous", kInstance, 0, "previous", {}},
      {__LINE__,
       "AVT",
       "Seek",
       kInstance + "<Unit>REL_TIME</Unit><Target>0:01:30</Target>",
       0,
       "seek REL_TIME 0:01:30",
       {}},
      {__LINE__,
       "AVT",
       "Seek",
       kInstance + "<Unit>REL_TIME</Unit><Target></Target>",
       0,
       "seek REL_TIME ",
       {}},
      {__LINE__,
       "AVT",
       "Seek",
       kInstance + "<Unit>ABS_TIME</Unit><Target>0:01:30</Target>",
       701,
       "",
       {}},
      {__LINE__,
       "AVT",
       "SetAVTransportURI",
       kInstance + "<CurrentURI>http://10.77.0.2:8000/a.mp4</CurrentURI>"
                   "<CurrentURIMetaData>&lt;DIDL-Lite&gt;&amp;amp;&lt;/DIDL-Lite&gt;"
                   "</CurrentURIMetaData>",
       0,
       "uri http://10.77.0.2:8000/a.mp4 <DIDL-Lite>&amp;</DIDL-Lite>",
       {}},
      {__LINE__,
       "AVT",
       "SetNextAVTransportURI",
       kInstance + "<NextURI>http://10.77.0.2:8000/b.mp4</NextURI><NextURIMetaData/>",
       701,
       "",
       {{"errorDescription", "Not implemented"}}},
      {__LINE__,
       "AVT",
       "SetPlayMode",
       kInstance + "<NewPlayMode>SHUFFLE</NewPlayMode>",
       0,
       "mode SHUFFLE",
       {}},
      {__LINE__,
       "AVT",
       "SetPlayMode",
       kInstance + "<NewPlayMode>RANDOM</NewPlayMode>",
       701,
       "",
       {}},
      {__LINE__, "AVT", "Stop", kInstance, 0, "stop", {}},
      // Only instance "0" exists; the comparison is of texts.
      {__LINE__,
       "AVT",
       "Play",
       "<InstanceID>1</InstanceID><Speed>1</Speed>",
       718,
       "",
       {{"errorDescription", "Not valid InstanceID"}}},
      {__LINE__, "AVT", "Stop", "<InstanceID>00</InstanceID>", 718, "", {}},
      {__LINE__, "AVT", "GetTransportInfo", "<InstanceID>1</InstanceID>", 718, "", {}},
      // Names in other letter case reach the same handler.
      {__LINE__, "AVT", "play", kInstance + "<Speed>1</Speed>", 0, "play", {}},
      {__LINE__, "AVT", "Record", kInstance, 401, "", {}},
      // ConnectionManager: no instance, the same connection for any id.
      {__LINE__,
       "CM",
       "GetCurrentConnectionInfo",
       "<ConnectionID>0</ConnectionID>",
       0,
       "",
       {{"RcsID", "0"},
        {"AVTransportID", "0"},
        {"ProtocolInfo", ""},
        {"PeerConnectionManager", ""},
        {"PeerConnectionID", "-1"},
        {"Direction", "Input"},
        {"Status", "OK"}}},
      {__LINE__,
       "CM",
       "GetCurrentConnectionInfo",
       "<ConnectionID>42</ConnectionID>",
       0,
       "",
       {{"RcsID", "0"}, {"PeerConnectionID", "-1"}, {"Status", "OK"}}},
      {__LINE__,
       "CM",
       "GetProtocolInfo",
       "",
       0,
       "",
       {{"Source", ""}, {"Sink", FRW_RECEIVER_SINK_PROTOCOL_INFO}}},
      {__LINE__, "CM", "GetCurrentConnectionIDs", "", 0, "", {{"ConnectionIDs", "0"}}},
      // RenderingControl.
      {__LINE__, "RC", "GetMute", kMaster, 0, "", {{"CurrentMute", "0"}}},
      {__LINE__, "RC", "GetVolume", kMaster, 0, "", {{"CurrentVolume", "100"}}},
      {__LINE__, "RC", "GetVolumeDB", kMaster, 0, "", {{"CurrentVolume", "0"}}},
      {__LINE__,
       "RC",
       "GetVolumeDBRange",
       kMaster,
       0,
       "",
       {{"MinValue", "-10240"}, {"MaxValue", "0"}}},
      {__LINE__,
       "RC",
       "ListPresets",
       kInstance,
       0,
       "",
       {{"CurrentPresetNameList", "FactoryDefaults"}}},
      {__LINE__,
       "RC",
       "SelectPreset",
       kInstance + "<PresetName>FactoryDefaults</PresetName>",
       0,
       "",
       {}},
      {__LINE__,
       "RC",
       "SetVolume",
       kMaster + "<DesiredVolume>57</DesiredVolume>",
       0,
       "volume 57",
       {}},
      {__LINE__,
       "RC",
       "SetVolume",
       kMaster + "<DesiredVolume> 42x</DesiredVolume>",
       0,
       "volume 42",
       {}},
      {__LINE__,
       "RC",
       "SetVolume",
       kMaster + "<DesiredVolume>abc</DesiredVolume>",
       501,
       "",
       {{"errorDescription", "Action Failed"}}},
      {__LINE__, "RC", "SetVolume", kMaster + bigVolume, 501, "", {}},
      // Numbers are not held to their range here: the application clamps.
      {__LINE__,
       "RC",
       "SetVolume",
       kMaster + "<DesiredVolume>101</DesiredVolume>",
       0,
       "volume 101",
       {}},
      {__LINE__,
       "RC",
       "SETVOLUME",
       kMaster + "<DesiredVolume>57</DesiredVolume>",
       0,
       "volume 57",
       {}},
      {__LINE__,
       "RC",
       "SetVolume",
       "<InstanceID>0</InstanceID><Channel>LF</Channel><DesiredVolume>5</DesiredVolume>",
       701,
       "",
       {}},
      {__LINE__, "RC", "SetMute", kMaster + "<DesiredMute>true</DesiredMute>", 0, "mute 1", {}},
      {__LINE__, "RC", "SetMute", kMaster + "<DesiredMute>YES</DesiredMute>", 0, "mute 1", {}},
      {__LINE__, "RC", "SetMute", kMaster + "<DesiredMute>0</DesiredMute>", 0, "mute 0", {}},
      {__LINE__, "RC", "SetMute", kMaster + "<DesiredMute>2</DesiredMute>", 501, "", {}},
      {__LINE__,
       "RC",
       "GetVolume",
       "<InstanceID>1</InstanceID><Channel>Master</Channel>",
       702,
       "",
       {{"errorDescription", "Not valid InstanceID"}}},
      {__LINE__,
       "RC",
       "SetMute",
       "<InstanceID>00</InstanceID><Channel>Master</Channel><DesiredMute>1</DesiredMute>",
       702,
       "",
       {}},
  };
  // Each row is checked in full before the next is sent, so callbacks cannot spill from one row
  // into another.
  for (const ActionCase& c : cases) Check(c);
}

// Only http and https URIs reach the player: it would open local files,
// descriptors and devices as readily.
TEST_F(RendererControl, only_http_uris_reach_the_player) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  Serve(&m_calls.Callbacks(), FRW_RECEIVER_SINK_PROTOCOL_INFO);
  const std::string longest = "http://10.77.0.2/" + std::string(8192 - 17, 'a');
  // Refused with 501 and no callback: schemes other than http or https, a bare path, control
  // characters sent as character references, and over-long URIs. Accepted: any letter case in the
  // scheme, and leading and trailing whitespace and line breaks, which are trimmed while an inner
  // space stays. An empty or blank URI goes on as empty.
  const ActionCase cases[] = {
      {__LINE__, "AVT", "SetAVTransportURI", Uri("file:///etc/passwd"), 501, "", {}},
      {__LINE__, "AVT", "SetAVTransportURI", Uri("/etc/passwd"), 501, "", {}},
      {__LINE__, "AVT", "SetAVTransportURI", Uri("fd://0"), 501, "", {}},
      {__LINE__, "AVT", "SetAVTransportURI", Uri("av://v4l2:/dev/video0"), 501, "", {}},
      {__LINE__, "AVT", "SetAVTransportURI", Uri("data:text/plain,hello"), 501, "", {}},
      {__LINE__, "AVT", "SetAVTransportURI", Uri("httpx://10.77.0.2/a"), 501, "", {}},
      {__LINE__, "AVT", "SetAVTransportURI", Uri(longest + "a"), 501, "", {}},
      {__LINE__, "AVT", "SetAVTransportURI", Uri("http://10.77.0.2/a&#13;b"), 501, "", {}},
      {__LINE__, "AVT", "SetAVTransportURI", Uri("http://10.77.0.2/a&#10;b"), 501, "", {}},
      {__LINE__, "AVT", "SetAVTransportURI", Uri("http://10.77.0.2/a&#9;b"), 501, "", {}},
      {__LINE__, "AVT", "SetAVTransportURI", Uri("http://10.77.0.2/a&#127;b"), 501, "", {}},
      {__LINE__, "AVT", "SetAVTransportURI", Uri(longest), 0, "uri " + longest + " ", {}},
      {__LINE__,
       "AVT",
       "SetAVTransportURI",
       Uri(" \t&#13;&#10;HTTPS://10.77.0.2/a b &#13;&#10;"),
       0,
       "uri HTTPS://10.77.0.2/a b ",
       {}},
      {__LINE__,
       "AVT",
       "SetAVTransportURI",
       Uri("Http://10.77.0.2/a"),
       0,
       "uri Http://10.77.0.2/a ",
       {}},
      // An empty URI goes on: the application stops.
      {__LINE__, "AVT", "SetAVTransportURI", Uri(""), 0, "uri  ", {}},
      {__LINE__, "AVT", "SetAVTransportURI", Uri("  "), 0, "uri  ", {}},
  };
  for (const ActionCase& c : cases) Check(c);

  // Metadata past 64 KiB is dropped, the cast goes on.
  const std::string limit(65536, 'm');
  // 65536 bytes of metadata pass whole; with one byte more the URI still goes to the player, with
  // empty metadata, and the answer stays 200.
  for (const std::string& metadata : {limit, limit + "m"}) {
    const Answer answer = Send("AVT", "SetAVTransportURI",
                               kInstance +
                                   "<CurrentURI>http://10.77.0.2/a</CurrentURI>"
                                   "<CurrentURIMetaData>" +
                                   metadata + "</CurrentURIMetaData>");
    EXPECT_EQ(200, answer.status);
    EXPECT_EQ("uri http://10.77.0.2/a " + (metadata.size() > 65536 ? "" : metadata),
              m_calls.Take());
  }
}

// A phone's cast with tens of KiB of DIDL-Lite is served, its metadata kept
// whole, while another host holds the server's whole body budget with
// large bodies it never finishes.
TEST_F(RendererControl, a_cast_with_large_metadata_is_served_while_another_host_fills_the_budget) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  // No delegate: this test looks only at the body budget and at the metadata the renderer stores.
  Serve(nullptr, nullptr);
  // The renderer's handler on a listen task as the device's server runs it,
  // whose budget the test can watch.
  FRW_HttpRequestHandler handler(&m_served->Renderer());
  ListeningServer server(handler, FRW_HttpListenConfig());
  ASSERT_TRUE(server.IsServing());
  const std::string control =
      quorbel_test::ServiceUrl(m_served->Renderer(), FRW_AV_TRANSPORT_TYPE, 'c');

  // Eight bodies at the 2 MiB limit from one address, each sent but for its
  // last byte, fill the budget.
  const size_t declared = 2097152;
  std::vector<std::unique_ptr<RawClient>> holders;
  for (int i = 0; i < 8; ++i) {
    holders.emplace_back(new RawClient());
    ASSERT_TRUE(holders.back()->Connect("127.0.0.1", server.Port(), "127.0.0.2"));
    ASSERT_TRUE(holders.back()->Send(
        "POST " + control + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n" +
        "SOAPAction: \"" + FRW_AV_TRANSPORT_TYPE + "#Play\"\r\nContent-Length: " +
        std::to_string(declared) + "\r\n\r\n" + std::string(declared - 1, 'x')));
  }
  // Waits until at least eight declared lengths are held, so every holder is charged before the
  // phone connects.
  ASSERT_TRUE(WaitUntil([&] { return server.BodyBudget().GetHeld() >= 8 * declared; }));

  // DIDL-Lite of 40 KiB and of the 64 KiB the renderer keeps at most,
  // escaped in the envelope as a control point sends it, each checked while
  // the other host still holds its bodies.
  const std::string head =
      "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
      "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\"><item id=\"1\" parentID=\"0\" "
      "restricted=\"1\"><dc:title>Holiday &amp; more</dc:title>"
      "<upnp:class>object.item.videoItem</upnp:class>";
  const std::string tail =
      "<res protocolInfo=\"http-get:*:video/mp4:DLNA.ORG_OP=01\">http://10.77.0.2/a.mp4?q=hd&amp;"
      "at=0</res></item></DIDL-Lite>";
  // Many small elements, as media servers list credits and genres.
  const std::string actor = "<upnp:actor>A. Actor</upnp:actor>";
  RawClient phone;
  ASSERT_TRUE(phone.Connect("127.0.0.1", server.Port(), "127.0.0.3"));
  // Worked for 40960: actors are appended while head, one more actor and the tail still fit;
  // spaces then pad the text so that, with the tail, it is exactly 40960 bytes.
  for (const size_t size : {size_t{40960}, size_t{65536}}) {
    SCOPED_TRACE(size);
    std::string didl = head;
    while (didl.size() + actor.size() + tail.size() <= size) didl += actor;
    didl += std::string(size - didl.size() - tail.size(), ' ') + tail;
    ASSERT_EQ(size, didl.size());
    std::string escaped;
    // Escaped as a control point escapes text in the envelope: <, > and & become entities, and
    // this escaped form is what GetMediaInfo must answer.
    for (const char c : didl) {
      escaped += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : std::string(1, c);
    }
    const std::string cast = quorbel_test::SoapRequest(
        m_served->Renderer(), FRW_AV_TRANSPORT_TYPE, "SetAVTransportURI",
        kInstance + "<CurrentURI>http://10.77.0.2/a.mp4</CurrentURI><CurrentURIMetaData>" +
            escaped + "</CurrentURIMetaData>");
    // Far past a body's first block, and within what every body is granted.
    ASSERT_GT(cast.size(), size);
    ASSERT_LE(cast.size(), FRW_HTTP_REQUEST_BODY_ALWAYS_GRANTED);
    // One connection carries both sizes and their queries, so each answer is read before the next
    // request goes out.
    ASSERT_TRUE(phone.Send(cast));
    Answer answer;
    ASSERT_TRUE(quorbel_test::ReadAnswer(phone, answer));
    EXPECT_EQ(200, answer.status) << answer.body;
    // The other host's bodies were held all along.
    EXPECT_GE(server.BodyBudget().GetHeld(), 8 * (declared - 1));
    ASSERT_TRUE(phone.Send(quorbel_test::SoapRequest(m_served->Renderer(), FRW_AV_TRANSPORT_TYPE,
                                                     "GetMediaInfo", kInstance)));
    ASSERT_TRUE(quorbel_test::ReadAnswer(phone, answer));
    EXPECT_EQ(200, answer.status) << answer.body;
    // Byte for byte, the stored metadata is the escaped text the cast sent.
    EXPECT_TRUE(ElementText(answer.body, "CurrentURIMetaData") == escaped);
  }

  // Every byte goes back with the connections.
  holders.clear();
  phone.Close();
  EXPECT_TRUE(WaitUntil([&] { return server.BodyBudget().GetHeld() == 0; }));
}

// A GetMediaInfo answer on a connection that closes after it reaches a peer
// reading it slowly through a small window whole, and then the connection
// ends in order: the largest answer the renderer gives, and one read at
// the pace of a phone on a weak link that sends as much as it reads.
TEST_F(RendererControl, a_media_info_reaches_a_slow_reader_whole_before_the_close) {
  QUORBEL_REQUIRE_TEST_VETH();
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  // 64 KiB of metadata that escapes to five times its length.
  std::string escapes;
  // 65536 copies of "&amp;", already escaped as a cast sends it: 327680 bytes that the answer
  // carries as they are.
  for (int i = 0; i < 65536; ++i) escapes += "&amp;";
  struct Row {
    int line;
    const char* how;
    // As the cast sends it, escaped, and so as the answer carries it.
    std::string metadata;
    size_t piece;
    // The pause after each read: a slow link.
    microseconds pause;
    // Sent after each pause.
    size_t sendsEach;
  } rows[] = {
      {__LINE__, "the largest answer", escapes, 4096, microseconds(500), 0},
      // Metadata that escapes to itself, for an answer of about 65 KB.
      {__LINE__, "a peer sending as much as it reads", std::string(64000, 'm'), 1024,
       milliseconds(50), 1024},
  };
  // First row: 4096-byte reads with 500 µs pauses, sending nothing. Second row: 1024-byte reads
  // with 50 ms pauses, sending 1024 bytes after each read.
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "row at line " << row.line << ": " << row.how);
    Serve(nullptr, nullptr);
    FRW_HttpRequestHandler handler(&m_served->Renderer());
    ListeningServer server(handler, FRW_HttpListenConfig(), "10.77.0.1");
    ASSERT_TRUE(server.IsServing());
    RawClient phone;
    // The phone connects from the peer side with 4096 as its last argument, the small window the
    // answer must squeeze through.
    quorbel_test::InPeer([&] { ASSERT_TRUE(phone.Connect("10.77.0.1", server.Port(), "", 4096)); });
    ASSERT_TRUE(phone.Send(quorbel_test::SoapRequest(
        m_served->Renderer(), FRW_AV_TRANSPORT_TYPE, "SetAVTransportURI",
        kInstance + "<CurrentURI>http://10.77.0.2/a.mp4</CurrentURI><CurrentURIMetaData>" +
            row.metadata + "</CurrentURIMetaData>",
        "10.77.0.1")));
    Answer answer;
    ASSERT_TRUE(quorbel_test::ReadAnswer(phone, answer));
    ASSERT_EQ(200, answer.status) << answer.body;

    std::string query = quorbel_test::SoapRequest(m_served->Renderer(), FRW_AV_TRANSPORT_TYPE,
                                                  "GetMediaInfo", kInstance, "10.77.0.1");
    // Connection: close goes right after the request line, so the device ends the connection once
    // the answer is sent.
    query.insert(query.find("\r\n") + 2, "Connection: close\r\n");
    ASSERT_TRUE(phone.Send(query));
    // A sendsEach of zero makes this row a reader only.
    const std::string sent(row.sendsEach, 'x');
    std::string bytes;
    char buffer[4096];
    ssize_t n = 0;
    // Reads at most row.piece bytes per call; the loop ends when Receive returns 0 or less.
    while ((n = phone.Receive(buffer, std::min(row.piece, sizeof buffer), 10000)) > 0) {
      bytes.append(buffer, static_cast<size_t>(n));
      // The device waits on the reader all along.
      std::this_thread::sleep_for(row.pause);
      // Once the device has had all of the answer taken it closes, and
      // sends after that fail: what counts is what arrived.
      if (!sent.empty()) (void)phone.SendSome(sent);
    }
    // Only 0, an orderly close, counts as success; any other ending reports LastError.
    EXPECT_EQ(0, n) << "the read ended with errno " << phone.LastError();
    // The answer must be longer than the metadata it carries, a first sign it was not cut short.
    EXPECT_GT(bytes.size(), row.metadata.size());
    EXPECT_EQ("HTTP/1.1 200 OK", bytes.substr(0, 15));
    const size_t headEnd = bytes.find("\r\n\r\n");
    ASSERT_NE(std::string::npos, headEnd);
    // The body starts after the blank line that ends the head, and its metadata must match what
    // was sent byte for byte.
    EXPECT_TRUE(ElementText(bytes.substr(headEnd + 4), "CurrentURIMetaData") == row.metadata);
  }
}

// Bodies whose trees would cost many times their bytes, or more than the
// parse limit in any other shape, get a 500 without a SOAP body, several
// hosts sending them at once; the largest cast of this system is still
// served with its metadata kept, and so is an ordinary action.
TEST_F(RendererControl, bodies_past_the_parse_limit_are_refused_while_a_large_cast_is_served) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  Serve(nullptr, nullptr);
  FRW_HttpRequestHandler handler(&m_served->Renderer());
  ListeningServer server(handler, FRW_HttpListenConfig());
  ASSERT_TRUE(server.IsServing());
  const std::string control =
      quorbel_test::ServiceUrl(m_served->Renderer(), FRW_AV_TRANSPORT_TYPE, 'c');
  const std::string volumeControl =
      quorbel_test::ServiceUrl(m_served->Renderer(), FRW_RENDERING_CONTROL_TYPE, 'c');
  // Whole copies of unit that fit in bytes: never longer than bytes, and empty if a single unit
  // does not fit.
  auto repeat = [](const std::string& unit, size_t bytes) {
    std::string text;
    while (text.size() + unit.size() <= bytes) text += unit;
    return text;
  };
  std::string attributes;
  // 250 empty attributes on one element, so each repeated element is costly to parse for its size.
  for (int i = 0; i < 250; ++i) attributes += " a" + std::to_string(i) + "=\"\"";
  // Valid GetVolume requests, which were answered 200 with these beside
  // their arguments.
  const std::string fillers[] = {
      repeat("<e" + attributes + "/>", 120000),
      repeat("<a/>", 36000),
      repeat("<p:e xmlns:p=\"urn:x\"/>", 60000),
      "<Note>" + std::string(300000, 't') + "</Note>",
  };
  std::vector<std::unique_ptr<RawClient>> hosts;
  for (size_t i = 0; i < sizeof fillers / sizeof fillers[0]; ++i) {
    hosts.emplace_back(new RawClient());
    ASSERT_TRUE(
        hosts.back()->Connect("127.0.0.1", server.Port(), "127.0.0." + std::to_string(10 + i)));
    ASSERT_TRUE(hosts.back()->Send(quorbel_test::SoapRequestTo(
        volumeControl, FRW_RENDERING_CONTROL_TYPE, "GetVolume", kMaster + fillers[i])));
  }
  for (size_t i = 0; i < hosts.size(); ++i) {
    SCOPED_TRACE(i);
    Answer answer;
    ASSERT_TRUE(quorbel_test::ReadAnswer(*hosts[i], answer));
    // Each is refused with a bare 500 and an empty body, not a SOAP fault.
    EXPECT_EQ(500, answer.status);
    EXPECT_EQ("", answer.body);
  }

  // 64 KiB of DIDL-Lite, escaped in its envelope.
  std::string didl = "<DIDL-Lite><item id=\"1\"><dc:title>Holiday &amp; more</dc:title>";
  // 19 leaves room for "</item>" (7 bytes) and "</DIDL-Lite>" (12); spaces then pad the text to
  // exactly 65536 bytes.
  didl += repeat("<upnp:actor>A. Actor</upnp:actor>", 65536 - didl.size() - 19) + "</item>";
  didl += std::string(65536 - didl.size() - 12, ' ') + "</DIDL-Lite>";
  ASSERT_EQ(65536u, didl.size());
  std::string escaped;
  for (const char c : didl) {
    escaped += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : std::string(1, c);
  }
  RawClient phone;
  ASSERT_TRUE(phone.Connect("127.0.0.1", server.Port(), "127.0.0.3"));
  // The filler hosts are still connected while this largest cast must be answered 200 and its
  // metadata stored whole.
  ASSERT_TRUE(phone.Send(quorbel_test::SoapRequestTo(
      control, FRW_AV_TRANSPORT_TYPE, "SetAVTransportURI",
      kInstance + "<CurrentURI>http://10.77.0.2/a.mp4</CurrentURI><CurrentURIMetaData>" + escaped +
          "</CurrentURIMetaData>")));
  Answer answer;
  ASSERT_TRUE(quorbel_test::ReadAnswer(phone, answer));
  EXPECT_EQ(200, answer.status) << answer.body;
  ASSERT_TRUE(phone.Send(
      quorbel_test::SoapRequestTo(control, FRW_AV_TRANSPORT_TYPE, "GetMediaInfo", kInstance)));
  ASSERT_TRUE(quorbel_test::ReadAnswer(phone, answer));
  EXPECT_EQ(200, answer.status) << answer.body;
  EXPECT_TRUE(ElementText(answer.body, "CurrentURIMetaData") == escaped);
  // An ordinary small action on the same connection still succeeds after the refusals.
  ASSERT_TRUE(phone.Send(quorbel_test::SoapRequestTo(volumeControl, FRW_RENDERING_CONTROL_TYPE,
                                                     "GetVolume", kMaster)));
  ASSERT_TRUE(quorbel_test::ReadAnswer(phone, answer));
  EXPECT_EQ(200, answer.status) << answer.body;

  // Dropping every connection must bring the held bytes back to zero.
  hosts.clear();
  phone.Close();
  EXPECT_TRUE(WaitUntil([&] { return server.BodyBudget().GetHeld() == 0; }));
}

TEST_F(RendererControl, without_a_delegate_the_renderer_answers_alone) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  // No callbacks and no sink list: the renderer answers by itself.
  Serve(nullptr, nullptr);
  const std::string builtin = FRW_BUILTIN_SINK_PROTOCOL_INFO;
  // Control, volume and mute actions get 501 with no delegate to carry them out, and so does
  // GetVolumeDBRange. ConnectionManager answers from built-in state, which differs from the
  // delegated case: PeerConnectionManager is "/", Status is "Unknown", and connection 1 gives 706.
  // GetProtocolInfo reports the built-in sink list, and a URI of any scheme is stored as sent.
  const ActionCase cases[] = {
      {__LINE__, "AVT", "Play", kInstance + "<Speed>1</Speed>", 501, "", {}},
      {__LINE__, "AVT", "Pause", kInstance, 501, "", {}},
      {__LINE__, "AVT", "Stop", kInstance, 501, "", {}},
      {__LINE__, "AVT", "Next", kInstance, 501, "", {}},
      {__LINE__, "AVT", "Previous", kInstance, 501, "", {}},
      {__LINE__, "AVT", "Seek", kInstance + "<Unit>REL_TIME</Unit><Target>1</Target>", 501, "", {}},
      {__LINE__,
       "AVT",
       "SetPlayMode",
       kInstance + "<NewPlayMode>NORMAL</NewPlayMode>",
       501,
       "",
       {}},
      {__LINE__,
       "AVT",
       "SetNextAVTransportURI",
       kInstance + "<NextURI>x</NextURI><NextURIMetaData/>",
       701,
       "",
       {{"errorDescription", "Next URI not supported"}}},
      {__LINE__, "RC", "SetVolume", kMaster + "<DesiredVolume>5</DesiredVolume>", 501, "", {}},
      {__LINE__, "RC", "SetMute", kMaster + "<DesiredMute>1</DesiredMute>", 501, "", {}},
      {__LINE__, "RC", "GetVolumeDBRange", kMaster, 501, "", {}},
      {__LINE__,
       "CM",
       "GetCurrentConnectionInfo",
       "<ConnectionID>0</ConnectionID>",
       0,
       "",
       {{"RcsID", "0"},
        {"AVTransportID", "0"},
        {"ProtocolInfo", ""},
        {"PeerConnectionManager", "/"},
        {"PeerConnectionID", "-1"},
        {"Direction", "Input"},
        {"Status", "Unknown"}}},
      {__LINE__,
       "CM",
       "GetCurrentConnectionInfo",
       "<ConnectionID>1</ConnectionID>",
       706,
       "",
       {{"errorDescription", "No Such Connection."}}},
      {__LINE__, "CM", "GetProtocolInfo", "", 0, "", {{"Source", ""}, {"Sink", builtin}}},
      // Stored as sent: nothing plays it.
      {__LINE__,
       "AVT",
       "SetAVTransportURI",
       kInstance + "<CurrentURI>file:///x</CurrentURI><CurrentURIMetaData>m</CurrentURIMetaData>",
       0,
       "",
       {}},
      {__LINE__,
       "AVT",
       "GetMediaInfo",
       kInstance,
       0,
       "",
       {{"CurrentURI", "file:///x"}, {"CurrentURIMetaData", "m"}}},
  };
  for (const ActionCase& c : cases) Check(c);
}

// What the application pushes is what the queries answer.
TEST_F(RendererControl, pushed_state_is_answered_by_the_queries) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  Serve(&m_calls.Callbacks(), FRW_RECEIVER_SINK_PROTOCOL_INFO);
  // The facade's own handle, through which the dlna_set_ calls push state as the application
  // would.
  dlna_renderer* handle = m_served->Handle();
  ASSERT_EQ(0, dlna_set_uri(handle, "http://10.77.0.2:8000/a.mp4", "<DIDL-Lite/>"));
  ASSERT_EQ(0, dlna_set_transport_state(handle, "PLAYING"));
  ASSERT_EQ(0, dlna_set_position(handle, 0, "0:00:07", "0:03:20"));
  ASSERT_EQ(0, dlna_set_volume(handle, 33));
  // A mute of 2 is accepted, and GetMute answers it as 1.
  ASSERT_EQ(0, dlna_set_mute(handle, 2));
  ASSERT_EQ(0, dlna_set_play_mode(handle, "REPEAT_ALL"));
  // Metadata pushed raw comes back escaped in the answer. One position fills both RelTime and
  // AbsTime, one duration fills both MediaDuration and TrackDuration, and a set URI makes one
  // track.
  const ActionCase cases[] = {
      {__LINE__,
       "AVT",
       "GetMediaInfo",
       kInstance,
       0,
       "",
       {{"NrTracks", "1"},
        {"MediaDuration", "0:03:20"},
        {"CurrentURI", "http://10.77.0.2:8000/a.mp4"},
        {"CurrentURIMetaData", "&lt;DIDL-Lite/&gt;"}}},
      {__LINE__,
       "AVT",
       "GetPositionInfo",
       kInstance,
       0,
       "",
       {{"Track", "1"},
        {"TrackDuration", "0:03:20"},
        {"TrackMetaData", "&lt;DIDL-Lite/&gt;"},
        {"TrackURI", "http://10.77.0.2:8000/a.mp4"},
        {"RelTime", "0:00:07"},
        {"AbsTime", "0:00:07"}}},
      {__LINE__,
       "AVT",
       "GetTransportInfo",
       kInstance,
       0,
       "",
       {{"CurrentTransportState", "PLAYING"}, {"CurrentTransportStatus", "OK"}}},
      {__LINE__, "AVT", "GetTransportSettings", kInstance, 0, "", {{"PlayMode", "REPEAT_ALL"}}},
      {__LINE__, "RC", "GetVolume", kMaster, 0, "", {{"CurrentVolume", "33"}}},
      {__LINE__, "RC", "GetMute", kMaster, 0, "", {{"CurrentMute", "1"}}},
  };
  for (const ActionCase& c : cases) Check(c);

  // A failed load; a refused state leaves the last good one; an empty cast
  // has no track.
  ASSERT_EQ(0, dlna_set_transport_status(handle, "ERROR_OCCURRED"));
  // Every call here returns 0, EXPLODED included; only the queries below show what each call did.
  ASSERT_EQ(0, dlna_set_transport_state(handle, "EXPLODED"));
  // An empty URI with null metadata clears the track and the URI but keeps the earlier metadata,
  // as the next check expects.
  ASSERT_EQ(0, dlna_set_uri(handle, "", nullptr));
  Check({__LINE__,
         "AVT",
         "GetTransportInfo",
         kInstance,
         0,
         "",
         {{"CurrentTransportState", "PLAYING"}, {"CurrentTransportStatus", "OK"}}});
  Check({__LINE__,
         "AVT",
         "GetMediaInfo",
         kInstance,
         0,
         "",
         {{"NrTracks", "0"}, {"CurrentURI", ""}, {"CurrentURIMetaData", "&lt;DIDL-Lite/&gt;"}}});
  // With nothing set after it, this error status is what GetTransportInfo must now report.
  ASSERT_EQ(0, dlna_set_transport_status(handle, "ERROR_OCCURRED"));
  Check({__LINE__,
         "AVT",
         "GetTransportInfo",
         kInstance,
         0,
         "",
         {{"CurrentTransportStatus", "ERROR_OCCURRED"}}});
}

}  // namespace
