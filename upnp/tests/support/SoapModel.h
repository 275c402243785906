// Services of a media renderer built by hand, as far as the captured SOAP
// requests of testdata/wire/soap use them, and the reading of a control
// request's body into an action the way the device host does it. Shared by
// the SOAP tests, the SOAP benchmark and the SOAP fuzz target; header-only,
// so that the benchmark and the fuzz target need no test library.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "runtime/TMV_Result.h"
#include "runtime/text/TMV_String.h"
#include "runtime/xml/TMV_XmlElementNode.h"
#include "upnp/core/FRW_Action.h"
#include "upnp/core/FRW_Service.h"
#include "upnp/core/FRW_StateVariable.h"
#include "upnp/core/FRW_XmlUtil.h"
#include "upnp/http/FRW_HttpTools.h"

namespace quorbel_test {

constexpr const char* kAvTransportType = "urn:schemas-upnp-org:service:AVTransport:1";
constexpr const char* kRenderingControlType = "urn:schemas-upnp-org:service:RenderingControl:1";
constexpr const char* kConnectionManagerType = "urn:schemas-upnp-org:service:ConnectionManager:1";

struct VariableSpec {
  const char* name;
  const char* dataType;
  bool sendsEvents;
  std::vector<const char*> allowed;
};

struct ArgumentSpec {
  const char* name;
  const char* direction;
  const char* variable;  // the related state variable
};

struct ActionSpec {
  const char* name;
  std::vector<ArgumentSpec> arguments;
};

// One service with its state variables and action descriptions built by
// hand rather than read from an SCPD, and owned here rather than by the
// service.
class ServiceModel {
 public:
  ServiceModel(const char* type, const std::vector<VariableSpec>& variables,
               const std::vector<ActionSpec>& actions)
      : m_service(nullptr, type, nullptr, nullptr, nullptr) {
    for (const VariableSpec& spec : variables) {
      std::unique_ptr<FRW_StateVariable> variable(new FRW_StateVariable(&m_service));
      Check(variable->SetName(spec.name));
      Check(variable->SetDataType(spec.dataType));
      variable->SetSendingEvents(spec.sendsEvents);
      for (const char* value : spec.allowed) Check(variable->AddAllowedValue(value));
      m_variables.push_back(std::move(variable));
    }
    for (const ActionSpec& spec : actions) {
      std::unique_ptr<FRW_ActionDesc> action(new FRW_ActionDesc(spec.name, &m_service));
      int32_t position = 0;
      for (const ArgumentSpec& argument : spec.arguments) {
        Check(action->AddArgumentDesc(new FRW_ArgumentDesc(
            argument.name, position++, argument.direction, Variable(argument.variable), false)));
      }
      m_actions.push_back(std::move(action));
    }
  }

  FRW_Service& Service() { return m_service; }

  // Null when the model has none of the name (letter case ignored).
  FRW_StateVariable* Variable(const char* name) const {
    for (const auto& variable : m_variables) {
      if (variable->GetName().Compare(name, true) == 0) return variable.get();
    }
    return nullptr;
  }
  FRW_ActionDesc* Action(const char* name) const {
    for (const auto& action : m_actions) {
      if (action->GetName().Compare(name, true) == 0) return action.get();
    }
    return nullptr;
  }

 private:
  // The model is built from fixed tables; a failure there is a broken test.
  static void Check(TMV_Result result) {
    if (TMV_Failed(result)) abort();
  }

