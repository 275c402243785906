/*
 * Tests FRW_Action against an AVTransport model from SoapModel: how arguments are set, refused,
 * read back as numbers or flags, verified and filled from state variables, and the exact SOAP text
 * its response, fault and request writers produce. Each test builds actions from the fixture's
 * fresh model through New, and compares argument lists through ArgumentsOf, which shows names as
 * the description spells them. The response tests compare whole documents assembled from the three
 * text constants below.
 */
#include "upnp/core/FRW_Action.h"

// The header under test comes first, so it is seen to compile on its own.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "runtime/tests/support/TestStreams.h"
#include "upnp/core/FRW_XmlUtil.h"
#include "upnp/tests/support/SoapModel.h"

namespace {

using quorbel_test::ServiceModel;
using quorbel_test::TestOutputStream;
using Arguments = std::vector<std::pair<std::string, std::string>>;

// Every expected document starts with this declaration, then kEnvelopeStart, the body element, and
// kEnvelopeEnd; the byte count checked for Play is 40 here plus 132, 70 and 22.
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
const char kEnvelopeStart[] =
    "<s:Envelope s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
    "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>";
const char kEnvelopeEnd[] = "</s:Body></s:Envelope>";

// The arguments of an action as name and value, in the action's order.
Arguments ArgumentsOf(const FRW_Action& action) {
  Arguments arguments;
  for (const FRW_Argument* argument : action.GetArguments()) {
    arguments.emplace_back(argument->GetDesc()->GetName().GetChars(),
                           argument->GetValue().GetChars());
  }
  return arguments;
}

class ActionTest : public ::testing::Test {
 protected:
  // The null check does not stop the test, so the action is built even when the name is missing
  // from the model.
  std::unique_ptr<FRW_Action> New(const char* name) {
    FRW_ActionDesc* desc = m_avTransport->Action(name);
    EXPECT_NE(nullptr, desc);
    return std::unique_ptr<FRW_Action>(new FRW_Action(desc));
  }
  // The whole text the action's response writes, in one write.
  static std::string Response(const FRW_Action& action) {
    TestOutputStream out;
    EXPECT_EQ(TMV_SUCCESS, action.FormatSoapResponse(out));
    EXPECT_EQ(1, out.writes);
    return out.written;
  }

  // gtest makes a new fixture for each test, so state variable values set in one test never reach
  // another.
  std::unique_ptr<ServiceModel> m_avTransport{quorbel_test::NewAvTransport()};
};

// Names match without regard to case and are stored under the description's spelling. The order is
// Seek's own, InstanceID, Unit, Target, even though Target was set first.
TEST_F(ActionTest, arguments_stand_in_description_order_whatever_the_order_set) {
  std::unique_ptr<FRW_Action> seek = New("Seek");
  ASSERT_EQ(TMV_SUCCESS, seek->SetArgumentValue("Target", "00:00:05"));
  ASSERT_EQ(TMV_SUCCESS, seek->SetArgumentValue("instanceid", "0"));
  ASSERT_EQ(TMV_SUCCESS, seek->SetArgumentValue("UNIT", "REL_TIME"));
  EXPECT_EQ((Arguments{{"InstanceID", "0"}, {"Unit", "REL_TIME"}, {"Target", "00:00:05"}}),
            ArgumentsOf(*seek));
  // Setting again replaces in place.
  ASSERT_EQ(TMV_SUCCESS, seek->SetArgumentValue("Unit", "ABS_TIME"));
  EXPECT_EQ((Arguments{{"InstanceID", "0"}, {"Unit", "ABS_TIME"}, {"Target", "00:00:05"}}),
            ArgumentsOf(*seek));
  // Speed belongs to Play, not Seek, so it is refused by name and the count stays at 3.
  EXPECT_EQ(TMV_ERROR_NO_SUCH_NAME, seek->SetArgumentValue("Speed", "1"));
  EXPECT_EQ(3u, seek->GetArguments().GetItemCount());
}

TEST_F(ActionTest, a_refused_value_removes_its_argument) {
  std::unique_ptr<FRW_Action> seek = New("Seek");
  ASSERT_EQ(TMV_SUCCESS, seek->SetArgumentValue("InstanceID", "0"));
  ASSERT_EQ(TMV_SUCCESS, seek->SetArgumentValue("Unit", "REL_TIME"));
  ASSERT_EQ(TMV_SUCCESS, seek->SetArgumentValue("Target", "12"));
  ASSERT_EQ(TMV_SUCCESS, seek->VerifyArguments(true));

  // FRAME_NUMBER is not one of Unit's allowed values: the old REL_TIME argument is dropped as
  // well, not kept.
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, seek->SetArgumentValue("Unit", "FRAME_NUMBER"));
  EXPECT_EQ(nullptr, seek->GetArgument("Unit"));
  EXPECT_EQ(TMV_FAILURE, seek->VerifyArguments(true));
  TMV_String value("untouched");
  // A failed read leaves the caller's string as it was.
  EXPECT_EQ(TMV_FAILURE, seek->GetArgumentValue("Unit", value));
  EXPECT_STREQ("untouched", value.GetChars());

