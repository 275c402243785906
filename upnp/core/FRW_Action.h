// Actions of a service: the description of one action as its SCPD declares
// it, one invocation of it with its argument values and UPnP error, and the
// SOAP documents an invocation is answered (or sent) with.
#pragma once

#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/streams/TMV_OutputStream.h"
#include "runtime/text/TMV_Array.h"
#include "runtime/text/TMV_String.h"
#include "runtime/xml/TMV_XmlElementNode.h"
#include "upnp/core/FRW_StateVariable.h"

class FRW_Service;

// The SOAP 1.1 envelope and encoding namespaces, and the namespace of the
// UPnP error detail of a fault.
constexpr const char* FRW_SOAP_ENVELOPE_NAMESPACE = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* FRW_SOAP_ENCODING_NAMESPACE = "http://schemas.xmlsoap.org/soap/encoding/";
constexpr const char* FRW_UPNP_CONTROL_NAMESPACE = "urn:schemas-upnp-org:control-1-0";

// One action of a service: its name and its argument descriptions in SCPD
// order. Built while the service is built, read-only afterwards; any thread
// may read it.
class FRW_ActionDesc {
 public:
  // The service owns the description and outlives it.
  FRW_ActionDesc(const char* name, FRW_Service* service);
  // Deletes the argument descriptions.
  ~FRW_ActionDesc();
  FRW_ActionDesc(const FRW_ActionDesc&) = delete;
  FRW_ActionDesc& operator=(const FRW_ActionDesc&) = delete;

  const TMV_String& GetName() const { return m_name; }
  FRW_Service* GetService() const { return m_service; }

  // Appends an argument description, whose position is its index. Takes
  // ownership also on failure (it is then deleted); TMV_ERROR_INVALID_PARAMETERS
  // for null.
  TMV_Result AddArgumentDesc(FRW_ArgumentDesc* argumentDesc);
  const TMV_Array<FRW_ArgumentDesc*>& GetArgumentDescs() const { return m_argumentDescs; }
  // The first argument description with the name, letter case ignored, or
  // null.
  FRW_ArgumentDesc* FindArgumentDesc(const char* name) const;

  // Appends the "action" element of the SCPD: "name" and an "argumentList",
  // also when empty, of the argument descriptions in order. The first
  // failure of the tree.
  TMV_Result AddScpdElement(TMV_XmlElementNode* parent) const;

 private:
  TMV_String m_name;
  FRW_Service* m_service;                        // not owned
  TMV_Array<FRW_ArgumentDesc*> m_argumentDescs;  // owned, in SCPD order
};

// One invocation of an action: the values of its arguments, always in the
// order of their descriptions' positions, and the UPnP error, if any. Names
// are those of the argument descriptions, looked up ignoring letter case.
//
// Threads: an action belongs to the one thread that handles its control
// request. The only shared data it reads are state-variable values, read
// under their service's lock.
class FRW_Action {
 public:
  // The description is not owned; its service keeps it while the action
  // lives.
  explicit FRW_Action(FRW_ActionDesc* actionDesc);
  // Deletes the arguments.
  ~FRW_Action();
  FRW_Action(const FRW_Action&) = delete;
  FRW_Action& operator=(const FRW_Action&) = delete;

  FRW_ActionDesc* GetActionDesc() const { return m_actionDesc; }
  const TMV_Array<FRW_Argument*>& GetArguments() const { return m_arguments; }

  // ---- Arguments ----

  // The argument with the name, or null.
  FRW_Argument* GetArgument(const char* name) const;
  // 0 with a copy of the value; TMV_FAILURE, value untouched, when the
  // action has no such argument.
  TMV_Result GetArgumentValue(const char* name, TMV_String& value) const;
  // The value as a signed 32-bit number, leading blanks skipped and stopping
  // at the first non-digit: TMV_FAILURE when absent, else the parser's
  // result (TMV_ERROR_INVALID_PARAMETERS, TMV_ERROR_OVERFLOW).
  TMV_Result GetArgumentValueInt(const char* name, int32_t& value) const;
  // The same for an unsigned 32-bit number.
  TMV_Result GetArgumentValueUnsigned(const char* name, uint32_t& value) const;
  // true for "1", "TRUE" and "YES", false for "0", "FALSE" and "NO" (the
  // words in any letter case, the digits exactly). TMV_FAILURE, the flag
  // untouched, when absent or for any other text.
  TMV_Result GetArgumentValueBool(const char* name, bool& value) const;

  // Sets the value of the argument with the name. An existing argument
  // takes the value; when its related variable refuses it, the argument is
  // removed from the action and the failure returned. A new one is made
  // (FRW_Argument::Create: TMV_ERROR_NO_SUCH_NAME, or the refusal, with
  // nothing added) and put in its description's place.
  TMV_Result SetArgumentValue(const char* name, const char* value);
  // 0 when the argument exists and its value equals the text ignoring
  // letter case, else TMV_FAILURE.
  TMV_Result VerifyArgumentValue(const char* name, const char* expected) const;
  // 0 when every argument description of the direction ("in" for input,
  // else "out"; letter case ignored) has a value in the action; the error
  // is then cleared. TMV_FAILURE otherwise, the error untouched.
  TMV_Result VerifyArguments(bool input);

  // ---- Errors ----

  // Records a UPnP error code and its description. Always 0.
  TMV_Result SetError(int32_t code, const char* description);
  int32_t GetErrorCode() const { return m_errorCode; }
  // The description, and the code when asked for.
  const TMV_String& GetError(int32_t* code = nullptr) const;

  // ---- Out-arguments from state variables ----

  // Sets the out-argument with the name to the current value of its related
  // variable. TMV_ERROR_NO_SUCH_ITEM when the description has no such
  // argument; TMV_FAILURE when it is not "out" or has no related variable;
  // else SetArgumentValue's result. Takes the service's lock: the caller
  // must not hold it.
  TMV_Result SetArgumentOutFromStateVariable(const char* name);
  // The same for the argument description itself (TMV_ERROR_NO_SUCH_ITEM
  // for null).
  TMV_Result SetArgumentOutFromStateVariable(const FRW_ArgumentDesc* argumentDesc);
  // Every out-argument, in description order; the first failure is
  // returned at once and the later ones stay unset (TMV_FAILURE for one
  // without a related variable). Takes the service's lock like the above.
  TMV_Result SetArgumentsOutFromStateVariables();

  // ---- SOAP documents ----
  // Each is written to the stream in one write of the whole text, with an
  // XML declaration and without indentation. The first failure of building,
  // writing out or the stream is returned.

  // The fault when an error is recorded, else the response: the out-
  // arguments set, in argument order, in the action's "...Response" element.
  TMV_Result FormatSoapResponse(TMV_OutputStream& stream) const;
  // The fault for the code and description, with no action needed.
  static TMV_Result FormatSoapError(int32_t code, const char* description,
                                    TMV_OutputStream& stream);
  // The request: the in-arguments set, in argument order, in the action's
  // element. TMV_FAILURE without a description or service.
  TMV_Result FormatSoapRequest(TMV_OutputStream& stream) const;

 private:
  // The index of the argument with the name, or -1.
  int32_t FindArgumentIndex(const char* name) const;
  // The envelope or request document with the arguments of one direction.
  TMV_Result FormatSoapDocument(const char* direction, const char* suffix,
                                TMV_OutputStream& stream) const;

  FRW_ActionDesc* m_actionDesc;          // not owned
  TMV_Array<FRW_Argument*> m_arguments;  // owned, in description position order
  int32_t m_errorCode;                   // UPnP error code; 0 for none
  TMV_String m_errorDescription;
};
