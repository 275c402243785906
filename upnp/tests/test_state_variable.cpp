/*
 * Checks FRW_StateVariable alone and with FRW_ArgumentDesc and FRW_Argument. It covers validation
 * against allowed value lists, how name, send-events flag and exclusion decide whether a variable
 * is evented directly or through LastChange, rate moderation of publishing, and the SCPD and
 * LastChange XML written. The fixture owns one AVTransport service and makes variables bound to it
 * on demand. Reads of values and queues, and publishing checks, are done under the service's lock.
 * The last test runs several setters and a reader against that one lock.
 */
#include "upnp/core/FRW_StateVariable.h"

// The header under test comes first, so it is seen to compile on its own.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/tests/support/Wait.h"
#include "upnp/core/FRW_Action.h"
#include "upnp/core/FRW_Service.h"
#include "upnp/core/FRW_XmlUtil.h"

namespace {

constexpr const char* kAvTransport = "urn:schemas-upnp-org:service:AVTransport:1";

// A service with variables made on demand; the variables go before the
// service.
class StateVariableTest : public ::testing::Test {
 protected:
  // Each variable is bound to m_service and owned by m_variables, so the raw pointer returned
  // stays valid for the whole test. Setter failures are reported but not fatal, so the case still
  // runs.
  FRW_StateVariable* Make(const char* name, const char* dataType, bool sendsEvents,
                          std::vector<const char*> allowed = {}) {
    m_variables.emplace_back(new FRW_StateVariable(&m_service));
    FRW_StateVariable* variable = m_variables.back().get();
    EXPECT_EQ(TMV_SUCCESS, variable->SetName(name));
    EXPECT_EQ(TMV_SUCCESS, variable->SetDataType(dataType));
    variable->SetSendingEvents(sendsEvents);
    for (const char* value : allowed) EXPECT_EQ(TMV_SUCCESS, variable->AddAllowedValue(value));
    return variable;
  }

  // The names in a change queue, in order, read under the service's lock.
  std::vector<std::string> Queued(bool members) {
    TMV_MutexLocker lock(m_service.GetLock());
    std::vector<std::string> names;
    for (const FRW_StateVariable* variable : members ? m_service.GetChangedLastChangeMembers()
                                                     : m_service.GetChangedEventedVariables()) {
      names.push_back(variable->GetName().GetChars());
    }
    return names;
  }

  // The element is written under a serviceStateTable parent, so the whole stateVariable element,
  // with its sendEvents attribute, appears in the text.
  static std::string Scpd(const FRW_StateVariable& variable) {
    TMV_XmlElementNode parent("serviceStateTable");
    EXPECT_EQ(TMV_SUCCESS, variable.AddScpdElement(&parent));
    TMV_String text;
    EXPECT_EQ(TMV_SUCCESS, FRW_XmlUtil::WriteToText(&parent, text, false, 0));
    return text.GetChars();
  }

