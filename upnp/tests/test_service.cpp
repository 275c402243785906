/*
 * Tests FRW_Service as a model of one UPnP service: parsing SCPD text into state variables and
 * action descriptions, writing that model back in a fixed CRLF layout, deriving URLs from the
 * device base and uuid, and changing variable values by name. Most tests use the fixture, whose
 * Add attaches a service to the fixture's device. Others build short-lived services on the stack
 * that point at the device without being added to it. SCPDs captured from real responses are read,
 * written and re-read to check that the round trip is stable. Where xmllint is available, it
 * checks that the written output is well-formed.
 */
#include "upnp/core/FRW_Service.h"

// The header under test comes first, so it is seen to compile on its own.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "upnp/core/FRW_Action.h"
#include "upnp/core/FRW_DeviceData.h"
#include "upnp/core/FRW_StateVariable.h"
#include "upnp/core/FRW_XmlUtil.h"
#include "upnp/tests/support/WireFiles.h"
#include "upnp/tests/support/XmlLint.h"

namespace {

// The uuid becomes a path segment in every service URL, so the URL tests build their expected
// paths from this constant.
constexpr const char* kUuid = "5f2a1c3e-7b4d-4e8f-9a10-00000000e001";
// The type ends in the version number that ForceVersion rewrites.
constexpr const char* kAvTransportType = "urn:schemas-upnp-org:service:AVTransport:1";

// An SCPD written the way other stacks write them: its own layout, a
// variable the argument names in other letter case, "retVal", bounds left
// out, "sendEvents" in capitals.
constexpr const char* kSourceScpd =
    "<?xml version=\"1.0\"?>\n"
    "<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">"
    "<specVersion><major>1</major><minor>1</minor></specVersion>\n"
    "<actionList>\n"
    "\t<action><name>GetVolume</name><argumentList>"
    "<argument><name>InstanceID</name><direction>in</direction>"
    "<relatedStateVariable>a_arg_type_instanceid</relatedStateVariable></argument>"
    "<argument><name>CurrentVolume</name><direction>out</direction><retVal/>"
    "<relatedStateVariable>Volume</relatedStateVariable></argument>"
    "</argumentList></action>\n"
    "\t<action><name>Stop</name></action>\n"
    "</actionList>\n"
    "<serviceStateTable>\n"
    "  <stateVariable sendEvents=\"YES\"><name>LastChange</name><dataType>string</dataType>"
    "</stateVariable>\n"
    "  <stateVariable><name>TransportState</name><dataType>string</dataType>"
    "<defaultValue>STOPPED</defaultValue>"
    "<allowedValueList><allowedValue>STOPPED</allowedValue><allowedValue>PLAYING</allowedValue>"
    "</allowedValueList>"
    "<allowedValueRange><minimum>1</minimum><maximum>2</maximum></allowedValueRange>"
    "</stateVariable>\n"
    "  <stateVariable sendEvents=\"no\"><name>Volume</name><dataType>ui2</dataType>"
    "<allowedValueRange><minimum>0</minimum><maximum>100</maximum><step>1</step>"
    "</allowedValueRange></stateVariable>\n"
    "  <stateVariable sendEvents=\"no\"><name>VolumeDB</name><dataType>i2</dataType>"
    "<allowedValueRange><maximum>0</maximum></allowedValueRange></stateVariable>\n"
    "  <stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_InstanceID</name>"
    "<dataType>ui4</dataType><allowedValueRange><minimum> 0</minimum></allowedValueRange>"
    "</stateVariable>\n"
    "</serviceStateTable>\n"
    "</scpd>\n";

// What the writer produces from kSourceScpd: CRLF line ends, two-space indent, minor version 0,
// and no newline after the root. It also normalises the model. The related variable takes the
// table's spelling, "retval" is lowercased and follows relatedStateVariable, and Stop gains an
// empty argumentList. sendEvents becomes "yes"/"no", the range beside TransportState's list is
// dropped, and missing bounds are filled from the data type: i2 minimum -32768, ui4 maximum
// 4294967295.
constexpr const char* kGoldenScpd =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">\r\n"
    "  <specVersion>\r\n"
    "    <major>1</major>\r\n"
    "    <minor>0</minor>\r\n"
    "  </specVersion>\r\n"
    "  <actionList>\r\n"
    "    <action>\r\n"
    "      <name>GetVolume</name>\r\n"
    "      <argumentList>\r\n"
    "        <argument>\r\n"
    "          <name>InstanceID</name>\r\n"
    "          <direction>in</direction>\r\n"
    "          <relatedStateVariable>A_ARG_TYPE_InstanceID</relatedStateVariable>\r\n"
    "        </argument>\r\n"
    "        <argument>\r\n"
    "          <name>CurrentVolume</name>\r\n"
    "          <direction>out</direction>\r\n"
    "          <relatedStateVariable>Volume</relatedStateVariable>\r\n"
    "          <retval/>\r\n"
    "        </argument>\r\n"
    "      </argumentList>\r\n"
    "    </action>\r\n"
    "    <action>\r\n"
    "      <name>Stop</name>\r\n"
    "      <argumentList/>\r\n"
    "    </action>\r\n"
    "  </actionList>\r\n"
    "  <serviceStateTable>\r\n"
    "    <stateVariable sendEvents=\"yes\">\r\n"
    "      <name>LastChange</name>\r\n"
    "      <dataType>string</dataType>\r\n"
    "    </stateVariable>\r\n"
    "    <stateVariable sendEvents=\"no\">\r\n"
    "      <name>TransportState</name>\r\n"
    "      <dataType>string</dataType>\r\n"
    "      <defaultValue>STOPPED</defaultValue>\r\n"
    "      <allowedValueList>\r\n"
    "        <allowedValue>STOPPED</allowedValue>\r\n"
    "        <allowedValue>PLAYING</allowedValue>\r\n"
    "      </allowedValueList>\r\n"
    "    </stateVariable>\r\n"
    "    <stateVariable sendEvents=\"no\">\r\n"
    "      <name>Volume</name>\r\n"
    "      <dataType>ui2</dataType>\r\n"
    "      <allowedValueRange>\r\n"
    "        <minimum>0</minimum>\r\n"
    "        <maximum>100</maximum>\r\n"
    "        <step>1</step>\r\n"
    "      </allowedValueRange>\r\n"
    "    </stateVariable>\r\n"
    "    <stateVariable sendEvents=\"no\">\r\n"
    "      <name>VolumeDB</name>\r\n"
    "      <dataType>i2</dataType>\r\n"
    "      <allowedValueRange>\r\n"
    "        <minimum>-32768</minimum>\r\n"
    "        <maximum>0</maximum>\r\n"
    "      </allowedValueRange>\r\n"
    "    </stateVariable>\r\n"
    "    <stateVariable sendEvents=\"no\">\r\n"
    "      <name>A_ARG_TYPE_InstanceID</name>\r\n"
    "      <dataType>ui4</dataType>\r\n"
    "      <allowedValueRange>\r\n"
    "        <minimum>0</minimum>\r\n"
    "        <maximum>4294967295</maximum>\r\n"
    "      </allowedValueRange>\r\n"
    "    </stateVariable>\r\n"
    "  </serviceStateTable>\r\n"
    "</scpd>";

// A renderer-like device, its description at "/", that owns the services
// the tests add.
class ServiceTest : public ::testing::Test {
 protected:
  // Builds a service whose id is "urn:upnp-org:serviceId:" plus the name, and hands it to the
  // device, which owns it from then on. The helper never deletes it. EXPECT rather than ASSERT is
  // used because a helper that returns a value cannot use ASSERT. A null scpd skips parsing and
  // leaves an empty model.
  FRW_Service* Add(const char* scpd, const char* type = kAvTransportType,
                   const char* name = "AVTransport") {
    auto* service = new FRW_Service(m_device.AsPointer(), type,
                                    (TMV_String("urn:upnp-org:serviceId:") + name).GetChars(), name,
                                    "urn:schemas-upnp-org:metadata-1-0/AVT/");
    EXPECT_EQ(TMV_SUCCESS, m_device->AddService(service));
    if (scpd != nullptr) {
      EXPECT_EQ(TMV_SUCCESS, service->ParseScpd(scpd));
    }
    return service;
  }

