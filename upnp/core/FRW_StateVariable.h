// State variables of a service, the argument descriptions of its actions
// that refer to them, and argument values of one invocation, which the
// related state variable validates.
#pragma once

#include <cstdint>
#include <memory>

#include "runtime/TMV_Result.h"
#include "runtime/system/TMV_TimeStamp.h"
#include "runtime/text/TMV_Array.h"
#include "runtime/text/TMV_Map.h"
#include "runtime/text/TMV_String.h"
#include "runtime/xml/TMV_XmlElementNode.h"

class FRW_ActionDesc;
class FRW_Service;

// The SCPD's "allowedValueRange". Signed 64-bit, so every "ui4" and "i4"
// bound (the "ui4" maximum 4294967295 included) is kept and written back as
// it was read.
struct FRW_StateVariableRange {
  int64_t minimum = 0;
  int64_t maximum = 0;
  int64_t step = -1;  // -1: no step
};

// One named value of a service, held as text, with what its SCPD declares
// about it. How it is evented follows from three fields:
//   evented directly    sends events
//   LastChange member   no events of its own, a name not beginning with
//                       "A_ARG_TYPE_", and not excluded from LastChange
//   not evented         every other variable
//
// Threads: the description fields (name, type, default, flags, allowed
// values, range, extra attributes) are written while the service is built,
// before any other thread sees the variable, and only read afterwards. The
// value, the moderation rate and the last event time are guarded by the
// service's lock (FRW_Service::GetLock). Those notes are comments: the
// service's code holds that lock as its own and reaches the variables
// through pointers, which the analysis cannot tie to it.
class FRW_StateVariable {
 public:
  // The service owns the variable and outlives it; null only in tests of
  // the variable alone (then SetValue takes no lock and queues nothing).
  explicit FRW_StateVariable(FRW_Service* service);
  ~FRW_StateVariable();
  FRW_StateVariable(const FRW_StateVariable&) = delete;
  FRW_StateVariable& operator=(const FRW_StateVariable&) = delete;

  // ---- Description, filled from the SCPD ----

  TMV_Result SetName(const char* name) { return m_name.Assign(name); }
  TMV_Result SetDataType(const char* dataType) { return m_dataType.Assign(dataType); }
  TMV_Result SetDefaultValue(const char* value) { return m_defaultValue.Assign(value); }
  void SetSendingEvents(bool sendsEvents) { m_sendsEvents = sendsEvents; }
  // Appends to the allowed-value list, in document order.
  TMV_Result AddAllowedValue(const char* value);
  void SetRange(const FRW_StateVariableRange& range);
  // Keeps the variable out of LastChange for good.
  void ExcludeFromLastChange() { m_mayJoinLastChange = false; }
  // Sets an attribute written beside "val" in the LastChange element: an
  // existing name (compared exactly) keeps its place and gets the new value,
  // a new one is appended. Always 0.
  TMV_Result SetExtraAttribute(const char* name, const char* value);

  FRW_Service* GetService() const { return m_service; }
  const TMV_String& GetName() const { return m_name; }
  const TMV_String& GetDataType() const { return m_dataType; }
  const TMV_String& GetDefaultValue() const { return m_defaultValue; }
  const TMV_Array<TMV_String>& GetAllowedValues() const { return m_allowedValues; }
  // Null when the SCPD gave no range.
  const FRW_StateVariableRange* GetRange() const { return m_range.get(); }
  const TMV_Map<TMV_String, TMV_String>& GetExtraAttributes() const { return m_extraAttributes; }

  // false: whether it is evented directly; true: whether it is a LastChange
  // member.
  bool IsSendingEvents(bool indirectly) const;

  // ---- Value ----

  // Stores a new value and queues the change on the service; a value equal
  // to the current one (byte for byte) changes nothing and is not even
  // validated. TMV_FAILURE for null; TMV_ERROR_INVALID_PARAMETERS, keeping
  // the old value, for a value ValidateValue refuses.
  // Takes the service's lock: the caller must not hold it.
  TMV_Result SetValue(const char* text);
  // The same without queueing, for a caller that holds the service's lock
  // and queues the change itself (FRW_Service::AddChanged when changed is
  // true), so that a read, a change and the store form one critical
  // section (FRW_Service::IncStateVariable).
  TMV_Result StoreNewValue(const char* text, bool& changed);
  // Only a "string" variable (letter case ignored) with allowed values is
  // checked: the text is split at every ",", each item trimmed of spaces
  // and compared exactly with the allowed values. 0, or
  // TMV_ERROR_INVALID_PARAMETERS for the first item allowed by none (and
  // for null). Reads only description fields, so needs no lock.
  TMV_Result ValidateValue(const char* text) const;
  // Replaces the value as it is: not compared, validated or queued. For
  // the LastChange document, which the service builds and queues itself.
  // Caller must hold the service's lock.
  TMV_Result StoreValue(const char* text) { return m_value.Assign(text); }
  // Caller must hold the service's lock.
  const TMV_String& GetValue() const { return m_value; }
  // A copy of the value, taken under the service's lock: the caller must
  // not hold it. 0, or the copy's failure.
  TMV_Result CopyValue(TMV_String& value) const;

