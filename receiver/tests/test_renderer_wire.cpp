// The control requests real control points sent (testdata/wire/soap,
// GUPnP and the node client), replayed byte for byte against the renderer,
// only retargeted to its control URLs.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "receiver/tests/support/RendererTesting.h"
#include "runtime/tests/support/TestNetwork.h"
#include "upnp/tests/support/WireFiles.h"

namespace {

using quorbel_test::Answer;
using quorbel_test::CallRecord;
using quorbel_test::ElementText;

// The capture with its request target replaced by the renderer's control
// URL of the service its SOAPAction names.
std::string Retarget(const std::string& message, const FRW_DeviceHost& device) {
  // The service is chosen by searching the whole capture, headers and body, for a service-type
  // fragment. ConnectionManager is tested first, then RenderingControl, and anything else,
  // including Play, Seek and the URI setters, goes to AVTransport.
  const char* type = message.find(":service:ConnectionManager:1#") != std::string::npos
                         ? FRW_CONNECTION_MANAGER_TYPE
                     : message.find(":service:RenderingControl:1#") != std::string::npos
                         ? FRW_RENDERING_CONTROL_TYPE
                         : FRW_AV_TRANSPORT_TYPE;
  // The request target lies between the first two spaces of the request line. In "POST /ctl
  // HTTP/1.1", start is 5 and end is 9, so "/ctl" is replaced and the method and protocol stay
  // byte for byte.
  const size_t start = message.find(' ') + 1;
  const size_t end = message.find(' ', start);
  return message.substr(0, start) + quorbel_test::ServiceUrl(device, type, 'c') +
         message.substr(end);
}

TEST(RendererWireRequests, captured_requests_get_their_answers_and_callbacks) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  CallRecord calls;
  quorbel_test::ServedRenderer served(&calls.Callbacks(), FRW_RECEIVER_SINK_PROTOCOL_INFO);
  ASSERT_TRUE(served.IsServing());
  const struct {
    const char* file;
    // An errorCode of 0 expects HTTP 200; any other value expects a 500 SOAP fault whose errorCode
    // element holds that number.
    int errorCode;  // 0: 200
    std::string calls;
  } cases[] = {
      {"gupnp-GetCurrentConnectionIDs-request.http", 0, ""},
      {"gupnp-GetMute-request.http", 0, ""},
      {"gupnp-GetPositionInfo-request.http", 0, ""},
      {"gupnp-GetProtocolInfo-request.http", 0, ""},
      {"gupnp-GetTransportInfo-request.http", 0, ""},
      {"gupnp-GetVolume-request.http", 0, ""},
      {"gupnp-Play-request.http", 0, "play"},
      {"gupnp-Seek-request-bad-unit.http", 701, ""},
      {"gupnp-SetAVTransportURI-request-empty-metadata.http", 0,
       "uri http://10.77.0.2:8000/test.mp4 "},
      {"gupnp-SetAVTransportURI-request.http", 0,
       "uri http://10.77.0.2:8000/test.mp4 <DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/"
       "DIDL-Lite/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
       "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\"><item id=\"1\" parentID=\"0\" "
       "restricted=\"1\"><dc:title>Wire &amp; capture MP4</dc:title><upnp:class>object.item."
       "videoItem</upnp:class><res protocolInfo=\"http-get:*:video/mp4:*\" "
       "duration=\"0:00:20.000\">http://10.77.0.2:8000/test.mp4</res></item></DIDL-Lite>"},
      {"gupnp-SetMute-request-0.http", 0, "mute 0"},
      {"gupnp-SetMute-request-1.http", 0, "mute 1"},
      {"gupnp-Stop-request.http", 0, "stop"},
      {"node-GetMediaInfo-request.http", 0, ""},
      {"node-GetPositionInfo-request.http", 0, ""},
      {"node-GetProtocolInfo-request.http", 0, ""},
      {"node-GetTransportInfo-request.http", 0, ""},
      {"node-GetVolume-request.http", 0, ""},
      {"node-Pause-request.http", 0, "pause"},
      // The ConnectionManager here has no PrepareForConnection.
      {"node-PrepareForConnection-request.http", 401, ""},
      {"node-Seek-request.http", 0, "seek REL_TIME 00:00:05"},
      {"node-SetMute-request-0.http", 0, "mute 0"},
      {"node-SetMute-request-1.http", 0, "mute 1"},
      {"node-Stop-request.http", 0, "stop"},
  };
  // One renderer serves every case in order, so state left by earlier captures, such as a set URI,
  // carries into later ones.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string capture = quorbel_test::ReadWireFile("soap", c.file);
    ASSERT_FALSE(capture.empty());
    Answer answer;
    ASSERT_TRUE(served.Server().Exchange(Retarget(capture, served.Renderer()), answer));
    if (c.errorCode == 0) {
      EXPECT_EQ(200, answer.status) << answer.body;
    } else {
      EXPECT_EQ(500, answer.status);
      EXPECT_EQ(std::to_string(c.errorCode), ElementText(answer.body, "errorCode"));
    }
    // Queries are expected to trigger no callback, so their expected string is empty.
    EXPECT_EQ(c.calls, calls.Take());
  }

  // The node client's metadata was escaped twice on the wire: once is
  // taken off, the rest reaches the player as the client wrote it.
  Answer answer;
  // This capture is kept out of the table because its recorded call is checked only by its start
  // and one escaped fragment, not by full equality.
  ASSERT_TRUE(served.Server().Exchange(
      Retarget(quorbel_test::ReadWireFile("soap", "node-SetAVTransportURI-request.http"),
               served.Renderer()),
      answer));
  EXPECT_EQ(200, answer.status);
  const std::string call = calls.Take();
  // A position of 0 means the record begins with the URI followed by the start of the DIDL-Lite
  // metadata.
  EXPECT_EQ(0u, call.find("uri http://10.77.0.2:8000/test.mp3 <DIDL-Lite xmlns=")) << call;
  EXPECT_NE(std::string::npos, call.find("Node &lt;cast&gt; &amp; \"quotes\"")) << call;
}

}  // namespace
