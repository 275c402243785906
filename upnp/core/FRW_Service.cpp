/*
 * Builds and serves the description side of a UPnP service. ParseScpd reads an SCPD text into
 * owned state variables and action descriptions. It runs ParseStateVariable for every variable
 * before any ParseAction, so that FindStateVariable can bind each argument to its related
 * variable. GetScpdXml and AddServiceElement write the model back as the SCPD document and as the
 * device description's service element. The value setters find the variable without the lock and
 * then change or queue values under m_lock. The finders at the end match actions, variables and
 * services by text, ignoring letter case.
 */
#include "upnp/core/FRW_Service.h"

#include <cstdint>
#include <memory>

#include "runtime/net/TMV_Url.h"
#include "runtime/xml/TMV_XmlParser.h"
#include "upnp/core/FRW_Action.h"
#include "upnp/core/FRW_DeviceData.h"
#include "upnp/core/FRW_StateVariable.h"
#include "upnp/core/FRW_XmlUtil.h"

namespace {

// The namespace GetScpdXml sets on the scpd root it writes.
constexpr const char* kServiceNamespace = "urn:schemas-upnp-org:service-1-0";

// The text of the element's child with the tag in the element's own
// namespace, cut to FRW_XmlUtil::MAX_TEXT_LENGTH; empty when there is none.
TMV_String ChildText(const TMV_XmlElementNode& element, const char* tag) {
  TMV_String text;
  // A missing child reads as the empty text, which every caller checks
  // where an empty text is not allowed.
  (void)FRW_XmlUtil::ChildText(&element, tag, text, "");
  return text;
}

// The child elements with the tag in the element's own namespace.
TMV_Array<TMV_XmlElementNode*> ChildElements(const TMV_XmlElementNode& element, const char* tag) {
  TMV_Array<TMV_XmlElementNode*> children;
  // Fails only for a null element; an array that cannot grow throws.
  (void)FRW_XmlUtil::ChildElements(&element, children, tag, "");
  return children;
}

// The range a numeric type allows, for a bound the SCPD leaves out. Data
// types are compared exactly, as the SCPD writes them in lower case.
bool DefaultBound(const TMV_String& dataType, bool lower, int64_t& bound) {
  // One row per integer data type, with its smallest and largest value. Other types have no row,
  // so a range that leaves out a bound on them makes ParseStateVariable fail.
  struct TypeRange {
    const char* type;
    int64_t lower;
    int64_t upper;
  };
  static const TypeRange kRanges[] = {
      {"ui1", 0, 255},
      {"ui2", 0, 65535},
      {"ui4", 0, 4294967295LL},
      {"i1", -128, 127},
      {"i2", -32768, 32767},
      {"i4", -2147483648LL, 2147483647},
      {"int", -2147483648LL, 2147483647},
  };
  // Example: "ui2" with lower false sets bound to 65535. "UI2" matches no row, returns false and
  // leaves bound as it was.
  for (const TypeRange& range : kRanges) {
    if (dataType == range.type) {
      bound = lower ? range.lower : range.upper;
      return true;
    }
  }
  return false;
}

// A range bound: leading blanks skipped, digits up to the first other
// character. A text that does not parse or does not fit 64 bits stores 0.
int64_t ParseBound(const TMV_String& text) {
  int64_t value = 0;
  // Example: "abc" gives 0, so a bound that does not parse cannot be told apart from a written 0.
  return TMV_Succeeded(text.ToInteger64(value, true)) ? value : 0;
}

// The sendEvents attribute turns events on for "1", "true" or "yes" in any letter case, so "YES"
// counts. "no", the empty text and any other text leave events off.
bool IsTrueText(const TMV_String& text) {
  return text.Compare("1", true) == 0 || text.Compare("true", true) == 0 ||
         text.Compare("yes", true) == 0;
}

}  // namespace
#include "upnp/eventing/FRW_EventSubscriber.h"

// ---- FRW_Service: construction and contents ----

