/*
 * Turns a text of name=value pairs separated by ";" into map entries by walking it one byte at a
 * time through a state machine. Each state decides whether the byte is skipped, ends a part, or is
 * appended to the name or value being built. Store files a finished pair and empties both buffers
 * for the next one. CR and LF are dropped before any state sees them. The loop has no exit of its
 * own: every return comes from a state that meets the terminating NUL or a bad byte.
 */
#include "runtime/text/TMV_ParameterList.h"

namespace {

// Where the scan stands. kAfterName is the run of spaces between a name and its "=".
// kAfterQuotedValue follows a closing quote, where only spaces, ";" or the end may come.
enum class State {
  kBeforeName,
  kInName,
  kAfterName,
  kBeforeValue,
  kInValue,
  kInQuotedValue,
  kAfterQuotedValue,
};

// Bytes below 32, which include TAB and the terminating NUL, so a state that tests this also
// rejects a text that ends there.
bool IsControl(unsigned char c) { return c < 32; }

// Trims trailing characters with TrimRight's default set and assigns through Get, so a repeated
// name overwrites the earlier value. Both buffers are emptied for the next parameter.
void Store(TMV_String& name, TMV_String& value, TMV_Map<TMV_String, TMV_String>& parameters) {
  name.TrimRight();
  value.TrimRight();
  parameters.Get(name) = value;
  name.Clear();
  value.Clear();
}

}  // namespace

TMV_Result TMV_ParseParameterList(const char* text, TMV_Map<TMV_String, TMV_String>& parameters) {
  if (text == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  TMV_String name;
  TMV_String value;
  State state = State::kBeforeName;
  for (const unsigned char* next = reinterpret_cast<const unsigned char*>(text);; ++next) {
    unsigned char c = *next;
    // Line breaks are folding, not content, except when escaped in quotes.
    if (c == '\r' || c == '\n') continue;
    TMV_String* grows = nullptr;  // the text that takes c, if any
    switch (state) {
      case State::kBeforeName:
        if (c == '\0') return TMV_SUCCESS;
        if (c == ' ' || c == '\t') break;
        // Only the first byte of a name is range-checked here: a space, a control byte or a byte
        // above 127 is refused.
        if (c < 33 || c > 127) return TMV_ERROR_INVALID_SYNTAX;
        grows = &name;
        state = State::kInName;
        break;
      case State::kInName:
        // A TAB inside a name is a control byte and fails, although a TAB before the name was
        // skipped.
        if (IsControl(c)) return TMV_ERROR_INVALID_SYNTAX;
        if (c == ' ') {
          state = State::kAfterName;
        } else if (c == '=') {
          state = State::kBeforeValue;
        } else {
          grows = &name;
        }
        break;
      case State::kAfterName:
        if (c == ' ') break;
        if (c != '=') return TMV_ERROR_INVALID_SYNTAX;
        state = State::kBeforeValue;
        break;
      case State::kBeforeValue:
        if (IsControl(c)) return TMV_ERROR_INVALID_SYNTAX;
        if (c == ' ') break;
        if (c == '"') {
          state = State::kInQuotedValue;
        } else {
          grows = &value;
          state = State::kInValue;
        }
        break;
      case State::kInValue:
        // A plain value ends at ";" or at the end of the text. For example, "a=1;b=2" stores a=1
        // on the ";" and b=2 on the NUL.
        if (c == ';' || c == '\0') {
          Store(name, value, parameters);
          if (c == '\0') return TMV_SUCCESS;
          state = State::kBeforeName;
        } else if (IsControl(c)) {
          return TMV_ERROR_INVALID_SYNTAX;
        } else {
          grows = &value;
        }
        break;
      case State::kInQuotedValue:
        // For example, b="x\"y" stores x"y. The pointer steps past the escaped byte here, so the
        // loop's own increment moves beyond it and the byte is never read as a closing quote.
        if (c == '\\') {
          // The escaped character is taken as it is, a line break included;
          // the text must not end there.
          c = *++next;
          if (c == '\0') return TMV_ERROR_INVALID_SYNTAX;
          grows = &value;
        } else if (c == '"') {
          Store(name, value, parameters);
          state = State::kAfterQuotedValue;
        } else if (IsControl(c)) {
          return TMV_ERROR_INVALID_SYNTAX;
        } else {
          grows = &value;
        }
        break;
      case State::kAfterQuotedValue:
        if (c == '\0') return TMV_SUCCESS;
        if (c == ' ') break;
        if (c != ';') return TMV_ERROR_INVALID_SYNTAX;
        state = State::kBeforeName;
        break;
    }
    if (grows != nullptr) {
      TMV_Result result = grows->Append(static_cast<char>(c));
      if (TMV_Failed(result)) return result;
    }
  }
}
