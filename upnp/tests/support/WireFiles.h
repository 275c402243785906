// The captured messages of testdata/wire, read whole.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace quorbel_test {

// The bytes of testdata/wire/<kind>/<name>; empty when it cannot be read.
inline std::string ReadWireFile(const std::string& kind, const std::string& name) {
  std::ifstream file(std::string(QUORBEL_TESTDATA_DIR) + "/wire/" + kind + "/" + name,
                     std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// The body of a captured HTTP message: what follows the empty line that ends
// its head. None of the captures is chunked.
inline std::string ReadWireBody(const std::string& kind, const std::string& name) {
  const std::string message = ReadWireFile(kind, name);
  const size_t end = message.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : message.substr(end + 4);
}

}  // namespace quorbel_test