  // If GetScpdXml fails, the EXPECT records the failure and whatever the string then holds is
  // returned, so the comparison in the caller fails as well.
  static std::string Scpd(const FRW_Service& service) {
    TMV_String text;
    EXPECT_EQ(TMV_SUCCESS, service.GetScpdXml(text));
    return text.GetChars();
  }

  // Joins the names with commas in list order, so comparisons also check order. An empty list
  // gives "".
  static std::string Names(const TMV_List<FRW_StateVariable*>& variables) {
    std::string names;
    for (const FRW_StateVariable* variable : variables) {
      names += std::string(names.empty() ? "" : ",") + variable->GetName().GetChars();
    }
    return names;
  }

  // The description sits at the root of the base URL, so relative service URLs start with "/".
  // Absolute ones carry the non-default port 49494.
  FRW_DeviceDataReference m_device{
      new FRW_DeviceData(TMV_HttpUrl("http://10.77.0.1:49494/"), kUuid, TMV_TimeStamp(1800.0),
                         "urn:schemas-upnp-org:device:MediaRenderer:1", "Quorbel Test")};
};

// ---- Reading and writing SCPDs ----

TEST_F(ServiceTest, scpd_is_written_from_the_model_in_our_layout) {
  FRW_Service* service = Add(kSourceScpd);
  // A single whole-text comparison covers layout, order and every normalisation listed on the
  // golden text.
  EXPECT_EQ(kGoldenScpd, Scpd(*service));
}

TEST_F(ServiceTest, scpd_reading_fills_the_model) {
  FRW_Service* service = Add(kSourceScpd);
  // Variables keep the order of the source table.
  EXPECT_EQ("LastChange,TransportState,Volume,VolumeDB,A_ARG_TYPE_InstanceID",
            Names(service->GetStateVariables()));
  ASSERT_EQ(2u, service->GetActionDescs().GetItemCount());
  // Action lookup ignores case.
  const FRW_ActionDesc* getVolume = service->FindActionDesc("getvolume");
  ASSERT_NE(nullptr, getVolume);
  ASSERT_EQ(2u, getVolume->GetArgumentDescs().GetItemCount());
  const FRW_ArgumentDesc* instance = getVolume->GetArgumentDescs()[0];
  // The argument is linked to the same object the table holds, although the source spells the
  // variable's name in lowercase.
  EXPECT_EQ(service->FindStateVariable("A_ARG_TYPE_InstanceID"),
            instance->GetRelatedStateVariable());
  EXPECT_FALSE(instance->IsReturnValue());
  // Positions count from zero within the argument list.
  EXPECT_EQ(1, getVolume->GetArgumentDescs()[1]->GetPosition());
  EXPECT_TRUE(getVolume->GetArgumentDescs()[1]->IsReturnValue());
  // An action written without an argumentList has zero arguments and is still found.
  EXPECT_EQ(0u, service->FindActionDesc("Stop")->GetArgumentDescs().GetItemCount());
  EXPECT_EQ(nullptr, service->FindActionDesc("Play"));

  // "YES" in capitals counts as evented, and variable lookup also ignores case.
  const FRW_StateVariable* lastChange = service->FindStateVariable("lastchange");
  ASSERT_NE(nullptr, lastChange);
  EXPECT_TRUE(lastChange->IsSendingEvents(false));
  // A variable with no allowedValueRange has a null range.
  EXPECT_EQ(nullptr, lastChange->GetRange());
  const FRW_StateVariable* state = service->FindStateVariable("TransportState");
  EXPECT_EQ("STOPPED", state->GetDefaultValue());
  EXPECT_EQ(2u, state->GetAllowedValues().GetItemCount());
  // A list is read, and the range beside it is not.
  EXPECT_EQ(nullptr, state->GetRange());

  // A step of -1 marks "no step given". A missing bound takes the type's limit: VolumeDB (i2) gets
  // minimum -32768, and the ui4 variable gets maximum 4294967295. The " 0" with a leading space
  // reads as 0.
  const struct {
    int line;
    const char* name;
    int64_t minimum;
    int64_t maximum;
    int64_t step;
  } ranges[] = {
      {__LINE__, "Volume", 0, 100, 1},
      {__LINE__, "VolumeDB", -32768, 0, -1},
      {__LINE__, "A_ARG_TYPE_InstanceID", 0, 4294967295LL, -1},
  };
  for (const auto& r : ranges) {
    // SCOPED_TRACE tags each failure with the row it came from.
    SCOPED_TRACE(r.line);
    const FRW_StateVariableRange* range = service->FindStateVariable(r.name)->GetRange();
    ASSERT_NE(nullptr, range);
    EXPECT_EQ(r.minimum, range->minimum);
    EXPECT_EQ(r.maximum, range->maximum);
    EXPECT_EQ(r.step, range->step);
  }
  // Subscribable because LastChange sends events.
  EXPECT_TRUE(service->IsSubscribable());
}

// One variable, written into a table of its own.
std::string OneVariable(const std::string& variable) {
  // No actionList is needed: a table holding one variable is a complete SCPD for the parser.
  return "<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\"><serviceStateTable>" + variable +
         "</serviceStateTable></scpd>";
}

TEST_F(ServiceTest, variable_details_read_as_the_table_says) {
  // When element is null, the loop checks instead that no defaultValue appears in the written
  // text.
  const struct {
    int line;
    std::string variable;  // the stateVariable element
    bool evented;
    const char* element;  // in the generated SCPD; null: checked for "allowedValue" absence
  } cases[] = {
      {__LINE__, "<stateVariable><name>V</name><dataType>string</dataType></stateVariable>", false,
       "<stateVariable sendEvents=\"no\">"},
      {__LINE__,
       "<stateVariable sendEvents=\"TRUE\"><name>V</name><dataType>string</dataType>"
       "</stateVariable>",
       true, "<stateVariable sendEvents=\"yes\">"},
      {__LINE__,
       "<stateVariable sendEvents=\"1\"><name>V</name><dataType>string</dataType>"
       "</stateVariable>",
       true, "<stateVariable sendEvents=\"yes\">"},
      {__LINE__,
       "<stateVariable sendEvents=\"on\"><name>V</name><dataType>string</dataType>"
       "</stateVariable>",
       false, "<stateVariable sendEvents=\"no\">"},
      // An empty default is not written.
      {__LINE__,
       "<stateVariable><name>V</name><dataType>string</dataType><defaultValue/></stateVariable>",
       false, nullptr},
      // A range without step writes none.
      {__LINE__,
       "<stateVariable><name>V</name><dataType>ui1</dataType><allowedValueRange><minimum>0"
       "</minimum><maximum>100</maximum></allowedValueRange></stateVariable>",
       false, "<maximum>100</maximum>\r\n      </allowedValueRange>"},
      // Bounds that do not parse, or do not fit 64 bits, store 0; digits
      // stop at the first other character.
      {__LINE__,
       "<stateVariable><name>V</name><dataType>x</dataType><allowedValueRange><minimum>low"
       "</minimum><maximum>\t12abc</maximum><step>99999999999999999999</step>"
       "</allowedValueRange></stateVariable>",
       false, "<minimum>0</minimum>\r\n        <maximum>12</maximum>\r\n        <step>0</step>"},
      // Allowed values are kept whole, beyond the 1024 characters of other
      // texts; an empty one is skipped.
      {__LINE__,
       "<stateVariable><name>V</name><dataType>string</dataType><allowedValueList>"
       "<allowedValue/><allowedValue>" +
           std::string(2000, 'a') + "</allowedValue></allowedValueList></stateVariable>",
       false, "<allowedValue>aaaa"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // A fresh service per case, so no variable carries over between rows. It points at the device
    // but is never added, and dies at the end of the iteration.
    FRW_Service service(m_device.AsPointer(), kAvTransportType, "id", "AVTransport", nullptr);
    ASSERT_EQ(TMV_SUCCESS, service.ParseScpd(OneVariable(c.variable).c_str()));
    // Lookup by lowercase "v" finds the variable named "V".
    const FRW_StateVariable* variable = service.FindStateVariable("v");
    ASSERT_NE(nullptr, variable);
    // sendEvents "TRUE" and "1" count as evented. "on" and a missing attribute do not.
    EXPECT_EQ(c.evented, variable->IsSendingEvents(false));
    const std::string written = Scpd(service);
    // The bounds row shows the parse: "low" has no digits and gives 0, and "\t12abc" skips the tab
    // and stops at 'a', giving 12. Twenty nines exceed 64 bits and give 0.
    if (c.element != nullptr) {
      EXPECT_NE(std::string::npos, written.find(c.element)) << written;
    } else {
      EXPECT_EQ(std::string::npos, written.find("defaultValue")) << written;
    }
  }
  // Re-reads the eighth row, the long allowed value, to check the stored list directly. The empty
  // value is dropped, leaving one value of 2000 characters.
  FRW_Service service(m_device.AsPointer(), kAvTransportType, "id", "AVTransport", nullptr);
  ASSERT_EQ(TMV_SUCCESS, service.ParseScpd(OneVariable(cases[7].variable).c_str()));
  EXPECT_EQ(1u, service.FindStateVariable("V")->GetAllowedValues().GetItemCount());
  EXPECT_EQ(2000u, service.FindStateVariable("V")->GetAllowedValues()[0].GetLength());
}

// Each case first loads kSourceScpd (five variables, two actions) and then parses the bad text.
// The counts show that parsing clears the old model before reading, and a failure keeps everything
// read up to it. So a nameless second variable leaves 1, and W with a lone maximum for a string
// leaves 2. Action X is stored before its bad argument fails.
TEST_F(ServiceTest, bad_scpds_fail_keeping_what_was_read) {
  const std::string variable =
      "<stateVariable><name>V</name><dataType>string</dataType></stateVariable>";
  // Wraps actions in an SCPD whose table holds only V, so arguments can refer to V.
  const auto scpd = [&variable](const std::string& actions) {
    return "<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\"><actionList>" + actions +
           "</actionList><serviceStateTable>" + variable + "</serviceStateTable></scpd>";
  };
  const std::string argument =
      "<argument><name>A</name><direction>in</direction>"
      "<relatedStateVariable>V</relatedStateVariable></argument>";
  const std::string retval =
      "<argument><name>R</name><direction>out</direction><retVal/>"
      "<relatedStateVariable>V</relatedStateVariable></argument>";
  const struct {
    int line;
    std::string text;
    TMV_Result result;
    uint32_t variables;  // left after the failure
    uint32_t actions;
  } cases[] = {
      {__LINE__, "", TMV_FAILURE, 0, 0},
      {__LINE__, "<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">", TMV_FAILURE, 0, 0},
      {__LINE__, "<SCPD><serviceStateTable>" + variable + "</serviceStateTable></SCPD>",
       TMV_FAILURE, 0, 0},
      {__LINE__, "<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\"/>", TMV_FAILURE, 0, 0},
      {__LINE__, "<scpd><serviceStateTable/></scpd>", TMV_FAILURE, 0, 0},
      // The table must be in the root's namespace.
      {__LINE__,
       "<scpd xmlns=\"urn:a\"><serviceStateTable xmlns=\"urn:b\">" + variable +
           "</serviceStateTable></scpd>",
       TMV_FAILURE, 0, 0},
      // Without a namespace at all, all is read.
      {__LINE__, "<scpd><serviceStateTable>" + variable + "</serviceStateTable></scpd>",
       TMV_SUCCESS, 1, 0},
      {__LINE__,
       OneVariable(variable + "<stateVariable><name/><dataType>string</dataType></stateVariable>"),
       TMV_FAILURE, 1, 0},
      {__LINE__, OneVariable(variable + "<stateVariable><name>W</name></stateVariable>"),
       TMV_FAILURE, 1, 0},
      {__LINE__,
       OneVariable(variable +
                   "<stateVariable><name>W</name><dataType>string</dataType><allowedValueRange>"
                   "<maximum>3</maximum></allowedValueRange></stateVariable>"),
       TMV_FAILURE, 2, 0},
      {__LINE__, scpd("<action><name/></action>"), TMV_FAILURE, 1, 0},
      {__LINE__,
       scpd("<action><name>Ok</name></action><action><name>X</name><argumentList>" + argument +
            "<argument><name>B</name><direction>in</direction>"
            "<relatedStateVariable>Missing</relatedStateVariable></argument>"
            "</argumentList></action>"),
       TMV_FAILURE, 1, 2},
      {__LINE__,
       scpd("<action><name>X</name><argumentList><argument><name>B</name>"
            "<relatedStateVariable>V</relatedStateVariable></argument></argumentList></action>"),
       TMV_FAILURE, 1, 1},
      {__LINE__,
       scpd("<action><name>X</name><argumentList>" + retval + retval + "</argumentList></action>"),
       TMV_FAILURE, 1, 1},
      {__LINE__,
       scpd("<action><name>X</name><argumentList>" + argument + retval +
            "</argumentList></action>"),
       TMV_SUCCESS, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    FRW_Service service(m_device.AsPointer(), kAvTransportType, "id", "AVTransport", nullptr);
    ASSERT_EQ(TMV_SUCCESS, service.ParseScpd(kSourceScpd));
    EXPECT_EQ(c.result, service.ParseScpd(c.text.c_str()));
    EXPECT_EQ(c.variables, static_cast<uint32_t>(service.GetStateVariables().GetItemCount()));
    EXPECT_EQ(c.actions, service.GetActionDescs().GetItemCount());
    TMV_String text("untouched");
    // Writing fails on an empty model and leaves the string untouched; any model with a variable
    // writes successfully.
    EXPECT_EQ(c.variables == 0 ? TMV_FAILURE : TMV_SUCCESS, service.GetScpdXml(text));
    if (c.variables == 0) {
      EXPECT_EQ("untouched", text);
    }
  }
  FRW_Service service(m_device.AsPointer(), kAvTransportType, "id", "AVTransport", nullptr);
  ASSERT_EQ(TMV_SUCCESS, service.ParseScpd(kSourceScpd));
  // A null text is rejected before anything is cleared, so all five variables of the earlier parse
  // remain.
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, service.ParseScpd(nullptr));
  EXPECT_EQ(5, service.GetStateVariables().GetItemCount());
}

// For each captured response, the model must hold every variable and action of the source. Writing
// it, reading that back and writing again must give the same text.
TEST_F(ServiceTest, captured_scpds_read_write_and_read_back_unchanged) {
  const char* files[] = {
      "gmediarender-scpd-avtransport-response.http",
      "gmediarender-scpd-renderingcontrol-response.http",
      "rygel-scpd-avtransport-response.http",
      "rygel-scpd-renderingcontrol-response.http",
  };
  for (const char* file : files) {
    SCOPED_TRACE(file);
    const std::string body = quorbel_test::ReadWireBody("http", file);
    ASSERT_FALSE(body.empty());
    FRW_Service first(m_device.AsPointer(), kAvTransportType, "id", "AVTransport", nullptr);
    ASSERT_EQ(TMV_SUCCESS, first.ParseScpd(body.c_str()));
    // Every variable and action of the source is in the model.
    size_t variables = 0;
    // Counts raw "<stateVariable" and "<action>" occurrences in the body as the expected totals.
    // This relies on those strings appearing only as element starts.
    for (size_t at = body.find("<stateVariable"); at != std::string::npos;
         at = body.find("<stateVariable", at + 1)) {
      ++variables;
    }
    size_t actions = 0;
    for (size_t at = body.find("<action>"); at != std::string::npos;
         at = body.find("<action>", at + 1)) {
      ++actions;
    }
    EXPECT_EQ(variables, static_cast<size_t>(first.GetStateVariables().GetItemCount()));
    EXPECT_EQ(actions, first.GetActionDescs().GetItemCount());

    const std::string written = Scpd(first);
    FRW_Service second(m_device.AsPointer(), kAvTransportType, "id", "AVTransport", nullptr);
    // The written text must parse, and a second write must reproduce it exactly, so the writer's
    // output is a fixed point.
    ASSERT_EQ(TMV_SUCCESS, second.ParseScpd(written.c_str()));
    EXPECT_EQ(written, Scpd(second));
    // The ui4 maximum stays as written.
    const size_t bound = body.find("<maximum>4294967295</maximum>");
    // The ui4 upper bound appears in the written text exactly when the source had it.
    EXPECT_EQ(bound == std::string::npos,
              written.find("<maximum>4294967295</maximum>") == std::string::npos);
  }
}

TEST_F(ServiceTest, written_scpds_are_well_formed_for_xmllint) {
  // Skips rather than fails when xmllint is not installed.
  if (!quorbel_test::HaveXmlLint()) GTEST_SKIP() << "xmllint missing: scripts/install-deps test";
  FRW_Service* service = Add(kSourceScpd);
  // XmlLintProblems returns "" when the text passes.
  EXPECT_EQ("", quorbel_test::XmlLintProblems(Scpd(*service)));
  for (const char* file : {"gmediarender-scpd-avtransport-response.http",
                           "rygel-scpd-renderingcontrol-response.http"}) {
    SCOPED_TRACE(file);
    FRW_Service captured(m_device.AsPointer(), kAvTransportType, "id", "AVTransport", nullptr);
    ASSERT_EQ(TMV_SUCCESS, captured.ParseScpd(quorbel_test::ReadWireBody("http", file).c_str()));
    EXPECT_EQ("", quorbel_test::XmlLintProblems(Scpd(captured)));
  }
}

// ---- Description element and URLs ----

TEST_F(ServiceTest, urls_lie_below_the_device_base_by_name_and_uuid) {
  // Relative URLs are "/<name>/<uuid>/" plus scpd.xml, control.xml or event.xml. The absolute form
  // prefixes the device base, and the stored SCPD URL has no leading slash.
  FRW_Service* service = Add(kSourceScpd);
  const std::string prefix = std::string("/AVTransport/") + kUuid + "/";
  EXPECT_EQ(prefix + "scpd.xml", service->GetScpdUrl(false).GetChars());
  EXPECT_EQ(prefix + "control.xml", service->GetControlUrl(false).GetChars());
  EXPECT_EQ(prefix + "event.xml", service->GetEventSubUrl(false).GetChars());
  EXPECT_EQ("http://10.77.0.1:49494" + prefix + "scpd.xml", service->GetScpdUrl(true).GetChars());
  EXPECT_EQ(std::string("AVTransport/") + kUuid + "/scpd.xml",
            service->GetStoredScpdUrl().GetChars());

  // Under a description in a directory, below that directory.
  FRW_DeviceData nested(TMV_HttpUrl("http://10.77.0.1:80/dev/desc.xml"), kUuid, TMV_TimeStamp(),
                        "t", "n");
  FRW_Service below(&nested, kAvTransportType, "id", "RC", nullptr);
  EXPECT_EQ(std::string("/dev/RC/") + kUuid + "/event.xml", below.GetEventSubUrl(false).GetChars());
  EXPECT_EQ(std::string("http://10.77.0.1/dev/RC/") + kUuid + "/event.xml",
            below.GetEventSubUrl(true).GetChars());

  // Without a device the stored text is all there is.
  FRW_Service alone(nullptr, kAvTransportType, "id", "Alone", nullptr);
  // With no device there is no base and no uuid, so even the absolute form is only the stored
  // relative text.
  EXPECT_EQ("Alone//control.xml", alone.GetControlUrl(true));
}

TEST_F(ServiceTest, description_element_holds_type_id_and_request_strings) {
  FRW_Service* service = Add(kSourceScpd);
  TMV_XmlElementNode parent(nullptr, "serviceList");
  TMV_XmlElementNode* element = nullptr;
  // Appends one <service> child to the parent and reports it through the out-parameter.
  ASSERT_EQ(TMV_SUCCESS, service->AddServiceElement(&parent, &element));
  ASSERT_NE(nullptr, element);
  TMV_String text;
  // The expected output has no whitespace between elements.
  ASSERT_EQ(TMV_SUCCESS, FRW_XmlUtil::WriteToText(&parent, text, false, 0));
  const std::string prefix = std::string("/AVTransport/") + kUuid + "/";
  // The element holds type, id and the three relative URLs, in that order.
  EXPECT_EQ("<serviceList><service><serviceType>" + std::string(kAvTransportType) +
                "</serviceType><serviceId>urn:upnp-org:serviceId:AVTransport</serviceId>"
                "<SCPDURL>" +
                prefix + "scpd.xml</SCPDURL><controlURL>" + prefix +
                "control.xml</controlURL><eventSubURL>" + prefix +
                "event.xml</eventSubURL></service></serviceList>",
            text.GetChars());
  // A null parent is refused; the out-parameter may be left off.
  EXPECT_EQ(TMV_FAILURE, service->AddServiceElement(nullptr));
}

TEST_F(ServiceTest, version_is_forced_on_the_last_character_of_the_type) {
  FRW_Service* service = Add(nullptr);
  // Version 0 is refused.
  EXPECT_EQ(TMV_FAILURE, service->ForceVersion(0));
  EXPECT_EQ(TMV_SUCCESS, service->ForceVersion(2));
  EXPECT_EQ("urn:schemas-upnp-org:service:AVTransport:2", service->GetServiceType());
  // Forcing 12 on a type ending in 2 gives ":12".
  EXPECT_EQ(TMV_SUCCESS, service->ForceVersion(12));
  EXPECT_EQ("urn:schemas-upnp-org:service:AVTransport:12", service->GetServiceType());
}

// ---- Setters ----

TEST_F(ServiceTest, setters_find_variables_ignoring_case) {
  // The rows share one service and run in order, so each row's "stored" is the value left by the
  // rows before it.
  FRW_Service* service = Add(kSourceScpd);
  const struct {
    int line;
    const char* name;
    const char* value;
    TMV_Result result;
    const char* stored;  // afterwards; null: no such variable
  } cases[] = {
      {__LINE__, "transportstate", "PLAYING", TMV_SUCCESS, "PLAYING"},
      {__LINE__, "TransportState", "paused", TMV_ERROR_INVALID_PARAMETERS, "PLAYING"},
      {__LINE__, "TransportState", nullptr, TMV_FAILURE, "PLAYING"},
      {__LINE__, "Volume", "anything goes for ui2", TMV_SUCCESS, "anything goes for ui2"},
      {__LINE__, "Missing", "1", TMV_FAILURE, nullptr},
      {__LINE__, nullptr, "1", TMV_FAILURE, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.result, service->SetStateVariable(c.name, c.value));
    TMV_String value("stale");
    EXPECT_EQ(c.stored != nullptr ? TMV_SUCCESS : TMV_ERROR_INVALID_PARAMETERS,
              service->GetStateVariableValue(c.name, value));
    if (c.stored != nullptr) {
      EXPECT_EQ(c.stored, value);
    }
  }

  // A rate is accepted only for a variable that sends events. Volume does not, so it fails.
  EXPECT_EQ(TMV_SUCCESS, service->SetStateVariableRate("LASTCHANGE", TMV_TimeStamp(0.2)));
  EXPECT_EQ(TMV_TimeStamp(0.2), service->FindStateVariable("LastChange")->GetRate());
  EXPECT_EQ(TMV_FAILURE, service->SetStateVariableRate("Volume", TMV_TimeStamp(0.2)));
  EXPECT_EQ(TMV_FAILURE, service->SetStateVariableRate("Missing", TMV_TimeStamp(0.2)));

  // Extra attributes are kept in a map on the variable, keyed by attribute name.
  EXPECT_EQ(TMV_SUCCESS, service->SetStateVariableAttribute("volume", "Channel", "Master"));
  const auto* channel =
      service->FindStateVariable("Volume")->GetExtraAttributes().GetEntry(TMV_String("Channel"));
  ASSERT_NE(nullptr, channel);
  EXPECT_EQ("Master", channel->GetValue());
  EXPECT_EQ(TMV_FAILURE, service->SetStateVariableAttribute("Missing", "Channel", "Master"));
}

// Each row sets Volume first, so rows are independent.
TEST_F(ServiceTest, increment_reads_a_number_and_refuses_anything_else) {
  FRW_Service* service = Add(kSourceScpd);
  const struct {
    int line;
    const char* value;
    TMV_Result result;
    const char* after;
  } cases[] = {
      {__LINE__, "41", TMV_SUCCESS, "42"},
      {__LINE__, " \t-1x", TMV_SUCCESS, "0"},
      {__LINE__, "2147483646", TMV_SUCCESS, "2147483647"},
      {__LINE__, "2147483647", TMV_FAILURE, "2147483647"},
      {__LINE__, "", TMV_FAILURE, ""},
      {__LINE__, "x1", TMV_FAILURE, "x1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_EQ(TMV_SUCCESS, service->SetStateVariable("Volume", c.value));
    EXPECT_EQ(c.result, service->IncStateVariable("volume"));
    TMV_String value;
    ASSERT_EQ(TMV_SUCCESS, service->GetStateVariableValue("Volume", value));
    EXPECT_EQ(c.after, value);
  }
  EXPECT_EQ(TMV_FAILURE, service->IncStateVariable("Missing"));
}

// Four threads each add 500, so the total must be exactly 2000. Any read and write of two
// increments that interleave would lose one.
TEST_F(ServiceTest, concurrent_increments_are_never_lost) {
  FRW_Service* service = Add(kSourceScpd);
  ASSERT_EQ(TMV_SUCCESS, service->SetStateVariable("Volume", "0"));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([service] {
      for (int i = 0; i < 500; ++i) EXPECT_EQ(TMV_SUCCESS, service->IncStateVariable("Volume"));
    });
  }
  for (std::thread& thread : threads) thread.join();
  TMV_String value;
  ASSERT_EQ(TMV_SUCCESS, service->GetStateVariableValue("Volume", value));
  EXPECT_EQ("2000", value);
}

TEST_F(ServiceTest, reading_a_second_scpd_leaves_no_queued_change_behind) {
  FRW_Service* service = Add(kSourceScpd);
  // Setting LastChange queues it as a changed evented variable. TransportState, which is not
  // evented itself, is queued as a member to report through LastChange.
  ASSERT_EQ(TMV_SUCCESS, service->SetStateVariable("LastChange", "<Event/>"));
  ASSERT_EQ(TMV_SUCCESS, service->SetStateVariable("TransportState", "PLAYING"));
  {
    // The queues are read while holding the service lock. The inner block releases it before
    // ParseScpd runs.
    TMV_MutexLocker lock(service->GetLock());
    EXPECT_EQ("LastChange", Names(service->GetChangedEventedVariables()));
    EXPECT_EQ("TransportState", Names(service->GetChangedLastChangeMembers()));
  }
  // Parsing again, even the same text, empties both queues.
  ASSERT_EQ(TMV_SUCCESS, service->ParseScpd(kSourceScpd));
  TMV_MutexLocker lock(service->GetLock());
  EXPECT_EQ("", Names(service->GetChangedEventedVariables()));
  EXPECT_EQ("", Names(service->GetChangedLastChangeMembers()));
}

TEST_F(ServiceTest, a_service_without_directly_evented_variables_is_not_subscribable) {
  // The only variable sends no events, so there is nothing to subscribe to.
  FRW_Service* service =
      Add(OneVariable("<stateVariable sendEvents=\"no\"><name>V</name><dataType>string</dataType>"
                      "</stateVariable>")
              .c_str());
  EXPECT_FALSE(service->IsSubscribable());
}

}  // namespace