FRW_Service::FRW_Service(FRW_DeviceData* device, const char* serviceType, const char* serviceId,
                         const char* name, const char* lastChangeNamespace)
    : m_device(device),
      m_serviceType(serviceType),
      m_serviceId(serviceId),
      m_name(name),
      m_lastChangeNamespace(lastChangeNamespace),
      m_lock(false) {
  // InitUrls cannot fail.
  if (name != nullptr) (void)InitUrls(name);
}

FRW_Service::~FRW_Service() {
  // The task's pass calls into this service: it ends before anything goes.
  EndEventTask();
  ReleaseContents();
}

void FRW_Service::ReleaseContents() {
  // Subscribers go first, with their deliveries aborted and released outside the lock, before any
  // variable they might read is deleted below.
  ReleaseSubscribers();
  {
    // The queues name variables that are about to be deleted.
    TMV_MutexLocker lock(m_lock);
    m_changedLastChangeMembers.Clear();
    m_changedEventedVariables.Clear();
  }
  // Action descriptions point at variables: they go first.
  for (FRW_ActionDesc* actionDesc : m_actionDescs) delete actionDesc;
  // Clearing after the deletes leaves no dangling pointers for a later ParseScpd or lookup.
  m_actionDescs.Clear();
  for (FRW_StateVariable* variable : m_stateVariables) delete variable;
  m_stateVariables.Clear();
}

