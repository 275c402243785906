// Control requests captured from real control points, read into actions the
// way the device host reads them, and written back as requests.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "runtime/streams/TMV_StringOutputStream.h"
#include "upnp/core/FRW_Action.h"
#include "upnp/tests/support/SoapModel.h"

namespace {

using quorbel_test::ServiceModel;
using Arguments = std::vector<std::pair<std::string, std::string>>;

// Reads a captured request whole, in binary mode so its CRLF line endings stay as captured; a file
// that cannot be opened yields an empty string rather than an error.
std::string ReadWireFile(const std::string& name) {
  std::ifstream file(std::string(QUORBEL_TESTDATA_DIR) + "/wire/soap/" + name, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// Flattens an action into name and value pairs in the action's own argument order, so EXPECT_EQ on
// two results checks order, names and values together.
Arguments ArgumentsOf(const FRW_Action& action) {
  Arguments arguments;
  for (const FRW_Argument* argument : action.GetArguments()) {
    arguments.emplace_back(argument->GetDesc()->GetName().GetChars(),
                           argument->GetValue().GetChars());
  }
  return arguments;
}

// Indexes the models array in the first test, so the enumerators must stay in the order the models
// are built there.
enum Service { AVT, RCS, CMS };

TEST(SoapWireRequests, captured_requests_read_into_actions) {
  // One model per service, built once and used for every case; each case picks its model by its
  // Service value.
  const std::unique_ptr<ServiceModel> models[] = {
      std::unique_ptr<ServiceModel>(quorbel_test::NewAvTransport()),
      std::unique_ptr<ServiceModel>(quorbel_test::NewRenderingControl()),
      std::unique_ptr<ServiceModel>(quorbel_test::NewConnectionManager()),
  };
  const std::string uri3 = "http://10.77.0.2:8000/test.mp3";
  const std::string uri4 = "http://10.77.0.2:8000/test.mp4";
  const Arguments instance = {{"InstanceID", "0"}};
  const Arguments master = {{"InstanceID", "0"}, {"Channel", "Master"}};
  struct Case {
    const char* file;
    Service service;
    TMV_Result result;
    Arguments arguments;  // a value "<DIDL" stands for any DIDL-Lite document
  };
  // Each case names a capture, the service whose model reads it, the result the reader must
  // return, and the arguments expected in the action's order; an empty list means the action takes
  // none.
  const Case cases[] = {
      {"gupnp-GetCurrentConnectionIDs-request.http", CMS, TMV_SUCCESS, {}},
      {"gupnp-GetMute-request.http", RCS, TMV_SUCCESS, master},
      {"gupnp-GetPositionInfo-request.http", AVT, TMV_SUCCESS, instance},
      {"gupnp-GetProtocolInfo-request.http", CMS, TMV_SUCCESS, {}},
      {"gupnp-GetTransportInfo-request.http", AVT, TMV_SUCCESS, instance},
      {"gupnp-GetVolume-request.http", RCS, TMV_SUCCESS, master},
      {"gupnp-Play-request.http", AVT, TMV_SUCCESS, {{"InstanceID", "0"}, {"Speed", "1"}}},
      // The unit is refused by its variable's list: the host answers 701.
      {"gupnp-Seek-request-bad-unit.http", AVT, TMV_ERROR_INVALID_PARAMETERS, instance},
      {"gupnp-SetAVTransportURI-request-empty-metadata.http",
       AVT,
       TMV_SUCCESS,
       {{"InstanceID", "0"}, {"CurrentURI", uri4}, {"CurrentURIMetaData", ""}}},
      {"gupnp-SetAVTransportURI-request.http",
       AVT,
       TMV_SUCCESS,
       {{"InstanceID", "0"}, {"CurrentURI", uri4}, {"CurrentURIMetaData", "<DIDL"}}},
      {"gupnp-SetMute-request-0.http",
       RCS,
       TMV_SUCCESS,
       {{"InstanceID", "0"}, {"Channel", "Master"}, {"DesiredMute", "0"}}},
      {"gupnp-SetMute-request-1.http",
       RCS,
       TMV_SUCCESS,
       {{"InstanceID", "0"}, {"Channel", "Master"}, {"DesiredMute", "1"}}},
      {"gupnp-Stop-request.http", AVT, TMV_SUCCESS, instance},
      {"node-GetMediaInfo-request.http", AVT, TMV_SUCCESS, instance},
      {"node-GetPositionInfo-request.http", AVT, TMV_SUCCESS, instance},
      {"node-GetProtocolInfo-request.http", CMS, TMV_SUCCESS, {}},
      {"node-GetTransportInfo-request.http", AVT, TMV_SUCCESS, instance},
      {"node-GetVolume-request.http", RCS, TMV_SUCCESS, master},
      {"node-Pause-request.http", AVT, TMV_SUCCESS, instance},
      {"node-PrepareForConnection-request.http",
       CMS,
       TMV_SUCCESS,
       {{"RemoteProtocolInfo", "http-get:*:audio/mpeg:*"},
        {"PeerConnectionManager", ""},
        {"PeerConnectionID", "-1"},
        {"Direction", "Input"}}},
      {"node-Seek-request.http",
       AVT,
       TMV_SUCCESS,
       {{"InstanceID", "0"}, {"Unit", "REL_TIME"}, {"Target", "00:00:05"}}},
      {"node-SetAVTransportURI-request.http",
       AVT,
       TMV_SUCCESS,
       {{"InstanceID", "0"}, {"CurrentURI", uri3}, {"CurrentURIMetaData", "<DIDL"}}},
      {"node-SetMute-request-0.http",
       RCS,
       TMV_SUCCESS,
       {{"InstanceID", "0"}, {"Channel", "Master"}, {"DesiredMute", "0"}}},
      {"node-SetMute-request-1.http",
       RCS,
       TMV_SUCCESS,
       {{"InstanceID", "0"}, {"Channel", "Master"}, {"DesiredMute", "1"}}},
      {"node-Stop-request.http", AVT, TMV_SUCCESS, instance},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string body = quorbel_test::HttpBody(ReadWireFile(c.file));
    // An empty body also catches a capture file that is missing.
    ASSERT_FALSE(body.empty());
    std::unique_ptr<FRW_Action> action;
    // Even a refused request must hand back an action, so its arguments can still be compared
    // below before the round trip is skipped.
    ASSERT_EQ(c.result,
              quorbel_test::ReadSoapRequest(TMV_String(body.c_str()), *models[c.service], action));
    ASSERT_NE(nullptr, action);
    Arguments arguments = ArgumentsOf(*action);
    for (auto& argument : arguments) {
      // Metadata arrives entity-escaped once and is read back as a document.
      const std::string& value = argument.second;
      // Any value that starts with "<DIDL-Lite " and ends with "</DIDL-Lite>" becomes the marker
      // "<DIDL", so the cases need not spell out each captured document; an empty metadata value
      // stays empty.
      if (value.compare(0, 11, "<DIDL-Lite ") == 0 &&
          value.compare(value.size() - 12, 12, "</DIDL-Lite>") == 0) {
        argument.second = "<DIDL";
      }
    }
    EXPECT_EQ(c.arguments, arguments);
    // Only requests the reader accepted are checked further and written back.
    if (c.result != TMV_SUCCESS) continue;
    EXPECT_EQ(TMV_SUCCESS, action->VerifyArguments(true));

    // Written back as a request, the action reads back the same.
    TMV_String request;
    // The request is formatted into the string through this stream, then read again with the same
    // service model.
    TMV_StringOutputStream out(request);
    ASSERT_EQ(TMV_SUCCESS, action->FormatSoapRequest(out));
    std::unique_ptr<FRW_Action> again;
    ASSERT_EQ(TMV_SUCCESS, quorbel_test::ReadSoapRequest(request, *models[c.service], again));
    // Compares the values as read, not the marker-substituted ones, so metadata documents must
    // come through formatting and reading unchanged.
    EXPECT_EQ(ArgumentsOf(*action), ArgumentsOf(*again));
  }
}

// A Play request read against the rendering model fails and leaves no action; a bare Body with no
// envelope fails the same way; an unclosed envelope fails earlier, while parsing the XML, with its
// own error.
TEST(SoapWireRequests, a_request_for_another_service_or_not_an_envelope_is_no_action) {
  const std::unique_ptr<ServiceModel> rendering(quorbel_test::NewRenderingControl());
  const std::string play = quorbel_test::HttpBody(ReadWireFile("gupnp-Play-request.http"));
  std::unique_ptr<FRW_Action> action;
  EXPECT_EQ(TMV_FAILURE,
            quorbel_test::ReadSoapRequest(TMV_String(play.c_str()), *rendering, action));
  EXPECT_EQ(nullptr, action);
  EXPECT_EQ(TMV_FAILURE, quorbel_test::ReadSoapRequest(TMV_String("<Body/>"), *rendering, action));
  EXPECT_EQ(TMV_ERROR_XML_NO_ROOT,
            quorbel_test::ReadSoapRequest(TMV_String("<s:Envelope>"), *rendering, action));
}

}  // namespace
