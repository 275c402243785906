// The text of one element in an XML answer, for the receiver's tests. One
// definition for every test of the program: two inline ones of the same
// name would leave the linker to pick either for all callers.
#pragma once

#include <string>

namespace quorbel_test {

// The text of the first element of the name in the body (no prefix
// expected on arguments), or "<absent>".
inline std::string ElementText(const std::string& body, const std::string& name) {
  const std::string open = "<" + name + ">";
  const size_t start = body.find(open);
  if (start == std::string::npos) {
    if (body.find("<" + name + "/>") != std::string::npos) return "";
    return "<absent>";
  }
  const size_t end = body.find("</" + name + ">", start);
  if (end == std::string::npos) return "<absent>";
  return body.substr(start + open.size(), end - start - open.size());
}

}  // namespace quorbel_test
