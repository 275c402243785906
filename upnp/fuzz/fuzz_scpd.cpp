// Arbitrary bytes as an SCPD. Whatever part of it is read must be written
// as an SCPD that reads back into the same model, and from then on the
// document stays the same. (The first writing may drop a return-value mark:
// the reader looks for "retVal", the writer writes "retval".)
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "runtime/xml/TMV_XmlParser.h"
#include "upnp/core/FRW_Action.h"
#include "upnp/core/FRW_Service.h"
#include "upnp/core/FRW_StateVariable.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "fuzz_scpd: %s\n", what);
    abort();
  }
}

uint32_t CountElements(const TMV_String& text) {
  uint32_t count = 0;
  const char* chars = text.GetChars();
  for (uint32_t i = 0; i + 1 < text.GetLength(); ++i) {
    if (chars[i] == '<' && chars[i + 1] != '/' && chars[i + 1] != '?') ++count;
  }
  return count;
}

// Reads the text into a fresh service and writes it again. False when the
// service read no variable (there is then nothing to write).
bool ReadAndWrite(const char* text, TMV_String& written, int32_t& variables, uint32_t& actions,
                  TMV_Result& result) {
  FRW_Service service(nullptr, "urn:schemas-upnp-org:service:AVTransport:1", "id", "Fuzz", nullptr);
  result = service.ParseScpd(text);
  Check(result == TMV_SUCCESS || result == TMV_FAILURE, "a read succeeds or fails plainly");
  variables = service.GetStateVariables().GetItemCount();
  actions = service.GetActionDescs().GetItemCount();
  for (const FRW_ActionDesc* action : service.GetActionDescs()) {
    Check(service.FindActionDesc(action->GetName().GetChars()) != nullptr, "actions are found");
    for (const FRW_ArgumentDesc* argument : action->GetArgumentDescs()) {
      Check(argument->GetRelatedStateVariable() != nullptr &&
                argument->GetRelatedStateVariable()->GetService() == &service,
            "an argument's variable is the service's");
    }
  }
  // Setting each variable to its default exercises validation and queueing.
  for (const FRW_StateVariable* variable : service.GetStateVariables()) {
    const TMV_Result set = service.SetStateVariable(variable->GetName().GetChars(),
                                                    variable->GetDefaultValue().GetChars());
    Check(set == TMV_SUCCESS || set == TMV_ERROR_INVALID_PARAMETERS,
          "a set succeeds or is refused");
  }
  const TMV_Result writing = service.GetScpdXml(written);
  Check((writing == TMV_SUCCESS) == (variables > 0), "an SCPD is written exactly with variables");
  return writing == TMV_SUCCESS;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TMV_String text(reinterpret_cast<const char*>(data), size);
  TMV_String first;
  int32_t variables = 0;
  uint32_t actions = 0;
  TMV_Result result;
  if (!ReadAndWrite(text.GetChars(), first, variables, actions, result)) return 0;
  if (CountElements(first) > TMV_XmlParser::MAX_ELEMENTS) return 0;

  TMV_String second;
  int32_t secondVariables = 0;
  uint32_t secondActions = 0;
  Check(ReadAndWrite(first.GetChars(), second, secondVariables, secondActions, result),
        "what was written is read");
  Check(result == TMV_SUCCESS, "our own SCPD reads whole");
  Check(secondVariables == variables && secondActions == actions, "the model reads back whole");

  TMV_String third;
  Check(ReadAndWrite(second.GetChars(), third, secondVariables, secondActions, result),
        "the rewritten SCPD is read");
  Check(third == second, "the SCPD stays the same once written");
  return 0;
}