  FRW_Service m_service{nullptr, kAvTransport, "urn:upnp-org:serviceId:AVTransport", "AVTransport",
                        "urn:schemas-upnp-org:metadata-1-0/AVT/"};
  // Members are destroyed in reverse order of declaration. Declaring m_variables after m_service
  // destroys every variable while its service still exists.
  std::vector<std::unique_ptr<FRW_StateVariable>> m_variables;
};

// Validation splits the value at commas, trims spaces only, and needs each item to be an allowed
// value, matched with case. So "  STOPPED ,PLAYING  ,STOPPED" passes, while a tab, an empty item
// at either end or between commas, "" and " " fail. The data type is matched without case, since
// "STRING" is still checked, but a ui4 with allowed values is not checked at all.
TEST_F(StateVariableTest, only_strings_with_allowed_values_are_validated_item_by_item) {
  FRW_StateVariable* state = Make("TransportState", "string", false, {"PLAYING", "STOPPED"});
  FRW_StateVariable* shouting = Make("Shouting", "STRING", false, {"PLAYING", "STOPPED"});
  FRW_StateVariable* number = Make("CurrentTrack", "ui4", false, {"1"});
  FRW_StateVariable* free = Make("AVTransportURI", "string", false);
  // 2 MiB of commas makes about two million empty items, each refused for state. The variable
  // without allowed values accepts the whole run.
  const std::string commas(2 * 1024 * 1024, ',');
  struct Case {
    int line;
    FRW_StateVariable* variable;
    std::string text;
    TMV_Result result;
  };
  const Case cases[] = {
      {__LINE__, state, "PLAYING", TMV_SUCCESS},
      {__LINE__, state, "playing", TMV_ERROR_INVALID_PARAMETERS},
      {__LINE__, state, "PLAYING, STOPPED", TMV_SUCCESS},
      {__LINE__, state, "  STOPPED ,PLAYING  ,STOPPED", TMV_SUCCESS},
      {__LINE__, state, "PLAYING,,STOPPED", TMV_ERROR_INVALID_PARAMETERS},
      {__LINE__, state, "PLAYING,", TMV_ERROR_INVALID_PARAMETERS},
      {__LINE__, state, ",PLAYING", TMV_ERROR_INVALID_PARAMETERS},
      {__LINE__, state, "", TMV_ERROR_INVALID_PARAMETERS},
      {__LINE__, state, " ", TMV_ERROR_INVALID_PARAMETERS},
      {__LINE__, state, "PLAYING,\tSTOPPED", TMV_ERROR_INVALID_PARAMETERS},  // spaces only
      {__LINE__, state, "PLAY", TMV_ERROR_INVALID_PARAMETERS},
      {__LINE__, state, "PLAYINGS", TMV_ERROR_INVALID_PARAMETERS},
      {__LINE__, state, commas, TMV_ERROR_INVALID_PARAMETERS},
      {__LINE__, state, "PLAYING" + commas, TMV_ERROR_INVALID_PARAMETERS},
      {__LINE__, shouting, "STOPPED", TMV_SUCCESS},
      {__LINE__, shouting, "stopped", TMV_ERROR_INVALID_PARAMETERS},
      {__LINE__, number, "letters", TMV_SUCCESS},
      {__LINE__, free, commas, TMV_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.result, c.variable->ValidateValue(c.text.c_str()));
  }
  // A null value is refused rather than treated as empty.
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, state->ValidateValue(nullptr));
}

// With "" allowed, every empty item passes, so the long run of commas succeeds. " A " is trimmed
// to A, which is allowed, and B is refused.
TEST_F(StateVariableTest, megabytes_of_commas_pass_when_the_empty_item_is_allowed) {
  FRW_StateVariable* list = Make("List", "string", false, {"", "A"});
  const std::string commas(2 * 1024 * 1024, ',');
  EXPECT_EQ(TMV_SUCCESS, list->ValidateValue(commas.c_str()));
  EXPECT_EQ(TMV_SUCCESS, list->ValidateValue((commas + " A ").c_str()));
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, list->ValidateValue((commas + "B").c_str()));
}