  // ---- Moderation ----

  // The least interval between two publications (0: none). TMV_FAILURE, rate
  // unchanged, for a variable that is not evented directly. Called while the
  // service is built, or with the service's lock held.
  TMV_Result SetRate(TMV_TimeStamp rate);
  TMV_TimeStamp GetRate() const { return m_rate; }
  // Caller must hold the service's lock. Whether the variable may be published now: always for a
  // variable never published or with rate 0, else once the rate has passed since the last
  // publication on the monotonic clock. A true answer records now as the
  // last publication.
  bool IsReadyToPublish();

  // ---- Documents ----

  // Appends the variable's "stateVariable" element of the SCPD. The first
  // failure of the tree; the element may then be partly built.
  TMV_Result AddScpdElement(TMV_XmlElementNode* parent) const;
  // Sets the extra attributes, in the order first set, and then "val" = the
  // value on the variable's LastChange element. The result of "val".
  // Caller must hold the service's lock.
  TMV_Result FillLastChangeElement(TMV_XmlElementNode* element) const;

 private:
  bool IsAllowed(const char* item, size_t length) const;

  // Not owned: the service owns this variable.
  FRW_Service* const m_service;
  std::unique_ptr<FRW_StateVariableRange> m_range;    // description; null when none
  TMV_String m_name;                                  // description
  TMV_String m_dataType;                              // description
  TMV_String m_defaultValue;                          // description
  bool m_sendsEvents;                                 // description
  bool m_mayJoinLastChange;                           // description
  TMV_TimeStamp m_rate;                               // guarded by the service's lock
  TMV_TimeStamp m_lastEventTime;                      // guarded by the service's lock; monotonic
  bool m_published;                                   // guarded by the service's lock
  TMV_Array<TMV_String> m_allowedValues;              // description
  TMV_String m_value;                                 // guarded by the service's lock
  TMV_Map<TMV_String, TMV_String> m_extraAttributes;  // description
};

// One argument of an action description: its name, its index among the
// action's arguments, its direction ("in" or "out") and the state variable
// that gives its type. Read-only once the SCPD is read; any thread may read
// it.
class FRW_ArgumentDesc {
 public:
  // The related variable belongs to the same service and outlives this
  // description.
  FRW_ArgumentDesc(const char* name, int32_t position, const char* direction,
                   FRW_StateVariable* relatedStateVariable, bool isReturnValue);

  const TMV_String& GetName() const { return m_name; }
  int32_t GetPosition() const { return m_position; }
  const TMV_String& GetDirection() const { return m_direction; }
  // Whether the direction is the given one, letter case ignored.
  bool HasDirection(const char* direction) const {
    return m_direction.Compare(direction, true) == 0;
  }
  FRW_StateVariable* GetRelatedStateVariable() const { return m_relatedStateVariable; }
  bool IsReturnValue() const { return m_isReturnValue; }

  // Appends the "argument" element of the SCPD: "name", "direction",
  // "relatedStateVariable" and, for a return value, an empty "retval". The
  // first failure of the tree.
  TMV_Result AddScpdElement(TMV_XmlElementNode* parent) const;

 private:
  TMV_String m_name;
  int32_t m_position;
  TMV_String m_direction;
  FRW_StateVariable* m_relatedStateVariable;  // not owned
  bool m_isReturnValue;
};

// The value of one argument in one invocation, always one its related state
// variable allows. Used by the one thread that handles the invocation.
class FRW_Argument {
 public:
  // Makes an argument of the description's argument with the name (letter
  // case ignored) holding the value. TMV_ERROR_NO_SUCH_NAME when the
  // description has no such argument (or is null), the validation's failure
  // when the value is refused; the argument out is then null. On success
  // the caller owns the new argument.
  static TMV_Result Create(const FRW_ActionDesc* actionDesc, const char* name, const char* value,
                           FRW_Argument*& argument);

  // Validates and stores; on failure the old value stays.
  TMV_Result SetValue(const char* text);
  // Validates without storing.
  TMV_Result ValidateValue(const char* text) const;
  const TMV_String& GetValue() const { return m_value; }
  FRW_ArgumentDesc* GetDesc() const { return m_desc; }

 private:
  explicit FRW_Argument(FRW_ArgumentDesc* desc) : m_desc(desc) {}

  FRW_ArgumentDesc* m_desc;  // not owned: the action description owns it
  TMV_String m_value;
};
