/*
 * Builds and serializes the SOAP side of a UPnP action. FRW_ActionDesc owns the argument
 * descriptions of one action, finds them by name and appends its SCPD element. FRW_Action holds
 * one invocation's argument values, kept sorted by their descriptions' positions, along with an
 * optional UPnP error code and description. Out-arguments can be filled from the related state
 * variables. The response, request and fault are each built as a whole XML tree under a shared
 * "s:Envelope"/"s:Body" skeleton and written to the stream only once the tree is complete.
 */
#include "upnp/core/FRW_Action.h"

#include <memory>

#include "upnp/core/FRW_Service.h"
#include "upnp/core/FRW_XmlUtil.h"

namespace {

// The envelope, its Body and a fault all use the "s" prefix; the action element and its
// service-type namespace use "u".
constexpr const char* kEnvelopePrefix = "s";
constexpr const char* kServicePrefix = "u";

// Makes the "s:Envelope" root with its "s:Body" and hands out the body,
// which the root owns.
TMV_Result MakeEnvelope(std::unique_ptr<TMV_XmlElementNode>& envelope, TMV_XmlElementNode*& body) {
  // Cleared first, so that on any failure the caller is left holding no body pointer.
  body = nullptr;
  envelope.reset(new TMV_XmlElementNode(kEnvelopePrefix, "Envelope"));
  TMV_Result result =
      envelope->SetAttribute(kEnvelopePrefix, "encodingStyle", FRW_SOAP_ENCODING_NAMESPACE);
  if (TMV_Succeeded(result)) {
    result = envelope->SetNamespaceUri(kEnvelopePrefix, FRW_SOAP_ENVELOPE_NAMESPACE);
  }
  if (TMV_Failed(result)) return result;
  // Held by the unique_ptr until AddChild succeeds, so a refused child is deleted here; only on
  // success is ownership released to the envelope.
  std::unique_ptr<TMV_XmlElementNode> child(new TMV_XmlElementNode(kEnvelopePrefix, "Body"));
  result = envelope->AddChild(child.get());
  if (TMV_Succeeded(result)) body = child.release();
  return result;
}

// Serializes the document and writes it in one piece, so that a stream
// that frames each write (a response body) never sees half a document.
TMV_Result WriteDocument(const TMV_XmlElementNode& root, TMV_OutputStream& stream) {
  TMV_String text;
  const TMV_Result result = FRW_XmlUtil::WriteToText(&root, text, true, 0);
  if (TMV_Failed(result)) return result;
  return stream.WriteFully(text.GetChars(), text.GetLength());
}

}  // namespace

// ---- FRW_ActionDesc ----

FRW_ActionDesc::FRW_ActionDesc(const char* name, FRW_Service* service)
    : m_name(name), m_service(service) {}

FRW_ActionDesc::~FRW_ActionDesc() {
  // Every description added through AddArgumentDesc is owned here, so each one is freed exactly
  // once.
  for (FRW_ArgumentDesc* argumentDesc : m_argumentDescs) delete argumentDesc;
}