// A variable with sendEvents set is evented directly and never a LastChange member, even when
// excluded. One without it is a member unless it is excluded or named with the exact-case prefix
// A_ARG_TYPE_. A lower-case prefix does not count.
TEST_F(StateVariableTest, event_kind_follows_send_events_name_and_exclusion) {
  struct Case {
    int line;
    const char* name;
    bool sendsEvents;
    bool excluded;
    bool direct;
    bool member;
  };
  const Case cases[] = {
      {__LINE__, "LastChange", true, false, true, false},
      {__LINE__, "LastChange", true, true, true, false},
      {__LINE__, "TransportState", false, false, false, true},
      {__LINE__, "RelativeTimePosition", false, true, false, false},
      {__LINE__, "A_ARG_TYPE_InstanceID", false, false, false, false},
      {__LINE__, "a_arg_type_InstanceID", false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    FRW_StateVariable* variable = Make(c.name, "string", c.sendsEvents);
    if (c.excluded) variable->ExcludeFromLastChange();
    EXPECT_EQ(c.direct, variable->IsSendingEvents(false));
    EXPECT_EQ(c.member, variable->IsSendingEvents(true));
    // Only a variable evented directly is moderated.
    EXPECT_EQ(c.direct ? TMV_SUCCESS : TMV_FAILURE,
              variable->SetRate(TMV_TimeStamp::FromMilliseconds(200)));
    EXPECT_EQ(c.direct ? 200 : 0, variable->GetRate().ToMilliseconds());
  }
}

// Before any subscription, SetValue stores the newest value and puts nothing on either queue.
// uri's second value replaces its first.
TEST_F(StateVariableTest, a_change_before_the_first_subscription_is_stored_and_not_queued) {
  FRW_StateVariable* last = Make("LastChange", "string", true);
  FRW_StateVariable* state = Make("TransportState", "string", false, {"PLAYING", "STOPPED"});
  FRW_StateVariable* uri = Make("AVTransportURI", "string", false);

  // Queueing by kind, once a subscription has woken eventing, is the
  // eventing tests' part.
  EXPECT_EQ(TMV_SUCCESS, uri->SetValue("http://10.77.0.2:8000/a.mp3"));
  EXPECT_EQ(TMV_SUCCESS, state->SetValue("PLAYING"));
  EXPECT_EQ(TMV_SUCCESS, last->SetValue("<Event/>"));
  EXPECT_EQ(TMV_SUCCESS, uri->SetValue("http://10.77.0.2:8000/b.mp3"));
  EXPECT_TRUE(Queued(true).empty());
  EXPECT_TRUE(Queued(false).empty());
  {
    TMV_MutexLocker lock(m_service.GetLock());
    EXPECT_STREQ("http://10.77.0.2:8000/b.mp3", uri->GetValue().GetChars());
    EXPECT_STREQ("PLAYING", state->GetValue().GetChars());
  }
}

TEST_F(StateVariableTest, an_equal_or_refused_value_changes_and_queues_nothing) {
  FRW_StateVariable* state = Make("TransportState", "string", false, {"PLAYING", "STOPPED"});
  // The empty start value is not allowed, yet setting it again is no change
  // and so is not validated.
  EXPECT_EQ(TMV_SUCCESS, state->SetValue(""));
  // The start value is empty, so "paused" is a real change and is validated and refused. A null
  // value fails with TMV_FAILURE rather than a validation error.
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, state->SetValue("paused"));
  EXPECT_EQ(TMV_FAILURE, state->SetValue(nullptr));
  EXPECT_TRUE(Queued(true).empty());

  ASSERT_EQ(TMV_SUCCESS, state->SetValue("STOPPED"));
  // A refused value leaves the previous one in place, as CopyValue shows.
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, state->SetValue("stopped"));
  TMV_String value;
  ASSERT_EQ(TMV_SUCCESS, state->CopyValue(value));
  EXPECT_STREQ("STOPPED", value.GetChars());
}

TEST_F(StateVariableTest, a_variable_never_published_is_ready_whatever_its_rate) {
  FRW_StateVariable* variable = Make("LastChange", "string", true);
  // Longer than any machine has been up: measured from a start time of 0
  // this would hold the first event back.
  ASSERT_EQ(TMV_SUCCESS, variable->SetRate(TMV_TimeStamp::FromSeconds(100LL * 365 * 86400)));
  TMV_MutexLocker lock(m_service.GetLock());
  // The first call is ready because nothing was published yet, and it records this publication.
  // The second call falls within the 100-year rate, so it is not ready.
  EXPECT_TRUE(variable->IsReadyToPublish());
  EXPECT_FALSE(variable->IsReadyToPublish());
}

// A variable with no rate is ready on every call. A moderated one is ready again only once its
// rate has passed since its last ready answer.
TEST_F(StateVariableTest, a_published_variable_waits_out_its_rate) {
  FRW_StateVariable* moderated = Make("LastChange", "string", true);
  FRW_StateVariable* free = Make("Other", "string", true);
  const auto rate = std::chrono::milliseconds(200);
  ASSERT_EQ(TMV_SUCCESS, moderated->SetRate(TMV_TimeStamp::FromMilliseconds(rate.count())));
  std::chrono::steady_clock::time_point published;
  {
    TMV_MutexLocker lock(m_service.GetLock());
    // Read before the call stamps its own time, so a pause between the two
    // can only make the measured wait longer.
    published = std::chrono::steady_clock::now();
    ASSERT_TRUE(moderated->IsReadyToPublish());
    EXPECT_FALSE(moderated->IsReadyToPublish());
    EXPECT_TRUE(free->IsReadyToPublish());
    EXPECT_TRUE(free->IsReadyToPublish());
  }
  // WaitUntil polls under the lock. The call that finally returns true also records a new
  // publication.
  ASSERT_TRUE(quorbel_test::WaitUntil([&] {
    TMV_MutexLocker lock(m_service.GetLock());
    return moderated->IsReadyToPublish();
  }));
  // published was read before the first stamp, so the time measured here is at least the rate.
  EXPECT_GE(std::chrono::steady_clock::now() - published, rate);
  // The passing test recorded a new publication.
  TMV_MutexLocker lock(m_service.GetLock());
  EXPECT_FALSE(moderated->IsReadyToPublish());
}

