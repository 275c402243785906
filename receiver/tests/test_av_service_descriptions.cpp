/*
 * Checks the three stored service description texts and the two sink protocol lists. Each text is
 * parsed into a fresh service, and the result is compared with fixed expectations: action and
 * variable counts, allowed values, ranges, default values and evented flags. The raw texts are
 * also checked for the line endings and indentation each one keeps. The sink lists are checked
 * only as strings, by entry count, first and last entries, and the absence of spaces.
 */
#include "receiver/renderer/FRW_AVServiceDescriptions.h"

// The header under test comes first, so it is seen to compile on its own.
#include <gtest/gtest.h>

#include <string>

#include "upnp/core/FRW_Action.h"
#include "upnp/core/FRW_Service.h"
#include "upnp/core/FRW_StateVariable.h"

namespace {

// Counts commas plus one, so "a,b,c" gives 3; an empty text gives 0 rather than 1, while a
// trailing comma would count one more, empty entry.
size_t CountEntries(const std::string& list) {
  size_t count = 1;
  for (char c : list) count += c == ',' ? 1 : 0;
  return list.empty() ? 0 : count;
}

TEST(AvServiceDescriptions, each_stored_text_parses_to_its_actions_and_variables) {
  const struct {
    const char* type;
    const char* text;
    int actions;
    int variables;
  } cases[] = {
      {FRW_AV_TRANSPORT_TYPE, FRW_AV_TRANSPORT_SCPD, 15, 30},
      {FRW_CONNECTION_MANAGER_TYPE, FRW_CONNECTION_MANAGER_SCPD, 3, 10},
      {FRW_RENDERING_CONTROL_TYPE, FRW_RENDERING_CONTROL_SCPD, 8, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // Each case parses into a new service, so the counts of one text never add to those of
    // another.
    FRW_Service service(nullptr, c.type, "id", "name", nullptr);
    ASSERT_EQ(TMV_SUCCESS, service.ParseScpd(c.text));
    // The cast makes both sides of this comparison int, like the expected count.
    EXPECT_EQ(c.actions, static_cast<int>(service.GetActionDescs().GetItemCount()));
    EXPECT_EQ(c.variables, service.GetStateVariables().GetItemCount());
  }
}

// Each text has its own layout; the parser must take all three.
TEST(AvServiceDescriptions, the_three_texts_keep_their_different_layouts) {
  const std::string avt = FRW_AV_TRANSPORT_SCPD;
  const std::string cm = FRW_CONNECTION_MANAGER_SCPD;
  const std::string rc = FRW_RENDERING_CONTROL_SCPD;
  // The AVTransport text uses bare newlines with three-space indents and ends on '>' with no final
  // line break.
  EXPECT_EQ(std::string::npos, avt.find('\r'));
  EXPECT_NE(std::string::npos, avt.find("\n   <actionList>"));
  EXPECT_EQ('>', avt.back());
  // The ConnectionManager text uses CRLF and tab indents, single-quoted attribute values and a
  // final CRLF, which is the last 9 characters.
  EXPECT_NE(std::string::npos, cm.find("\r\n\t<actionList>"));
  EXPECT_NE(std::string::npos, cm.find("sendEvents='yes'"));
  EXPECT_EQ("</scpd>\r\n", cm.substr(cm.size() - 9));
  // The RenderingControl text has trailing spaces before its CRLF and, like AVTransport, no final
  // line break.
  EXPECT_NE(std::string::npos, rc.find("<actionList>  \r\n"));
  EXPECT_EQ('>', rc.back());
  for (const std::string* text : {&avt, &cm, &rc}) {
    // find returning 0 means the declaration is the very first thing in each text, with nothing
    // before it.
    EXPECT_EQ(0u, text->find("<?xml version=\"1.0\" encoding=\"utf-8\"?>"));
  }
}

TEST(AvServiceDescriptions, variables_carry_their_allowed_values_and_ranges) {
  FRW_Service avt(nullptr, FRW_AV_TRANSPORT_TYPE, "id", "AVTransport", nullptr);
  ASSERT_EQ(TMV_SUCCESS, avt.ParseScpd(FRW_AV_TRANSPORT_SCPD));
  FRW_Service rc(nullptr, FRW_RENDERING_CONTROL_TYPE, "id", "RenderingControl", nullptr);
  ASSERT_EQ(TMV_SUCCESS, rc.ParseScpd(FRW_RENDERING_CONTROL_SCPD));

  // TRACK_NR is accepted and ABS_TIME refused, so the allowed list is enforced, not only stored.
  EXPECT_EQ(TMV_SUCCESS, avt.FindStateVariable("A_ARG_TYPE_SeekMode")->ValidateValue("TRACK_NR"));
  EXPECT_NE(TMV_SUCCESS, avt.FindStateVariable("A_ARG_TYPE_SeekMode")->ValidateValue("ABS_TIME"));
  EXPECT_NE(TMV_SUCCESS, avt.FindStateVariable("TransportPlaySpeed")->ValidateValue("2"));
  EXPECT_EQ(5u, avt.FindStateVariable("TransportState")->GetAllowedValues().GetItemCount());

  // NumberOfTracks and VolumeDB are expected with step -1, while the other two expect step 1.
  const struct {
    FRW_Service* service;
    const char* name;
    int64_t minimum, maximum, step;
  } ranges[] = {
      {&avt, "CurrentTrack", 0, 65535, 1},
      {&avt, "NumberOfTracks", 0, 65535, -1},
      {&rc, "Volume", 0, 100, 1},
      {&rc, "VolumeDB", -32767, 32767, -1},
  };
  for (const auto& r : ranges) {
    SCOPED_TRACE(r.name);
    const FRW_StateVariableRange* range = r.service->FindStateVariable(r.name)->GetRange();
    // An ASSERT inside the loop ends the whole test, so a missing range is never dereferenced
    // below.
    ASSERT_NE(nullptr, range);
    EXPECT_EQ(r.minimum, range->minimum);
    EXPECT_EQ(r.maximum, range->maximum);
    EXPECT_EQ(r.step, range->step);
  }

  // Only CurrentPlayMode has a default value.
  for (FRW_Service* service : {&avt, &rc}) {
    for (const FRW_StateVariable* variable : service->GetStateVariables()) {
      const bool playMode = variable->GetName() == "CurrentPlayMode";
      // Every variable other than CurrentPlayMode must have an empty default; the name is streamed
      // so a failure shows which variable it was.
      EXPECT_EQ(playMode ? "NORMAL" : "", std::string(variable->GetDefaultValue().GetChars()))
          << variable->GetName().GetChars();
    }
  }
  // Only LastChange is evented in these two.
  for (FRW_Service* service : {&avt, &rc}) {
    for (const FRW_StateVariable* variable : service->GetStateVariables()) {
      // Each variable's evented flag must equal whether it is LastChange, so any other evented
      // variable fails.
      EXPECT_EQ(variable->GetName() == "LastChange", variable->IsSendingEvents(false));
    }
  }
}

TEST(AvServiceDescriptions, sink_lists_hold_their_entries_in_order) {
  const std::string builtin = FRW_BUILTIN_SINK_PROTOCOL_INFO;
  const std::string receiver = FRW_RECEIVER_SINK_PROTOCOL_INFO;
  // By CountEntries, the built-in list holds 32 entries and the receiver list 15.
  EXPECT_EQ(32u, CountEntries(builtin));
  EXPECT_EQ(15u, CountEntries(receiver));
  EXPECT_EQ(0u, builtin.find("http-get:*:video/x-ms-wmv:DLNA.ORG_PN=WMVMED_PRO,"));
  EXPECT_NE(std::string::npos,
            builtin.find(",http-get:*:audio/L16;rate=44100;channels=1:DLNA.ORG_PN=LPCM,"));
  // The substring from the last comma is the final entry with its leading comma, so this pins the
  // last entry exactly.
  EXPECT_EQ(",http-get:*:video/x-ms-wmv:*", builtin.substr(builtin.rfind(',')));
  EXPECT_EQ(0u, receiver.find("http-get:*:video/mp4:*,"));
  EXPECT_EQ(",http-get:*:*:*", receiver.substr(receiver.rfind(',')));
  // No spaces means entries are joined by bare commas only.
  EXPECT_EQ(std::string::npos, builtin.find(' '));
  EXPECT_EQ(std::string::npos, receiver.find(' '));
}

}  // namespace