TMV_Result FRW_Service::ParseScpd(const char* text) {
  if (text == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  // The old model goes even when the new text fails later, so a failed parse leaves a partial new
  // model, never the previous one.
  ReleaseContents();

  TMV_XmlParser parser(true);
  TMV_XmlElementNode* parsed = nullptr;
  const TMV_Result parsing = parser.Parse(text, parsed);
  // The parser hands over the root through parsed; owning it at once frees it on every return
  // below, the failing ones included.
  const std::unique_ptr<TMV_XmlElementNode> root(parsed);
  if (TMV_Failed(parsing) || root == nullptr || root->GetTag() != "scpd") return TMV_FAILURE;

  const TMV_XmlElementNode* table = FRW_XmlUtil::GetChild(root.get(), "serviceStateTable", "");
  // A table with no children fails. One whose children are all other than stateVariable passes
  // with no variables.
  if (table == nullptr || table->GetChildren().GetItemCount() == 0) return TMV_FAILURE;
  // Variables come first, so an argument may name any variable of the
  // document.
  for (const TMV_XmlElementNode* element : ChildElements(*table, "stateVariable")) {
    const TMV_Result result = ParseStateVariable(*element);
    if (TMV_Failed(result)) return result;
  }

  const TMV_XmlElementNode* actionList = FRW_XmlUtil::GetChild(root.get(), "actionList", "");
  // An SCPD without actionList is accepted as a service of variables only.
  if (actionList == nullptr) return TMV_SUCCESS;
  for (const TMV_XmlElementNode* element : ChildElements(*actionList, "action")) {
    const TMV_Result result = ParseAction(*element);
    if (TMV_Failed(result)) return result;
  }
  return TMV_SUCCESS;
}

TMV_Result FRW_Service::ParseStateVariable(const TMV_XmlElementNode& element) {
  const TMV_String name = ChildText(element, "name");
  const TMV_String dataType = ChildText(element, "dataType");
  // Name and type are required. A missing defaultValue is set as the empty text.
  if (name.IsEmpty() || dataType.IsEmpty()) return TMV_FAILURE;
  TMV_String sends;
  // A missing attribute reads as the empty text: no events.
  (void)FRW_XmlUtil::AttributeValue(&element, "sendEvents", sends, "");

  std::unique_ptr<FRW_StateVariable> created(new FRW_StateVariable(this));
  // The variable joins the list before it is filled. If Add fails, the unique_ptr deletes it; once
  // listed, ReleaseContents deletes it, even when a setter below fails.
  TMV_Result result = m_stateVariables.Add(created.get());
  if (TMV_Failed(result)) return result;
  FRW_StateVariable* variable = created.release();
  result = variable->SetName(name.GetChars());
  if (TMV_Succeeded(result)) result = variable->SetDataType(dataType.GetChars());
  if (TMV_Succeeded(result)) {
    result = variable->SetDefaultValue(ChildText(element, "defaultValue").GetChars());
  }
  if (TMV_Failed(result)) return result;
  variable->SetSendingEvents(IsTrueText(sends));

  const TMV_XmlElementNode* list = FRW_XmlUtil::GetChild(&element, "allowedValueList", "");
  // An allowedValueList takes precedence: the return after it means an allowedValueRange in the
  // same variable is never read.
  if (list != nullptr) {
    for (const TMV_XmlElementNode* allowed : ChildElements(*list, "allowedValue")) {
      // Allowed values are not cut: a value must match one whole.
      const TMV_String* value = allowed->GetText();
      // An allowedValue without text is skipped rather than failing the parse.
      if (value == nullptr) continue;
      result = variable->AddAllowedValue(value->GetChars());
      if (TMV_Failed(result)) return result;
    }
    return TMV_SUCCESS;
  }

  const TMV_XmlElementNode* rangeElement = FRW_XmlUtil::GetChild(&element, "allowedValueRange", "");
  if (rangeElement == nullptr) return TMV_SUCCESS;
  const TMV_String minimum = ChildText(*rangeElement, "minimum");
  const TMV_String maximum = ChildText(*rangeElement, "maximum");
  const TMV_String step = ChildText(*rangeElement, "step");
  FRW_StateVariableRange range;
  // Example: a "ui1" variable with only maximum 100 gets minimum 0 from DefaultBound. A "string"
  // variable whose range lacks a minimum fails.
  if (minimum.IsEmpty()) {
    if (!DefaultBound(dataType, true, range.minimum)) return TMV_FAILURE;
  } else {
    range.minimum = ParseBound(minimum);
  }
  if (maximum.IsEmpty()) {
    if (!DefaultBound(dataType, false, range.maximum)) return TMV_FAILURE;
  } else {
    range.maximum = ParseBound(maximum);
  }
  // A missing step is stored as -1; a written one goes through ParseBound, so an unparsable step
  // becomes 0.
  range.step = step.IsEmpty() ? -1 : ParseBound(step);
  variable->SetRange(range);
  return TMV_SUCCESS;
}

TMV_Result FRW_Service::ParseAction(const TMV_XmlElementNode& element) {
  const TMV_String name = ChildText(element, "name");
  if (name.IsEmpty()) return TMV_FAILURE;
  std::unique_ptr<FRW_ActionDesc> created(new FRW_ActionDesc(name.GetChars(), this));
  // Same ownership pattern as for variables: listed first, then released from the unique_ptr, so
  // ReleaseContents frees it after any later failure.
  TMV_Result result = m_actionDescs.Add(created.get());
  if (TMV_Failed(result)) return result;
  FRW_ActionDesc* actionDesc = created.release();

  const TMV_XmlElementNode* list = FRW_XmlUtil::GetChild(&element, "argumentList", "");
  // An action without arguments, or with an empty argumentList, is kept with no argument
  // descriptions.
  if (list == nullptr || list->GetChildren().GetItemCount() == 0) return TMV_SUCCESS;
  bool haveReturnValue = false;
  // Counts from 0 in document order over the argument elements added.
  int32_t position = 0;
  for (const TMV_XmlElementNode* argument : ChildElements(*list, "argument")) {
    const TMV_String argumentName = ChildText(*argument, "name");
    const TMV_String direction = ChildText(*argument, "direction");
    const TMV_String related = ChildText(*argument, "relatedStateVariable");
    if (argumentName.IsEmpty() || direction.IsEmpty() || related.IsEmpty()) return TMV_FAILURE;
    // The lookup ignores case and takes the first variable of that name; every variable was read
    // before any action, so order in the document does not matter.
    FRW_StateVariable* variable = FindStateVariable(related.GetChars());
    if (variable == nullptr) return TMV_FAILURE;
    // Read as "retVal"; the writer writes "retval".
    const bool isReturnValue = FRW_XmlUtil::GetChild(argument, "retVal", "") != nullptr;
    // Example: a second retVal argument returns TMV_FAILURE, with the arguments before it already
    // added to the action.
    if (isReturnValue && haveReturnValue) return TMV_FAILURE;
    haveReturnValue = haveReturnValue || isReturnValue;
    result = actionDesc->AddArgumentDesc(new FRW_ArgumentDesc(
        argumentName.GetChars(), position++, direction.GetChars(), variable, isReturnValue));
    if (TMV_Failed(result)) return result;
  }
  return TMV_SUCCESS;
}

TMV_Result FRW_Service::GetScpdXml(TMV_String& text) const {
  // An empty service writes nothing, and text keeps its old content.
  if (m_stateVariables.GetItemCount() == 0) return TMV_FAILURE;
  TMV_XmlElementNode root(nullptr, "scpd");
  TMV_Result result = root.SetNamespaceUri(nullptr, kServiceNamespace);
  if (TMV_Failed(result)) return result;

  // Each child is added to the stack root only once built. A return before AddChild succeeds lets
  // the unique_ptr free it.
  std::unique_ptr<TMV_XmlElementNode> specVersion(new TMV_XmlElementNode(nullptr, "specVersion"));
  result = FRW_XmlUtil::AppendTextChild(specVersion.get(), "major", "1");
  if (TMV_Succeeded(result)) result = FRW_XmlUtil::AppendTextChild(specVersion.get(), "minor", "0");
  if (TMV_Succeeded(result)) result = root.AddChild(specVersion.get());
  if (TMV_Failed(result)) return result;
  (void)specVersion.release();  // the root owns it now

  std::unique_ptr<TMV_XmlElementNode> actionList(new TMV_XmlElementNode(nullptr, "actionList"));
  result = root.AddChild(actionList.get());
  if (TMV_Failed(result)) return result;
  // The lists are attached before they are filled, so each action's and variable's element goes
  // into a node the root already owns. The order is specVersion, actionList, serviceStateTable,
  // and an action list is written even when empty.
  TMV_XmlElementNode* actions = actionList.release();  // the root owns it now
  for (const FRW_ActionDesc* actionDesc : m_actionDescs) {
    result = actionDesc->AddScpdElement(actions);
    if (TMV_Failed(result)) return result;
  }

  std::unique_ptr<TMV_XmlElementNode> table(new TMV_XmlElementNode(nullptr, "serviceStateTable"));
  result = root.AddChild(table.get());
  if (TMV_Failed(result)) return result;
  TMV_XmlElementNode* variables = table.release();  // the root owns it now
  for (const FRW_StateVariable* variable : m_stateVariables) {
    result = variable->AddScpdElement(variables);
    if (TMV_Failed(result)) return result;
  }

  TMV_String document;
  result = FRW_XmlUtil::WriteToText(&root, document, true, 2);
  if (TMV_Failed(result)) return result;
  // text changes only after writing succeeded. On any earlier failure it keeps its old content.
  text = std::move(document);
  return TMV_SUCCESS;
}

TMV_Result FRW_Service::AddServiceElement(TMV_XmlElementNode* parent,
                                          TMV_XmlElementNode** element) const {
  // Cleared first, so the caller never sees a stale pointer when the parent is null or AddChild
  // fails. Once attached, the node is handed out even if a later child fails.
  if (element != nullptr) *element = nullptr;
  if (parent == nullptr) return TMV_FAILURE;
  std::unique_ptr<TMV_XmlElementNode> created(new TMV_XmlElementNode(nullptr, "service"));
  TMV_Result result = parent->AddChild(created.get());
  if (TMV_Failed(result)) return result;
  TMV_XmlElementNode* service = created.release();  // the parent owns it now
  if (element != nullptr) *element = service;

  result = FRW_XmlUtil::AppendTextChild(service, "serviceType", m_serviceType.GetChars());
  if (TMV_Succeeded(result)) {
    result = FRW_XmlUtil::AppendTextChild(service, "serviceId", m_serviceId.GetChars());
  }
  if (TMV_Succeeded(result)) {
    // false gives the request strings, which are what the device host's URL finders compare.
    result = FRW_XmlUtil::AppendTextChild(service, "SCPDURL", GetScpdUrl(false).GetChars());
  }
  if (TMV_Succeeded(result)) {
    result = FRW_XmlUtil::AppendTextChild(service, "controlURL", GetControlUrl(false).GetChars());
  }
  if (TMV_Succeeded(result)) {
    result = FRW_XmlUtil::AppendTextChild(service, "eventSubURL", GetEventSubUrl(false).GetChars());
  }
  return result;
}

// ---- FRW_Service: identity and URLs ----

TMV_Result FRW_Service::ForceVersion(uint32_t version) {
  if (version == 0 || m_serviceType.IsEmpty()) return TMV_FAILURE;
  // Example: "urn:schemas-upnp-org:service:AVTransport:1" with version 2 becomes
  // "...:AVTransport:2". The work is on a copy, so a failed Append leaves the type unchanged.
  TMV_String type = m_serviceType.SubString(0, m_serviceType.GetLength() - 1);
  TMV_Result result = type.Append(TMV_String::FromUnsignedInteger(version));
  if (TMV_Failed(result)) return result;
  m_serviceType = std::move(type);
  return TMV_SUCCESS;
}

TMV_Result FRW_Service::InitUrls(const char* name) {
  // Without a device the UUID part is empty, giving for example "AVTransport//scpd.xml".
  const TMV_String prefix =
      TMV_String(name) + "/" + (m_device != nullptr ? m_device->GetUuid() : TMV_String()) + "/";
  m_scpdUrl = prefix + "scpd.xml";
  m_controlUrl = prefix + "control.xml";
  m_eventSubUrl = prefix + "event.xml";
  return TMV_SUCCESS;
}

TMV_String FRW_Service::MakeUrl(const TMV_String& url, bool absolute) const {
  // Without a device there is no base, so the stored text comes back whether absolute is asked or
  // not.
  if (m_device == nullptr) return url;
  const TMV_HttpUrl made = m_device->MakeAbsoluteUrl(url.GetChars());
  return absolute ? made.ToString(true) : made.ToRequestString();
}

// ---- FRW_Service: lookups ----

TMV_Result FRW_Service::AddStateVariable(FRW_StateVariable* variable) {
  if (variable == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  return m_stateVariables.Add(variable);
}

FRW_StateVariable* FRW_Service::FindStateVariable(const char* name) const {
  if (name == nullptr) return nullptr;
  FRW_StateVariable* found = nullptr;
  // No match, or a failing Find, gives null.
  return TMV_Succeeded(m_stateVariables.Find(FRW_StateVariableNameFinder(name), found)) ? found
                                                                                        : nullptr;
}

FRW_ActionDesc* FRW_Service::FindActionDesc(const char* name) const {
  if (name == nullptr) return nullptr;
  FRW_ActionDesc* found = nullptr;
  return TMV_Succeeded(m_actionDescs.Find(FRW_ActionDescNameFinder(name), found)) ? found : nullptr;
}

bool FRW_Service::IsSubscribable() const {
  // A service with no variables is never subscribable.
  for (const FRW_StateVariable* variable : m_stateVariables) {
    if (variable->IsSendingEvents(false)) return true;
  }
  return false;
}

// ---- FRW_Service: state-variable setters ----

TMV_Result FRW_Service::SetStateVariable(const char* name, const char* value) {
  FRW_StateVariable* variable = FindStateVariable(name);
  if (variable == nullptr) return TMV_FAILURE;
  // SetValue takes the lock and queues the change itself, so no lock is held here.
  return variable->SetValue(value);
}

// Rates and extra attributes are read by the eventing pass under the lock,
// so they are written under it too, whenever the setter is called.
TMV_Result FRW_Service::SetStateVariableRate(const char* name, TMV_TimeStamp rate) {
  // The lookup runs before locking, since the variable list is description and unchanged once the
  // service is built.
  FRW_StateVariable* variable = FindStateVariable(name);
  if (variable == nullptr) return TMV_FAILURE;
  TMV_MutexLocker lock(m_lock);
  return variable->SetRate(rate);
}

TMV_Result FRW_Service::SetStateVariableAttribute(const char* name, const char* attribute,
                                                  const char* value) {
  FRW_StateVariable* variable = FindStateVariable(name);
  if (variable == nullptr) return TMV_FAILURE;
  TMV_MutexLocker lock(m_lock);
  return variable->SetExtraAttribute(attribute, value);
}

TMV_Result FRW_Service::GetStateVariableValue(const char* name, TMV_String& value) const {
  const FRW_StateVariable* variable = FindStateVariable(name);
  if (variable == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  return variable->CopyValue(value);
}

// Read, add and store under one lock, so two increments on two threads
// never give one.
TMV_Result FRW_Service::IncStateVariable(const char* name) {
  FRW_StateVariable* variable = FindStateVariable(name);
  if (variable == nullptr) return TMV_FAILURE;
  TMV_MutexLocker lock(m_lock);
  // A reference into the variable, only valid while the lock keeps other writers out.
  const TMV_String& value = variable->GetValue();
  int32_t number = 0;
  if (value.IsEmpty() || TMV_Failed(value.ToInteger32(number, true))) return TMV_FAILURE;
  // Refused before adding, as number + 1 would overflow a signed 32-bit int.
  if (number == INT32_MAX) return TMV_FAILURE;
  bool changed = false;
  // changed reports whether the stored text differs. Example: "7" stores "8", and the variable is
  // queued through AddChanged, which needs the lock held here.
  const TMV_Result stored =
      variable->StoreNewValue(TMV_String::FromInteger(number + 1).GetChars(), changed);
  // Queueing cannot fail in a way the caller could act on.
  if (changed) (void)AddChanged(variable);
  return stored;
}

// ---- Finders ----

bool FRW_ActionDescNameFinder::operator()(const FRW_ActionDesc* actionDesc) const {
  return actionDesc != nullptr && actionDesc->GetName().Compare(m_name, true) == 0;
}

bool FRW_StateVariableNameFinder::operator()(const FRW_StateVariable* variable) const {
  return variable != nullptr && variable->GetName().Compare(m_name, true) == 0;
}

bool FRW_ServiceTypeFinder::operator()(const FRW_Service* service) const {
  if (service == nullptr) return false;
  // Example: "urn:schemas-upnp-org:service:AVTransport:*" matches types ending ":1" or ":2"; the
  // prefix comparison ignores case like the exact one.
  if (m_type.EndsWith("*")) {
    return service->GetServiceType().StartsWith(
        m_type.SubString(0, m_type.GetLength() - 1).GetChars(), true);
  }
  return service->GetServiceType().Compare(m_type, true) == 0;
}

bool FRW_ServiceIDFinder::operator()(const FRW_Service* service) const {
  return service != nullptr && service->GetServiceId().Compare(m_id, true) == 0;
}

bool FRW_ServiceNameFinder::operator()(const FRW_Service* service) const {
  return service != nullptr && service->GetServiceName().Compare(m_name, true) == 0;
}

bool FRW_ServiceUrlFinder::operator()(const FRW_Service* service) const {
  if (service == nullptr) return false;
  const bool absolute = m_url.StartsWith("http://");
  TMV_String url;
  switch (m_kind) {
    case SCPD:
      url = service->GetScpdUrl(absolute);
      break;
    case CONTROL:
      url = service->GetControlUrl(absolute);
      break;
    case EVENT_SUB:
      url = service->GetEventSubUrl(absolute);
      break;
  }
  // An unknown kind leaves url empty, which matches only an empty text.
  return url.Compare(m_url, true) == 0;
}