  // A refused new argument is not added either; an allowed one takes its place.
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, seek->SetArgumentValue("Unit", "rel_time"));
  // The allowed values are matched with case, so "rel_time" is refused, and the count stays at 2,
  // InstanceID and Target.
  EXPECT_EQ(2u, seek->GetArguments().GetItemCount());
  // The new Unit goes back between InstanceID and Target, not at the end.
  ASSERT_EQ(TMV_SUCCESS, seek->SetArgumentValue("Unit", "TRACK_NR"));
  EXPECT_EQ((Arguments{{"InstanceID", "0"}, {"Unit", "TRACK_NR"}, {"Target", "12"}}),
            ArgumentsOf(*seek));
}

// Each row gives a text and what the int and bool reads of it must return; the line number tags
// failures through SCOPED_TRACE.
TEST_F(ActionTest, typed_reads_of_argument_values) {
  std::unique_ptr<FRW_Action> seek = New("Seek");
  struct Case {
    int line;
    const char* text;
    TMV_Result intResult;
    int32_t intValue;
    TMV_Result boolResult;
    bool boolValue;
  };
  // Int reads skip leading blanks and stop at the first non-digit (" \t42x" gives 42), while bool
  // reads need the exact text: " 1" and "2" fail, but yes, true, no and false pass in any case.
  // 2147483648 is one past the largest int32, hence the overflow.
  const Case cases[] = {
      {__LINE__, "0", TMV_SUCCESS, 0, TMV_SUCCESS, false},
      {__LINE__, "1", TMV_SUCCESS, 1, TMV_SUCCESS, true},
      {__LINE__, " \t42x", TMV_SUCCESS, 42, TMV_FAILURE, false},
      {__LINE__, " 1", TMV_SUCCESS, 1, TMV_FAILURE, false},
      {__LINE__, "2", TMV_SUCCESS, 2, TMV_FAILURE, false},
      {__LINE__, "-7", TMV_SUCCESS, -7, TMV_FAILURE, false},
      {__LINE__, "yes", TMV_ERROR_INVALID_PARAMETERS, 0, TMV_SUCCESS, true},
      {__LINE__, "Yes", TMV_ERROR_INVALID_PARAMETERS, 0, TMV_SUCCESS, true},
      {__LINE__, "TRUE", TMV_ERROR_INVALID_PARAMETERS, 0, TMV_SUCCESS, true},
      {__LINE__, "nO", TMV_ERROR_INVALID_PARAMETERS, 0, TMV_SUCCESS, false},
      {__LINE__, "false", TMV_ERROR_INVALID_PARAMETERS, 0, TMV_SUCCESS, false},
      {__LINE__, "", TMV_ERROR_INVALID_PARAMETERS, 0, TMV_FAILURE, false},
      {__LINE__, "2147483648", TMV_ERROR_OVERFLOW, 0, TMV_FAILURE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_EQ(TMV_SUCCESS, seek->SetArgumentValue("Target", c.text));
    int32_t number = 99;
    EXPECT_EQ(c.intResult, seek->GetArgumentValueInt("Target", number));
    if (c.intResult == TMV_SUCCESS) {
      EXPECT_EQ(c.intValue, number);
    }
    // The flag starts as the opposite of the expected value, so a success must change it and a
    // failure must leave it; the lower-case "target" also checks that lookup ignores case.
    bool flag = !c.boolValue;
    EXPECT_EQ(c.boolResult, seek->GetArgumentValueBool("target", flag));
    EXPECT_EQ(c.boolResult == TMV_SUCCESS ? c.boolValue : !c.boolValue, flag);
  }
  // 4294967295 is the largest uint32, so it fits the unsigned read though it overflows the int
  // read.
  ASSERT_EQ(TMV_SUCCESS, seek->SetArgumentValue("Target", "4294967295"));
  uint32_t unsignedValue = 0;
  EXPECT_EQ(TMV_SUCCESS, seek->GetArgumentValueUnsigned("Target", unsignedValue));
  EXPECT_EQ(4294967295u, unsignedValue);

  // Absent: TMV_FAILURE with the value untouched.
  int32_t number = 99;
  bool flag = true;
  // Unit was never set on this action, so all three typed reads fail.
  EXPECT_EQ(TMV_FAILURE, seek->GetArgumentValueInt("Unit", number));
  EXPECT_EQ(TMV_FAILURE, seek->GetArgumentValueUnsigned("Unit", unsignedValue));
  EXPECT_EQ(TMV_FAILURE, seek->GetArgumentValueBool("Unit", flag));
  EXPECT_EQ(99, number);
  EXPECT_TRUE(flag);
}

TEST_F(ActionTest, verifying_checks_values_and_clears_the_error) {
  std::unique_ptr<FRW_Action> play = New("Play");
  // The error is recorded first to show which verification clears it.
  ASSERT_EQ(TMV_SUCCESS, play->SetError(718, "Not valid InstanceID"));
  ASSERT_EQ(TMV_SUCCESS, play->SetArgumentValue("InstanceID", "0"));
  // The name matches without case but the value must be equal: "1" fails against the stored "0",
  // and the unset Speed fails.
  EXPECT_EQ(TMV_SUCCESS, play->VerifyArgumentValue("instanceID", "0"));
  EXPECT_EQ(TMV_FAILURE, play->VerifyArgumentValue("InstanceID", "1"));
  EXPECT_EQ(TMV_FAILURE, play->VerifyArgumentValue("Speed", "1"));

  // A missing in-argument fails and leaves the error.
  EXPECT_EQ(TMV_FAILURE, play->VerifyArguments(true));
  EXPECT_EQ(718, play->GetErrorCode());
  // Play has no out-arguments: nothing is missing, and the error goes.
  EXPECT_EQ(TMV_SUCCESS, play->VerifyArguments(false));
  int32_t code = -1;
  EXPECT_STREQ("", play->GetError(&code).GetChars());
  EXPECT_EQ(0, code);
}

// Each out-argument of GetPositionInfo takes the value of its related state variable, Track from
// CurrentTrack and so on; the 2147483647 counters are the largest int32 values.
TEST_F(ActionTest, out_arguments_come_from_their_state_variables) {
  const std::vector<std::pair<const char*, const char*>> values = {
      {"CurrentTrack", "1"},
      {"CurrentTrackDuration", "0:04:14"},
      {"CurrentTrackMetaData", ""},
      {"CurrentTrackURI", "http://10.77.0.2:8000/a.mp3"},
      {"RelativeTimePosition", "0:00:05"},
      {"AbsoluteTimePosition", "0:00:05"},
      {"RelativeCounterPosition", "2147483647"},
      {"AbsoluteCounterPosition", "2147483647"},
  };
  for (const auto& value : values) {
    ASSERT_EQ(TMV_SUCCESS, m_avTransport->Variable(value.first)->SetValue(value.second));
  }
  std::unique_ptr<FRW_Action> position = New("GetPositionInfo");
  ASSERT_EQ(TMV_SUCCESS, position->SetArgumentValue("InstanceID", "0"));
  ASSERT_EQ(TMV_SUCCESS, position->SetArgumentsOutFromStateVariables());
  // InstanceID was set by hand and stays first; the out-arguments follow in description order. The
  // empty metadata is taken as a value.
  EXPECT_EQ((Arguments{{"InstanceID", "0"},
                       {"Track", "1"},
                       {"TrackDuration", "0:04:14"},
                       {"TrackMetaData", ""},
                       {"TrackURI", "http://10.77.0.2:8000/a.mp3"},
                       {"RelTime", "0:00:05"},
                       {"AbsTime", "0:00:05"},
                       {"RelCount", "2147483647"},
                       {"AbsCount", "2147483647"}}),
            ArgumentsOf(*position));
  // No argument has that name; InstanceID exists but is an in-argument, which is refused with a
  // different result.
  EXPECT_EQ(TMV_ERROR_NO_SUCH_ITEM, position->SetArgumentOutFromStateVariable("Nothing"));
  EXPECT_EQ(TMV_FAILURE, position->SetArgumentOutFromStateVariable("InstanceID"));

  // No out-arguments: nothing to do.
  std::unique_ptr<FRW_Action> stop = New("Stop");
  EXPECT_EQ(TMV_SUCCESS, stop->SetArgumentsOutFromStateVariables());
  EXPECT_EQ(0u, stop->GetArguments().GetItemCount());

  // A current value the variable itself refuses (the empty start value of a
  // listed variable) stops at that argument.
  ASSERT_EQ(TMV_SUCCESS, m_avTransport->Variable("TransportPlaySpeed")->SetValue("1"));
  std::unique_ptr<FRW_Action> info = New("GetTransportInfo");
  // CurrentTransportState comes first and its variable still holds its start value, so the fill
  // stops there and leaves no argument behind, not even the later CurrentSpeed.
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, info->SetArgumentsOutFromStateVariables());
  EXPECT_EQ(0u, info->GetArguments().GetItemCount());
  ASSERT_EQ(TMV_SUCCESS, info->SetArgumentOutFromStateVariable("CurrentSpeed"));
  EXPECT_EQ((Arguments{{"CurrentSpeed", "1"}}), ArgumentsOf(*info));
}

