/*
 * Implements a service's state variables, the argument descriptions that point to them, and the
 * argument values of one invocation. SetValue compares, validates and stores a variable's text
 * through StoreNewValue under the service's lock, then queues the change on the service.
 * IsReadyToPublish later decides, by the variable's rate, whether a queued change may go out now.
 * An argument has no rules of its own: when its description names a related variable, that
 * variable's ValidateValue decides what it accepts. The AddScpdElement methods build the SCPD tree
 * and stop at the first failed append; FillLastChangeElement writes one variable's LastChange
 * element.
 */
#include "upnp/core/FRW_StateVariable.h"

#include <cstring>

#include "runtime/system/TMV_System.h"
#include "upnp/core/FRW_Action.h"
#include "upnp/core/FRW_Service.h"
#include "upnp/core/FRW_XmlUtil.h"

namespace {

// Variables with this prefix only type arguments; they never join LastChange.
constexpr const char* kArgumentTypePrefix = "A_ARG_TYPE_";

}  // namespace

// ---- FRW_StateVariable ----

FRW_StateVariable::FRW_StateVariable(FRW_Service* service)
    : m_service(service),
      m_sendsEvents(false),
      m_mayJoinLastChange(true),
      m_rate(),
      m_lastEventTime(),
      m_published(false) {}

FRW_StateVariable::~FRW_StateVariable() = default;

TMV_Result FRW_StateVariable::AddAllowedValue(const char* value) {
  return m_allowedValues.Add(TMV_String(value));
}

void FRW_StateVariable::SetRange(const FRW_StateVariableRange& range) {
  m_range.reset(new FRW_StateVariableRange(range));
}

TMV_Result FRW_StateVariable::SetExtraAttribute(const char* name, const char* value) {
  return m_extraAttributes.Put(TMV_String(name), TMV_String(value));
}

bool FRW_StateVariable::IsSendingEvents(bool indirectly) const {
  if (!indirectly) return m_sendsEvents;
  return !m_sendsEvents && !m_name.StartsWith(kArgumentTypePrefix) && m_mayJoinLastChange;
}

TMV_Result FRW_StateVariable::SetValue(const char* text) {
  bool changed = false;
  // Without a service there is no lock to take and no queue to tell, but the value is still
  // compared and validated.
  if (m_service == nullptr) return StoreNewValue(text, changed);

  // Compare, store and queue in one critical section, so a change is never
  // published before its value is in place, nor lost between two setters.
  TMV_MutexLocker lock(m_service->GetLock());
  const TMV_Result stored = StoreNewValue(text, changed);
  // Queueing cannot fail in a way the setter could act on: the value is
  // stored either way.
  if (changed) (void)m_service->AddChanged(this);
  return stored;
}

TMV_Result FRW_StateVariable::StoreNewValue(const char* text, bool& changed) {
  changed = false;
  if (text == nullptr) return TMV_FAILURE;
  // Checked before validation, so setting the current value again returns success with changed
  // false, and nothing is queued.
  if (m_value == text) return TMV_SUCCESS;
  const TMV_Result valid = ValidateValue(text);
  if (TMV_Failed(valid)) return valid;
  const TMV_Result stored = m_value.Assign(text);
  if (TMV_Failed(stored)) return stored;
  // Set only after Assign succeeds, so a failed store never queues a change.
  changed = true;
  return TMV_SUCCESS;
}