  FRW_Service m_service;
  std::vector<std::unique_ptr<FRW_StateVariable>> m_variables;
  std::vector<std::unique_ptr<FRW_ActionDesc>> m_actions;
};

inline ServiceModel* NewAvTransport() {
  const std::vector<VariableSpec> variables = {
      {"TransportState",
       "string",
       false,
       {"STOPPED", "PLAYING", "TRANSITIONING", "PAUSED_PLAYBACK", "NO_MEDIA_PRESENT"}},
      {"TransportStatus", "string", false, {"OK", "ERROR_OCCURRED"}},
      {"TransportPlaySpeed", "string", false, {"1"}},
      {"NumberOfTracks", "ui4", false, {}},
      {"CurrentMediaDuration", "string", false, {}},
      {"AVTransportURI", "string", false, {}},
      {"AVTransportURIMetaData", "string", false, {}},
      {"NextAVTransportURI", "string", false, {}},
      {"NextAVTransportURIMetaData", "string", false, {}},
      {"PlaybackStorageMedium", "string", false, {"NONE", "NETWORK"}},
      {"RecordStorageMedium", "string", false, {"NOT_IMPLEMENTED"}},
      {"RecordMediumWriteStatus", "string", false, {"NOT_IMPLEMENTED"}},
      {"CurrentTrack", "ui4", false, {}},
      {"CurrentTrackDuration", "string", false, {}},
      {"CurrentTrackMetaData", "string", false, {}},
      {"CurrentTrackURI", "string", false, {}},
      {"RelativeTimePosition", "string", false, {}},
      {"AbsoluteTimePosition", "string", false, {}},
      {"RelativeCounterPosition", "i4", false, {}},
      {"AbsoluteCounterPosition", "i4", false, {}},
      {"LastChange", "string", true, {}},
      {"A_ARG_TYPE_SeekMode", "string", false, {"TRACK_NR", "REL_TIME", "ABS_TIME"}},
      {"A_ARG_TYPE_SeekTarget", "string", false, {}},
      {"A_ARG_TYPE_InstanceID", "ui4", false, {}},
  };
  const ArgumentSpec instance = {"InstanceID", "in", "A_ARG_TYPE_InstanceID"};
  const std::vector<ActionSpec> actions = {
      {"SetAVTransportURI",
       {instance,
        {"CurrentURI", "in", "AVTransportURI"},
        {"CurrentURIMetaData", "in", "AVTransportURIMetaData"}}},
      {"GetMediaInfo",
       {instance,
        {"NrTracks", "out", "NumberOfTracks"},
        {"MediaDuration", "out", "CurrentMediaDuration"},
        {"CurrentURI", "out", "AVTransportURI"},
        {"CurrentURIMetaData", "out", "AVTransportURIMetaData"},
        {"NextURI", "out", "NextAVTransportURI"},
        {"NextURIMetaData", "out", "NextAVTransportURIMetaData"},
        {"PlayMedium", "out", "PlaybackStorageMedium"},
        {"RecordMedium", "out", "RecordStorageMedium"},
        {"WriteStatus", "out", "RecordMediumWriteStatus"}}},
      {"GetTransportInfo",
       {instance,
        {"CurrentTransportState", "out", "TransportState"},
        {"CurrentTransportStatus", "out", "TransportStatus"},
        {"CurrentSpeed", "out", "TransportPlaySpeed"}}},
      {"GetPositionInfo",
       {instance,
        {"Track", "out", "CurrentTrack"},
        {"TrackDuration", "out", "CurrentTrackDuration"},
        {"TrackMetaData", "out", "CurrentTrackMetaData"},
        {"TrackURI", "out", "CurrentTrackURI"},
        {"RelTime", "out", "RelativeTimePosition"},
        {"AbsTime", "out", "AbsoluteTimePosition"},
        {"RelCount", "out", "RelativeCounterPosition"},
        {"AbsCount", "out", "AbsoluteCounterPosition"}}},
      {"Stop", {instance}},
      {"Play", {instance, {"Speed", "in", "TransportPlaySpeed"}}},
      {"Pause", {instance}},
      {"Seek",
       {instance,
        {"Unit", "in", "A_ARG_TYPE_SeekMode"},
        {"Target", "in", "A_ARG_TYPE_SeekTarget"}}},
  };
  return new ServiceModel(kAvTransportType, variables, actions);
}

inline ServiceModel* NewRenderingControl() {
  const std::vector<VariableSpec> variables = {
      {"Mute", "boolean", false, {}},
      {"Volume", "ui2", false, {}},
      {"LastChange", "string", true, {}},
      {"A_ARG_TYPE_Channel", "string", false, {"Master"}},
      {"A_ARG_TYPE_InstanceID", "ui4", false, {}},
  };
  const ArgumentSpec instance = {"InstanceID", "in", "A_ARG_TYPE_InstanceID"};
  const ArgumentSpec channel = {"Channel", "in", "A_ARG_TYPE_Channel"};
  const std::vector<ActionSpec> actions = {
      {"GetMute", {instance, channel, {"CurrentMute", "out", "Mute"}}},
      {"SetMute", {instance, channel, {"DesiredMute", "in", "Mute"}}},
      {"GetVolume", {instance, channel, {"CurrentVolume", "out", "Volume"}}},
      {"SetVolume", {instance, channel, {"DesiredVolume", "in", "Volume"}}},
  };
  return new ServiceModel(kRenderingControlType, variables, actions);
}

inline ServiceModel* NewConnectionManager() {
  const std::vector<VariableSpec> variables = {
      {"SourceProtocolInfo", "string", true, {}},
      {"SinkProtocolInfo", "string", true, {}},
      {"CurrentConnectionIDs", "string", true, {}},
      {"A_ARG_TYPE_ConnectionStatus",
       "string",
       false,
       {"OK", "ContentFormatMismatch", "InsufficientBandwidth", "UnreliableChannel", "Unknown"}},
      {"A_ARG_TYPE_ConnectionManager", "string", false, {}},
      {"A_ARG_TYPE_Direction", "string", false, {"Input", "Output"}},
      {"A_ARG_TYPE_ProtocolInfo", "string", false, {}},
      {"A_ARG_TYPE_ConnectionID", "i4", false, {}},
      {"A_ARG_TYPE_AVTransportID", "i4", false, {}},
      {"A_ARG_TYPE_RcsID", "i4", false, {}},
  };
  const std::vector<ActionSpec> actions = {
      {"GetProtocolInfo",
       {{"Source", "out", "SourceProtocolInfo"}, {"Sink", "out", "SinkProtocolInfo"}}},
      {"GetCurrentConnectionIDs", {{"ConnectionIDs", "out", "CurrentConnectionIDs"}}},
      {"PrepareForConnection",
       {{"RemoteProtocolInfo", "in", "A_ARG_TYPE_ProtocolInfo"},
        {"PeerConnectionManager", "in", "A_ARG_TYPE_ConnectionManager"},
        {"PeerConnectionID", "in", "A_ARG_TYPE_ConnectionID"},
        {"Direction", "in", "A_ARG_TYPE_Direction"},
        {"ConnectionID", "out", "A_ARG_TYPE_ConnectionID"},
        {"AVTransportID", "out", "A_ARG_TYPE_AVTransportID"},
        {"RcsID", "out", "A_ARG_TYPE_RcsID"}}},
  };
  return new ServiceModel(kConnectionManagerType, variables, actions);
}

// The body of an HTTP message: everything after the first empty line.
inline std::string HttpBody(const std::string& message) {
  const size_t end = message.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : message.substr(end + 4);
}

// The action element of a control request body: the first child element of
// the envelope's body. Null when the document is not an envelope.
inline const TMV_XmlElementNode* SoapActionElement(const TMV_XmlElementNode* root) {
  if (root == nullptr || root->GetTag().Compare("Envelope", true) != 0) return nullptr;
  const TMV_XmlElementNode* body = FRW_XmlUtil::GetChild(root, "Body", "");
  if (body == nullptr) return nullptr;
  for (const TMV_XmlNode* node : body->GetChildren()) {
    if (node->AsElementNode() != nullptr) return node->AsElementNode();
  }
  return nullptr;
}

// Reads a control request's body into an action of the model's service the
// way the device host does: the action element must be in the service's
// namespace and name an action of it; each child element then sets the
// argument its tag names (to its first text, or empty), names the
// description does not know are skipped. TMV_ERROR_INVALID_PARAMETERS when a
// value is refused (the action then holds what came before it); the parse
// failure, or TMV_FAILURE for a document that is no such request (the action
// then is null).
inline TMV_Result ReadSoapRequest(const TMV_String& body, const ServiceModel& model,
                                  std::unique_ptr<FRW_Action>& action) {
  action.reset();
  TMV_XmlElementNode* parsed = nullptr;
  const TMV_Result parse = FRW_HttpTools::ParseXmlText(body, parsed);
  std::unique_ptr<TMV_XmlElementNode> root(parsed);
  if (TMV_Failed(parse)) return parse;
  const TMV_XmlElementNode* element = SoapActionElement(root.get());
  if (element == nullptr) return TMV_FAILURE;
  const TMV_String* uri = element->GetNamespace();
  FRW_ActionDesc* desc = model.Action(element->GetTag().GetChars());
  if (desc == nullptr || uri == nullptr || *uri != desc->GetService()->GetServiceType()) {
    return TMV_FAILURE;
  }
  action.reset(new FRW_Action(desc));
  for (const TMV_XmlNode* node : element->GetChildren()) {
    const TMV_XmlElementNode* child = node->AsElementNode();
    if (child == nullptr) continue;
    const TMV_String* text = child->GetText();
    const TMV_Result result = action->SetArgumentValue(child->GetTag().GetChars(),
                                                       text != nullptr ? text->GetChars() : "");
    if (result == TMV_ERROR_INVALID_PARAMETERS) return result;
  }
  return TMV_SUCCESS;
}

}  // namespace quorbel_test