// Play has only in-arguments, so its response element closes itself although both arguments are
// set.
TEST_F(ActionTest, response_without_out_arguments_is_an_empty_element) {
  std::unique_ptr<FRW_Action> play = New("Play");
  ASSERT_EQ(TMV_SUCCESS, play->SetArgumentValue("InstanceID", "0"));
  ASSERT_EQ(TMV_SUCCESS, play->SetArgumentValue("Speed", "1"));
  const std::string response = Response(*play);
  EXPECT_EQ(std::string(kDeclaration) + kEnvelopeStart +
                "<u:PlayResponse xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\"/>" +
                kEnvelopeEnd,
            response);
  // 40 declaration bytes, 132 envelope start, 70 for the element and 22 envelope end make 264.
  EXPECT_EQ(264u, response.size());
}

// Out-arguments set in scrambled order and case come out in description order. InstanceID, an
// in-argument, is left out, and so are the out-arguments never set.
TEST_F(ActionTest, response_lists_the_out_arguments_set_in_description_order) {
  std::unique_ptr<FRW_Action> position = New("GetPositionInfo");
  ASSERT_EQ(TMV_SUCCESS, position->SetArgumentValue("RelTime", "0:00:05"));
  ASSERT_EQ(TMV_SUCCESS, position->SetArgumentValue("trackmetadata", ""));
  ASSERT_EQ(TMV_SUCCESS, position->SetArgumentValue("InstanceID", "0"));
  ASSERT_EQ(TMV_SUCCESS, position->SetArgumentValue("TrackURI", "http://h/a?b=1&c=<2>"));
  ASSERT_EQ(TMV_SUCCESS, position->SetArgumentValue("Track", "1"));
  // The empty metadata is written as an open and close pair, and &, < and > in the URI become
  // entities.
  EXPECT_EQ(std::string(kDeclaration) + kEnvelopeStart +
                "<u:GetPositionInfoResponse "
                "xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\"><Track>1</Track>"
                "<TrackMetaData></TrackMetaData><TrackURI>http://h/a?b=1&amp;c=&lt;2&gt;</TrackURI>"
                "<RelTime>0:00:05</RelTime></u:GetPositionInfoResponse>" +
                kEnvelopeEnd,
            Response(*position));
}