// Scans the text in place rather than splitting it: a value of megabytes of
// commas must cost neither millions of item copies nor more than one pass.
TMV_Result FRW_StateVariable::ValidateValue(const char* text) const {
  if (text == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  if (m_dataType.Compare("string", true) != 0 || m_allowedValues.GetItemCount() == 0) {
    return TMV_SUCCESS;
  }
  // Example: with allowed values "a" and "b", the text " a, b" yields the items "a" and "b" after
  // trimming, and passes. "a,,b" or "a," also yields an empty item, which passes only if "" is
  // itself an allowed value.
  const char* item = text;
  for (;;) {
    const char* comma = strchr(item, ',');
    const char* first = item;
    const char* last = comma != nullptr ? comma : item + strlen(item);
    while (first < last && *first == ' ') ++first;
    while (last > first && last[-1] == ' ') --last;
    // The item is a pointer and a length into the caller's text, so nothing is copied and the text
    // is not modified.
    if (!IsAllowed(first, static_cast<size_t>(last - first))) return TMV_ERROR_INVALID_PARAMETERS;
    if (comma == nullptr) return TMV_SUCCESS;
    item = comma + 1;
  }
}

bool FRW_StateVariable::IsAllowed(const char* item, size_t length) const {
  for (const TMV_String& allowed : m_allowedValues) {
    // Lengths are compared first, so "a" never matches the item "ab", and memcmp reads only bytes
    // that both strings hold.
    if (allowed.GetLength() == length && memcmp(allowed.GetChars(), item, length) == 0) {
      return true;
    }
  }
  return false;
}

TMV_Result FRW_StateVariable::CopyValue(TMV_String& value) const {
  // The copy is made under the lock, so a concurrent SetValue cannot change the string while it is
  // being read.
  if (m_service == nullptr) return value.Assign(m_value.GetChars(), m_value.GetLength());
  TMV_MutexLocker lock(m_service->GetLock());
  return value.Assign(m_value.GetChars(), m_value.GetLength());
}

TMV_Result FRW_StateVariable::SetRate(TMV_TimeStamp rate) {
  // Rates are refused both for LastChange members and for variables that send no events.
  if (!IsSendingEvents(false)) return TMV_FAILURE;
  m_rate = rate;
  return TMV_SUCCESS;
}

// On the monotonic clock, so setting the wall clock back cannot hold events
// back for the length of the step.
bool FRW_StateVariable::IsReadyToPublish() {
  TMV_TimeStamp now;
  if (TMV_Failed(TMV_System::GetMonotonicTimeStamp(now))) {
    // Without a clock there is nothing to moderate by: publish rather than
    // hold the change back for ever.
    return true;
  }
  // Example: rate 200 ms, last publication at 1.00 s. A call at 1.10 s returns false and records
  // nothing; a call at 1.25 s returns true and records 1.25 s. The first call always passes,
  // because m_published is still false.
  if (m_published && m_rate.ToNanoseconds() != 0 && now < m_lastEventTime + m_rate) return false;
  m_lastEventTime = now;
  m_published = true;
  return true;
}

TMV_Result FRW_StateVariable::AddScpdElement(TMV_XmlElementNode* parent) const {
  TMV_XmlElementNode* element = nullptr;
  TMV_Result result = FRW_XmlUtil::AppendElement(parent, "stateVariable", element);
  if (TMV_Failed(result)) return result;
  result = element->SetAttribute("sendEvents", m_sendsEvents ? "yes" : "no");
  if (TMV_Succeeded(result)) {
    result = FRW_XmlUtil::AppendTextChild(element, "name", m_name.GetChars());
  }
  if (TMV_Succeeded(result)) {
    result = FRW_XmlUtil::AppendTextChild(element, "dataType", m_dataType.GetChars());
  }
  // An empty default value writes no "defaultValue" element at all.
  if (TMV_Succeeded(result) && !m_defaultValue.IsEmpty()) {
    result = FRW_XmlUtil::AppendTextChild(element, "defaultValue", m_defaultValue.GetChars());
  }
  if (TMV_Failed(result)) return result;

  // When a variable has both allowed values and a range, only the list is written.
  if (m_allowedValues.GetItemCount() > 0) {
    TMV_XmlElementNode* list = nullptr;
    result = FRW_XmlUtil::AppendElement(element, "allowedValueList", list);
    for (uint32_t i = 0; TMV_Succeeded(result) && i < m_allowedValues.GetItemCount(); ++i) {
      result = FRW_XmlUtil::AppendTextChild(list, "allowedValue", m_allowedValues[i].GetChars());
    }
  } else if (m_range != nullptr) {
    TMV_XmlElementNode* range = nullptr;
    result = FRW_XmlUtil::AppendElement(element, "allowedValueRange", range);
    if (TMV_Succeeded(result)) {
      result = FRW_XmlUtil::AppendTextChild(range, "minimum",
                                            TMV_String::FromInteger(m_range->minimum).GetChars());
    }
    if (TMV_Succeeded(result)) {
      result = FRW_XmlUtil::AppendTextChild(range, "maximum",
                                            TMV_String::FromInteger(m_range->maximum).GetChars());
    }
    // A step of -1 leaves the "step" element out. The bounds are written as signed 64-bit
    // decimals, so a "ui4" maximum of 4294967295 appears unchanged.
    if (TMV_Succeeded(result) && m_range->step != -1) {
      result = FRW_XmlUtil::AppendTextChild(range, "step",
                                            TMV_String::FromInteger(m_range->step).GetChars());
    }
  }
  return result;
}

TMV_Result FRW_StateVariable::FillLastChangeElement(TMV_XmlElementNode* element) const {
  if (element == nullptr) return TMV_FAILURE;
  for (const auto* entry : m_extraAttributes.GetEntries()) {
    // Only "val" decides: a controller can use the element without an extra
    // attribute, never without its value.
    (void)element->SetAttribute(entry->GetKey().GetChars(), entry->GetValue().GetChars());
  }
  // Set after the extra attributes, so the result reports on "val" alone.
  return element->SetAttribute("val", m_value.GetChars());
}

// ---- FRW_ArgumentDesc ----

FRW_ArgumentDesc::FRW_ArgumentDesc(const char* name, int32_t position, const char* direction,
                                   FRW_StateVariable* relatedStateVariable, bool isReturnValue)
    : m_name(name),
      m_position(position),
      m_direction(direction),
      m_relatedStateVariable(relatedStateVariable),
      m_isReturnValue(isReturnValue) {}

TMV_Result FRW_ArgumentDesc::AddScpdElement(TMV_XmlElementNode* parent) const {
  TMV_XmlElementNode* element = nullptr;
  TMV_Result result = FRW_XmlUtil::AppendElement(parent, "argument", element);
  if (TMV_Succeeded(result)) {
    result = FRW_XmlUtil::AppendTextChild(element, "name", m_name.GetChars());
  }
  if (TMV_Succeeded(result)) {
    result = FRW_XmlUtil::AppendTextChild(element, "direction", m_direction.GetChars());
  }
  if (TMV_Succeeded(result)) {
    // With no related variable the element is still written, with empty text.
    const char* related =
        m_relatedStateVariable != nullptr ? m_relatedStateVariable->GetName().GetChars() : "";
    result = FRW_XmlUtil::AppendTextChild(element, "relatedStateVariable", related);
  }
  if (TMV_Succeeded(result) && m_isReturnValue) {
    TMV_XmlElementNode* retval = nullptr;
    // "retval" stays empty: its presence alone marks the return value.
    result = FRW_XmlUtil::AppendElement(element, "retval", retval);
  }
  return result;
}

// ---- FRW_Argument ----

TMV_Result FRW_Argument::Create(const FRW_ActionDesc* actionDesc, const char* name,
                                const char* value, FRW_Argument*& argument) {
  argument = nullptr;
  // A null description is handled like an unknown name.
  FRW_ArgumentDesc* desc = actionDesc != nullptr ? actionDesc->FindArgumentDesc(name) : nullptr;
  if (desc == nullptr) return TMV_ERROR_NO_SUCH_NAME;
  // If SetValue refuses the value, the unique_ptr frees the new argument and the out parameter
  // stays null.
  std::unique_ptr<FRW_Argument> created(new FRW_Argument(desc));
  const TMV_Result result = created->SetValue(value);
  if (TMV_Failed(result)) return result;
  argument = created.release();
  return TMV_SUCCESS;
}

TMV_Result FRW_Argument::SetValue(const char* text) {
  const TMV_Result valid = ValidateValue(text);
  if (TMV_Failed(valid)) return valid;
  return m_value.Assign(text);
}

TMV_Result FRW_Argument::ValidateValue(const char* text) const {
  FRW_StateVariable* variable = m_desc->GetRelatedStateVariable();
  // With no related variable, any non-null text is accepted.
  if (variable == nullptr) return text != nullptr ? TMV_SUCCESS : TMV_ERROR_INVALID_PARAMETERS;
  return variable->ValidateValue(text);
}