// both has a list and a range, and only the allowed value list is written. Volume's step of -1
// writes no step element, while CurrentTrack's step of 1 is written after the maximum. A minimum
// of -5 is written as given despite ui4, and the default value comes before the range.
TEST_F(StateVariableTest, scpd_element_writes_the_list_or_else_the_range) {
  FRW_StateVariable* both = Make("TransportState", "string", false, {"PLAYING", "STOPPED"});
  both->SetRange({0, 10, 1});
  FRW_StateVariable* range = Make("Volume", "ui4", true);
  ASSERT_EQ(TMV_SUCCESS, range->SetDefaultValue("4294967295"));
  range->SetRange({-5, 4294967295, -1});
  FRW_StateVariable* stepped = Make("CurrentTrack", "ui4", false);
  stepped->SetRange({0, 65535, 1});
  FRW_StateVariable* neither = Make("A_ARG_TYPE_InstanceID", "ui4", false);

  EXPECT_EQ(
      "<serviceStateTable><stateVariable sendEvents=\"no\"><name>TransportState</name>"
      "<dataType>string</dataType><allowedValueList><allowedValue>PLAYING</allowedValue>"
      "<allowedValue>STOPPED</allowedValue></allowedValueList></stateVariable>"
      "</serviceStateTable>",
      Scpd(*both));
  EXPECT_EQ(
      "<serviceStateTable><stateVariable sendEvents=\"yes\"><name>Volume</name>"
      "<dataType>ui4</dataType><defaultValue>4294967295</defaultValue><allowedValueRange>"
      "<minimum>-5</minimum><maximum>4294967295</maximum></allowedValueRange></stateVariable>"
      "</serviceStateTable>",
      Scpd(*range));
  EXPECT_NE(std::string::npos, Scpd(*stepped).find("<maximum>65535</maximum><step>1</step>"));
  EXPECT_EQ(
      "<serviceStateTable><stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_InstanceID</name>"
      "<dataType>ui4</dataType></stateVariable></serviceStateTable>",
      Scpd(*neither));
  // A null parent makes AddScpdElement fail.
  EXPECT_EQ(TMV_FAILURE, neither->AddScpdElement(nullptr));
}

// Extra attributes are written in the order they were first set. Setting Channel again changes its
// value in place, and val always comes after them.
TEST_F(StateVariableTest, last_change_element_carries_extra_attributes_before_val) {
  FRW_StateVariable* volume = Make("Volume", "ui2", false);
  ASSERT_EQ(TMV_SUCCESS, volume->SetExtraAttribute("Channel", "Master"));
  ASSERT_EQ(TMV_SUCCESS, volume->SetExtraAttribute("Other", "x"));
  ASSERT_EQ(TMV_SUCCESS, volume->SetExtraAttribute("Channel", "LF"));  // keeps its place
  ASSERT_EQ(TMV_SUCCESS, volume->SetValue("35"));
  TMV_XmlElementNode element("Volume");
  {
    TMV_MutexLocker lock(m_service.GetLock());
    ASSERT_EQ(TMV_SUCCESS, volume->FillLastChangeElement(&element));
  }
  TMV_String text;
  ASSERT_EQ(TMV_SUCCESS, FRW_XmlUtil::WriteToText(&element, text, false, 0));
  EXPECT_STREQ("<Volume Channel=\"LF\" Other=\"x\" val=\"35\"/>", text.GetChars());
}