TEST_F(ActionTest, a_recorded_error_makes_the_response_a_fault) {
  const std::string fault =
      std::string(kDeclaration) + kEnvelopeStart +
      "<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
      "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>718</errorCode>"
      "<errorDescription>Not valid InstanceID</errorDescription></UPnPError></detail>"
      "</s:Fault>" +
      kEnvelopeEnd;
  TestOutputStream out;
  // The static writer needs no action, and its output is the same fault the action writes below.
  ASSERT_EQ(TMV_SUCCESS, FRW_Action::FormatSoapError(718, "Not valid InstanceID", out));
  EXPECT_EQ(fault, out.written);
  EXPECT_EQ(1, out.writes);

  std::unique_ptr<FRW_Action> play = New("Play");
  ASSERT_EQ(TMV_SUCCESS, play->SetArgumentValue("InstanceID", "7"));
  // Once an error is recorded the response is the fault alone; the InstanceID argument does not
  // appear in it.
  ASSERT_EQ(TMV_SUCCESS, play->SetError(718, "Not valid InstanceID"));
  EXPECT_EQ(fault, Response(*play));
}

// Arguments set in reverse come out as InstanceID, CurrentURI, CurrentURIMetaData. Only the head
// of the request is compared; the metadata, with its markup and entities, is checked by reading
// the request back.
TEST_F(ActionTest, request_lists_the_in_arguments_and_reads_back) {
  std::unique_ptr<FRW_Action> set = New("SetAVTransportURI");
  const char* metadata =
      "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\"><item><dc:title>Node "
      "&lt;cast&gt; &amp; \"quotes\"</dc:title></item></DIDL-Lite>";
  ASSERT_EQ(TMV_SUCCESS, set->SetArgumentValue("CurrentURIMetaData", metadata));
  ASSERT_EQ(TMV_SUCCESS, set->SetArgumentValue("CurrentURI", "http://10.77.0.2:8000/t.mp3"));
  ASSERT_EQ(TMV_SUCCESS, set->SetArgumentValue("InstanceID", "0"));
  TestOutputStream out;
  ASSERT_EQ(TMV_SUCCESS, set->FormatSoapRequest(out));
  EXPECT_EQ(1, out.writes);
  EXPECT_EQ(0u, out.written.find(std::string(kDeclaration) + kEnvelopeStart +
                                 "<u:SetAVTransportURI xmlns:u=\"urn:schemas-upnp-org:service:"
                                 "AVTransport:1\"><InstanceID>0</InstanceID><CurrentURI>"));

  std::unique_ptr<FRW_Action> read;
  ASSERT_EQ(TMV_SUCCESS,
            quorbel_test::ReadSoapRequest(TMV_String(out.written.c_str()), *m_avTransport, read));
  // Equal argument lists show that the escaping of the metadata survives the round trip.
  EXPECT_EQ(ArgumentsOf(*set), ArgumentsOf(*read));
}