TMV_Result FRW_ActionDesc::AddArgumentDesc(FRW_ArgumentDesc* argumentDesc) {
  // A null pointer is rejected without being owned. A failed Add deletes the description so that
  // the caller never has to clean it up.
  if (argumentDesc == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  const TMV_Result result = m_argumentDescs.Add(argumentDesc);
  if (TMV_Failed(result)) delete argumentDesc;
  return result;
}

FRW_ArgumentDesc* FRW_ActionDesc::FindArgumentDesc(const char* name) const {
  if (name == nullptr) return nullptr;
  for (FRW_ArgumentDesc* argumentDesc : m_argumentDescs) {
    // This is a linear scan, so two descriptions whose names differ only in case resolve to the
    // first one added.
    if (argumentDesc->GetName().Compare(name, true) == 0) return argumentDesc;
  }
  return nullptr;
}

TMV_Result FRW_ActionDesc::AddScpdElement(TMV_XmlElementNode* parent) const {
  // Each step runs only if the previous one succeeded. An action with no arguments still gets an
  // empty "argumentList".
  if (parent == nullptr) return TMV_FAILURE;
  TMV_XmlElementNode* action = nullptr;
  TMV_Result result = FRW_XmlUtil::AppendElement(parent, "action", action);
  if (TMV_Succeeded(result))
    result = FRW_XmlUtil::AppendTextChild(action, "name", m_name.GetChars());
  TMV_XmlElementNode* list = nullptr;
  if (TMV_Succeeded(result)) result = FRW_XmlUtil::AppendElement(action, "argumentList", list);
  for (uint32_t i = 0; TMV_Succeeded(result) && i < m_argumentDescs.GetItemCount(); ++i) {
    // The loop stops at the first argument whose element fails, leaving the list partly filled;
    // the whole tree is discarded with that result.
    result = m_argumentDescs[i]->AddScpdElement(list);
  }
  return result;
}

// ---- FRW_Action: arguments ----

FRW_Action::FRW_Action(FRW_ActionDesc* actionDesc) : m_actionDesc(actionDesc), m_errorCode(0) {}

FRW_Action::~FRW_Action() {
  for (FRW_Argument* argument : m_arguments) delete argument;
}

int32_t FRW_Action::FindArgumentIndex(const char* name) const {
  if (name == nullptr) return -1;
  // This is a linear scan that compares the description names case-insensitively, so "instanceid"
  // finds the "InstanceID" argument. A null or unknown name gives -1.
  for (uint32_t i = 0; i < m_arguments.GetItemCount(); ++i) {
    if (m_arguments[i]->GetDesc()->GetName().Compare(name, true) == 0) {
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

FRW_Argument* FRW_Action::GetArgument(const char* name) const {
  const int32_t index = FindArgumentIndex(name);
  return index >= 0 ? m_arguments[static_cast<uint32_t>(index)] : nullptr;
}

TMV_Result FRW_Action::GetArgumentValue(const char* name, TMV_String& value) const {
  const FRW_Argument* argument = GetArgument(name);
  if (argument == nullptr) return TMV_FAILURE;
  value = argument->GetValue();
  return TMV_SUCCESS;
}

TMV_Result FRW_Action::GetArgumentValueInt(const char* name, int32_t& value) const {
  const FRW_Argument* argument = GetArgument(name);
  if (argument == nullptr) return TMV_FAILURE;
  return argument->GetValue().ToInteger32(value, true);
}

TMV_Result FRW_Action::GetArgumentValueUnsigned(const char* name, uint32_t& value) const {
  const FRW_Argument* argument = GetArgument(name);
  if (argument == nullptr) return TMV_FAILURE;
  return argument->GetValue().ToInteger32U(value, true);
}

TMV_Result FRW_Action::GetArgumentValueBool(const char* name, bool& value) const {
  const FRW_Argument* argument = GetArgument(name);
  if (argument == nullptr) return TMV_FAILURE;
  const TMV_String& text = argument->GetValue();
  // The digits must match exactly while the words ignore case, so "yes" gives true and "01" or "
  // 1" gives TMV_FAILURE.
  if (text == "1" || text.Compare("TRUE", true) == 0 || text.Compare("YES", true) == 0) {
    value = true;
    return TMV_SUCCESS;
  }
  if (text == "0" || text.Compare("FALSE", true) == 0 || text.Compare("NO", true) == 0) {
    value = false;
    return TMV_SUCCESS;
  }
  return TMV_FAILURE;
}

TMV_Result FRW_Action::SetArgumentValue(const char* name, const char* value) {
  const int32_t index = FindArgumentIndex(name);
  // An argument that is already present is updated in place, so its position in the array does not
  // change.
  if (index >= 0) {
    FRW_Argument* argument = m_arguments[static_cast<uint32_t>(index)];
    const TMV_Result result = argument->SetValue(value);
    if (TMV_Succeeded(result)) return TMV_SUCCESS;
    // A refused value leaves no stale one behind: the argument goes, so a
    // later VerifyArguments reports it missing.
    (void)m_arguments.Erase(static_cast<uint32_t>(index));  // a valid index cannot fail
    delete argument;
    return result;
  }

  FRW_Argument* argument = nullptr;
  // Create resolves the name against the description, so an unknown name or a refused value adds
  // nothing.
  TMV_Result result = FRW_Argument::Create(m_actionDesc, name, value, argument);
  if (TMV_Failed(result)) return result;
  result = m_arguments.Add(argument);
  if (TMV_Failed(result)) {
    delete argument;
    return result;
  }
  // Move it down before every argument of a later position, so the
  // arguments stay in description order whatever order they are set in.
  const int32_t position = argument->GetDesc()->GetPosition();
  // Insertion step, for example: with positions [0,2,5] and a new 3 appended to give [0,2,5,3],
  // index 3 swaps with the 5 to give [0,2,3,5], then stops at the 2. Equal positions stop the
  // walk, so a duplicate lands after its equal.
  for (uint32_t i = m_arguments.GetItemCount() - 1;
       i > 0 && m_arguments[i - 1]->GetDesc()->GetPosition() > position; --i) {
    m_arguments[i] = m_arguments[i - 1];
    m_arguments[i - 1] = argument;
  }
  return TMV_SUCCESS;
}

TMV_Result FRW_Action::VerifyArgumentValue(const char* name, const char* expected) const {
  const FRW_Argument* argument = GetArgument(name);
  if (argument == nullptr || expected == nullptr) return TMV_FAILURE;
  return argument->GetValue().Compare(expected, true) == 0 ? TMV_SUCCESS : TMV_FAILURE;
}

TMV_Result FRW_Action::VerifyArguments(bool input) {
  if (m_actionDesc == nullptr) return TMV_FAILURE;
  const char* direction = input ? "in" : "out";
  // The walk goes over the descriptions rather than the set arguments, so extra arguments never
  // cause a failure; the first missing one returns at once.
  for (const FRW_ArgumentDesc* argumentDesc : m_actionDesc->GetArgumentDescs()) {
    if (!argumentDesc->HasDirection(direction)) continue;
    if (GetArgument(argumentDesc->GetName().GetChars()) == nullptr) return TMV_FAILURE;
  }
  // Clearing the error here means an action that passed verification answers with a normal
  // response unless SetError is called afterwards.
  m_errorCode = 0;
  m_errorDescription.Clear();
  return TMV_SUCCESS;
}

// ---- FRW_Action: errors ----

TMV_Result FRW_Action::SetError(int32_t code, const char* description) {
  // Any nonzero code switches FormatSoapResponse to a fault. Setting 0 turns the fault off again.
  m_errorCode = code;
  m_errorDescription = description;
  return TMV_SUCCESS;
}

const TMV_String& FRW_Action::GetError(int32_t* code) const {
  if (code != nullptr) *code = m_errorCode;
  return m_errorDescription;
}

// ---- FRW_Action: out-arguments from state variables ----

TMV_Result FRW_Action::SetArgumentOutFromStateVariable(const char* name) {
  if (m_actionDesc == nullptr) return TMV_ERROR_NO_SUCH_ITEM;
  // Without a description there is no argument to find, which gives the same result as an unknown
  // name.
  return SetArgumentOutFromStateVariable(m_actionDesc->FindArgumentDesc(name));
}

TMV_Result FRW_Action::SetArgumentOutFromStateVariable(const FRW_ArgumentDesc* argumentDesc) {
  if (argumentDesc == nullptr) return TMV_ERROR_NO_SUCH_ITEM;
  const FRW_StateVariable* variable = argumentDesc->GetRelatedStateVariable();
  // An in-argument, or one with no related variable, fails here before any value is copied.
  if (!argumentDesc->HasDirection("out") || variable == nullptr) return TMV_FAILURE;
  // Copied under the service's lock and set after it is released: setting
  // validates, which needs no lock.
  TMV_String value;
  const TMV_Result result = variable->CopyValue(value);
  if (TMV_Failed(result)) return result;
  // The value goes through SetArgumentValue, so a value the argument refuses removes it instead of
  // leaving the previous one.
  return SetArgumentValue(argumentDesc->GetName().GetChars(), value.GetChars());
}

TMV_Result FRW_Action::SetArgumentsOutFromStateVariables() {
  // Without a description there are no out-arguments, so nothing is set and the call counts as a
  // success.
  if (m_actionDesc == nullptr) return TMV_SUCCESS;
  for (const FRW_ArgumentDesc* argumentDesc : m_actionDesc->GetArgumentDescs()) {
    if (!argumentDesc->HasDirection("out")) continue;
    const TMV_Result result = SetArgumentOutFromStateVariable(argumentDesc);
    // Arguments before the failing one keep their new values; the ones after it stay as they were.
    if (TMV_Failed(result)) return result;
  }
  return TMV_SUCCESS;
}

// ---- FRW_Action: SOAP documents ----

TMV_Result FRW_Action::FormatSoapResponse(TMV_OutputStream& stream) const {
  // A recorded error replaces the whole response with a fault; the out-arguments are not written
  // at all.
  if (m_errorCode != 0) return FormatSoapError(m_errorCode, m_errorDescription.GetChars(), stream);
  return FormatSoapDocument("out", "Response", stream);
}

TMV_Result FRW_Action::FormatSoapRequest(TMV_OutputStream& stream) const {
  // An empty suffix leaves the element named after the action itself, as a request requires.
  return FormatSoapDocument("in", "", stream);
}

TMV_Result FRW_Action::FormatSoapDocument(const char* direction, const char* suffix,
                                          TMV_OutputStream& stream) const {
  if (m_actionDesc == nullptr || m_actionDesc->GetService() == nullptr) return TMV_FAILURE;
  std::unique_ptr<TMV_XmlElementNode> envelope;
  TMV_XmlElementNode* body = nullptr;
  TMV_Result result = MakeEnvelope(envelope, body);
  if (TMV_Failed(result)) return result;

  // For example, "GetPositionInfo" plus "Response" gives the element "u:GetPositionInfoResponse".
  const TMV_String tag = m_actionDesc->GetName() + suffix;
  TMV_XmlElementNode* action = nullptr;
  result = FRW_XmlUtil::AppendElement(body, tag.GetChars(), action, kServicePrefix);
  if (TMV_Succeeded(result)) {
    result = action->SetNamespaceUri(kServicePrefix,
                                     m_actionDesc->GetService()->GetServiceType().GetChars());
  }
  // The walk follows m_arguments, which is already in position order. Arguments of the other
  // direction are skipped, and an out-argument that was never set is simply absent.
  for (uint32_t i = 0; TMV_Succeeded(result) && i < m_arguments.GetItemCount(); ++i) {
    const FRW_Argument* argument = m_arguments[i];
    if (!argument->GetDesc()->HasDirection(direction)) continue;
    result = FRW_XmlUtil::AppendTextChild(action, argument->GetDesc()->GetName().GetChars(),
                                          argument->GetValue().GetChars());
  }
  if (TMV_Failed(result)) return result;
  // The stream is touched only after the whole tree has been built, so a building failure writes
  // nothing.
  return WriteDocument(*envelope, stream);
}

TMV_Result FRW_Action::FormatSoapError(int32_t code, const char* description,
                                       TMV_OutputStream& stream) {
  std::unique_ptr<TMV_XmlElementNode> envelope;
  TMV_XmlElementNode* body = nullptr;
  TMV_Result result = MakeEnvelope(envelope, body);
  TMV_XmlElementNode* fault = nullptr;
  if (TMV_Succeeded(result))
    result = FRW_XmlUtil::AppendElement(body, "Fault", fault, kEnvelopePrefix);
  // The fault code is always "s:Client", whatever the UPnP code is; the code itself goes in the
  // detail.
  if (TMV_Succeeded(result)) result = FRW_XmlUtil::AppendTextChild(fault, "faultcode", "s:Client");
  if (TMV_Succeeded(result)) {
    result = FRW_XmlUtil::AppendTextChild(fault, "faultstring", "UPnPError");
  }
  TMV_XmlElementNode* detail = nullptr;
  if (TMV_Succeeded(result)) result = FRW_XmlUtil::AppendElement(fault, "detail", detail);
  TMV_XmlElementNode* error = nullptr;
  if (TMV_Succeeded(result)) result = FRW_XmlUtil::AppendElement(detail, "UPnPError", error);
  // With a null prefix the namespace is declared as the default one on "UPnPError", so its
  // children "errorCode" and "errorDescription" carry it without a prefix.
  if (TMV_Succeeded(result)) result = error->SetNamespaceUri(nullptr, FRW_UPNP_CONTROL_NAMESPACE);
  if (TMV_Succeeded(result)) {
    result =
        FRW_XmlUtil::AppendTextChild(error, "errorCode", TMV_String::FromInteger(code).GetChars());
  }
  if (TMV_Succeeded(result)) {
    result = FRW_XmlUtil::AppendTextChild(error, "errorDescription", description);
  }
  if (TMV_Failed(result)) return result;
  return WriteDocument(*envelope, stream);
}