// An argument marked retval gets an empty retval element after its relatedStateVariable, which is
// written by the variable's name.
TEST_F(StateVariableTest, argument_description_writes_its_scpd_element) {
  FRW_StateVariable* instance = Make("A_ARG_TYPE_InstanceID", "ui4", false);
  const FRW_ArgumentDesc plain("InstanceID", 0, "in", instance, false);
  const FRW_ArgumentDesc retval("Result", 1, "out", instance, true);
  TMV_XmlElementNode list("argumentList");
  ASSERT_EQ(TMV_SUCCESS, plain.AddScpdElement(&list));
  ASSERT_EQ(TMV_SUCCESS, retval.AddScpdElement(&list));
  TMV_String text;
  ASSERT_EQ(TMV_SUCCESS, FRW_XmlUtil::WriteToText(&list, text, false, 0));
  EXPECT_STREQ(
      "<argumentList><argument><name>InstanceID</name><direction>in</direction>"
      "<relatedStateVariable>A_ARG_TYPE_InstanceID</relatedStateVariable></argument>"
      "<argument><name>Result</name><direction>out</direction>"
      "<relatedStateVariable>A_ARG_TYPE_InstanceID</relatedStateVariable><retval/></argument>"
      "</argumentList>",
      text.GetChars());
}

// Create finds the argument description by name without case ("UNIT" finds "Unit") and validates
// the value against the related variable. On any failure it sets the out pointer to null.
TEST_F(StateVariableTest, an_argument_is_made_only_with_a_known_name_and_an_allowed_value) {
  FRW_StateVariable* mode = Make("A_ARG_TYPE_SeekMode", "string", false, {"REL_TIME"});
  FRW_ActionDesc seek("Seek", &m_service);
  ASSERT_EQ(TMV_SUCCESS, seek.AddArgumentDesc(new FRW_ArgumentDesc("Unit", 0, "in", mode, false)));

  FRW_Argument* argument = nullptr;
  ASSERT_EQ(TMV_SUCCESS, FRW_Argument::Create(&seek, "UNIT", "REL_TIME", argument));
  std::unique_ptr<FRW_Argument> owned(argument);
  // refused starts non-null before each call, so each nulling is observed.
  FRW_Argument* refused = argument;  // each failure must null it
  EXPECT_EQ(TMV_ERROR_NO_SUCH_NAME, FRW_Argument::Create(&seek, "Target", "1", refused));
  EXPECT_EQ(nullptr, refused);
  refused = argument;
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, FRW_Argument::Create(&seek, "Unit", "FRAME", refused));
  EXPECT_EQ(nullptr, refused);
  refused = argument;
  // A null action fails as an unknown name does, with TMV_ERROR_NO_SUCH_NAME.
  EXPECT_EQ(TMV_ERROR_NO_SUCH_NAME, FRW_Argument::Create(nullptr, "Unit", "REL_TIME", refused));
  EXPECT_EQ(nullptr, refused);
  EXPECT_EQ(seek.GetArgumentDescs()[0], argument->GetDesc());
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, argument->ValidateValue("rel_time"));
  // A refused SetValue keeps the value that Create set.
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, argument->SetValue("rel_time"));
  EXPECT_STREQ("REL_TIME", argument->GetValue().GetChars());
}

// Four writers and one reader share the service lock. The reader must only ever see a whole
// allowed value.
TEST_F(StateVariableTest, setters_and_readers_on_many_threads_share_the_service_lock) {
  FRW_StateVariable* state = Make("TransportState", "string", false, {"PLAYING", "STOPPED"});
  FRW_StateVariable* uri = Make("AVTransportURI", "string", false);
  ASSERT_EQ(TMV_SUCCESS, state->SetValue("PLAYING"));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        EXPECT_EQ(TMV_SUCCESS, state->SetValue((i + t) % 2 == 0 ? "PLAYING" : "STOPPED"));
        EXPECT_EQ(TMV_SUCCESS, uri->SetValue(std::to_string(i % 7).c_str()));
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 500; ++i) {
      TMV_String value;
      EXPECT_EQ(TMV_SUCCESS, state->CopyValue(value));
      EXPECT_TRUE(value == "PLAYING" || value == "STOPPED");
    }
  });
  for (std::thread& thread : threads) thread.join();
  TMV_String value;
  ASSERT_EQ(TMV_SUCCESS, uri->CopyValue(value));
  // Every writer's last pass has i = 499, and 499 = 7 × 71 + 2, so every thread writes "2" last,
  // whatever order the threads finish in.
  EXPECT_STREQ("2", value.GetChars());  // 499 % 7, the last of every thread
}

}  // namespace