TEST_F(ActionTest, a_stream_failure_is_returned) {
  std::unique_ptr<FRW_Action> play = New("Play");
  TestOutputStream out;
  // The stream fails from its first write on, and each writer passes that failure up unchanged.
  out.failFromWrite = 0;
  EXPECT_EQ(TMV_ERROR_CONNECTION_RESET, play->FormatSoapResponse(out));
  EXPECT_EQ(TMV_ERROR_CONNECTION_RESET, play->FormatSoapRequest(out));
  EXPECT_EQ(TMV_ERROR_CONNECTION_RESET, FRW_Action::FormatSoapError(501, "Action Failed", out));

  // An action without a description can write no response and knows no argument names.
  FRW_Action orphan(nullptr);
  EXPECT_EQ(TMV_FAILURE, orphan.FormatSoapResponse(out));
  EXPECT_EQ(TMV_ERROR_NO_SUCH_NAME, orphan.SetArgumentValue("InstanceID", "0"));
}

TEST_F(ActionTest, scpd_element_lists_the_arguments_also_when_there_are_none) {
  TMV_XmlElementNode list("actionList");
  // AddScpdElement appends one action element to the list node it is given.
  ASSERT_EQ(TMV_SUCCESS, m_avTransport->Action("Stop")->AddScpdElement(&list));
  FRW_ActionDesc bare("Next", &m_avTransport->Service());
  // Next is built on the service but given no arguments, and still writes an empty argumentList.
  ASSERT_EQ(TMV_SUCCESS, bare.AddScpdElement(&list));
  TMV_String text;
  ASSERT_EQ(TMV_SUCCESS, FRW_XmlUtil::WriteToText(&list, text, false, 0));
  EXPECT_STREQ(
      "<actionList><action><name>Stop</name><argumentList><argument><name>InstanceID</name>"
      "<direction>in</direction><relatedStateVariable>A_ARG_TYPE_InstanceID"
      "</relatedStateVariable></argument></argumentList></action><action><name>Next</name>"
      "<argumentList/></action></actionList>",
      text.GetChars());
  EXPECT_EQ(&m_avTransport->Service(), bare.GetService());
  // The bare description holds only its own arguments, none here, even though the service's other
  // actions have InstanceID.
  EXPECT_EQ(nullptr, bare.FindArgumentDesc("InstanceID"));
}

}  // namespace
