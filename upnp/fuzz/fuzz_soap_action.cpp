// Arbitrary bytes as the body of a control request: parsed, read into an
// action of one fixed description whose arguments carry allowed-value lists,
// then answered. Setting an argument must leave the action as its result
// says, and the response (or fault) and the request written from the action
// must parse again, with one element per argument they carry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "runtime/streams/TMV_StringOutputStream.h"
#include "upnp/core/FRW_Action.h"
#include "upnp/http/FRW_HttpTools.h"
#include "upnp/tests/support/SoapModel.h"

namespace {

using quorbel_test::ArgumentSpec;
using quorbel_test::ServiceModel;

void Require(bool condition) {
  if (!condition) abort();
}

// Argument names of the captured requests, some of them in and some out,
// so that the fuzzer's values reach the response too.
const ServiceModel& Model() {
  static const ServiceModel* model = new ServiceModel(
      quorbel_test::kAvTransportType,
      {
          {"A_ARG_TYPE_InstanceID", "ui4", false, {}},
          {"A_ARG_TYPE_SeekMode", "string", false, {"TRACK_NR", "REL_TIME", "ABS_TIME"}},
          {"A_ARG_TYPE_SeekTarget", "string", false, {}},
          {"AVTransportURI", "string", false, {}},
          {"AVTransportURIMetaData", "string", false, {}},
          {"TransportPlaySpeed", "string", false, {"1"}},
          {"A_ARG_TYPE_Channel", "STRING", false, {"Master", "LF", ""}},
          {"Mute", "boolean", false, {}},
          {"A_ARG_TYPE_Direction", "string", false, {"Input", "Output"}},
          {"A_ARG_TYPE_ProtocolInfo", "string", false, {}},
      },
      {{"Fuzz",
        {
            {"InstanceID", "in", "A_ARG_TYPE_InstanceID"},
            {"Unit", "in", "A_ARG_TYPE_SeekMode"},
            {"Target", "out", "A_ARG_TYPE_SeekTarget"},
            {"CurrentURI", "OUT", "AVTransportURI"},
            {"CurrentURIMetaData", "out", "AVTransportURIMetaData"},
            {"Speed", "in", "TransportPlaySpeed"},
            {"Channel", "out", "A_ARG_TYPE_Channel"},
            {"DesiredMute", "in", "Mute"},
            {"Direction", "out", "A_ARG_TYPE_Direction"},
            {"RemoteProtocolInfo", "out", "A_ARG_TYPE_ProtocolInfo"},
        }}});
  return *model;
}

// The arguments of the direction the action holds.
uint32_t CountArguments(const FRW_Action& action, const char* direction) {
  uint32_t count = 0;
  for (const FRW_Argument* argument : action.GetArguments()) {
    if (argument->GetDesc()->HasDirection(direction)) ++count;
  }
  return count;
}

// The element children of the first element child of the document's body.
uint32_t CountDocumentArguments(const TMV_XmlElementNode* root) {
  const TMV_XmlElementNode* element = quorbel_test::SoapActionElement(root);
  Require(element != nullptr);
  uint32_t count = 0;
  for (const TMV_XmlNode* node : element->GetChildren()) {
    if (node->AsElementNode() != nullptr) ++count;
  }
  return count;
}

std::unique_ptr<TMV_XmlElementNode> Reparse(const TMV_String& text) {
  TMV_XmlElementNode* root = nullptr;
  Require(FRW_HttpTools::ParseXmlText(text, root) == TMV_SUCCESS);
  Require(root != nullptr);
  return std::unique_ptr<TMV_XmlElementNode>(root);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FRW_ActionDesc* desc = Model().Action("Fuzz");
  TMV_XmlElementNode* parsed = nullptr;
  if (FRW_HttpTools::ParseXmlText(TMV_String(reinterpret_cast<const char*>(data), size), parsed) !=
      TMV_SUCCESS) {
    Require(parsed == nullptr);
    return 0;
  }
  const std::unique_ptr<TMV_XmlElementNode> root(parsed);
  const TMV_XmlElementNode* element = quorbel_test::SoapActionElement(root.get());
  if (element == nullptr) element = root.get();

  FRW_Action action(desc);
  for (const TMV_XmlNode* node : element->GetChildren()) {
    const TMV_XmlElementNode* child = node->AsElementNode();
    if (child == nullptr) continue;
    const char* name = child->GetTag().GetChars();
    const TMV_String* text = child->GetText();
    const char* value = text != nullptr ? text->GetChars() : "";
    const TMV_Result result = action.SetArgumentValue(name, value);
    const FRW_Argument* argument = action.GetArgument(name);
    if (result == TMV_SUCCESS) {
      Require(argument != nullptr && argument->GetValue() == value);
    } else if (result == TMV_ERROR_NO_SUCH_NAME) {
      Require(desc->FindArgumentDesc(name) == nullptr);
    } else {
      Require(result == TMV_ERROR_INVALID_PARAMETERS && argument == nullptr);
    }
  }
  // The arguments stay in description order.
  for (uint32_t i = 1; i < action.GetArguments().GetItemCount(); ++i) {
    Require(action.GetArguments()[i - 1]->GetDesc()->GetPosition() <
            action.GetArguments()[i]->GetDesc()->GetPosition());
  }
  // Some inputs are answered with a fault whose text came from the peer.
  if (size % 5 == 0) {
    const FRW_Argument* first =
        action.GetArguments().GetItemCount() > 0 ? action.GetArguments()[0] : nullptr;
    Require(action.SetError(718, first != nullptr ? first->GetValue().GetChars() : "") ==
            TMV_SUCCESS);
  }

  TMV_String response;
  TMV_StringOutputStream responseStream(response);
  Require(action.FormatSoapResponse(responseStream) == TMV_SUCCESS);
  const std::unique_ptr<TMV_XmlElementNode> answer = Reparse(response);
  if (action.GetErrorCode() == 0) {
    Require(CountDocumentArguments(answer.get()) == CountArguments(action, "out"));
  }

  TMV_String request;
  TMV_StringOutputStream requestStream(request);
  Require(action.FormatSoapRequest(requestStream) == TMV_SUCCESS);
  Require(CountDocumentArguments(Reparse(request).get()) == CountArguments(action, "in"));
  return 0;
}
