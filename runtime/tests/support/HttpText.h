// HTTP wire text for server tests, written by hand rather than by the code
// under test.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>

namespace quorbel_test {

// The body in the chunked coding: chunks of at most chunk bytes (sizes in
// upper-case hex), the last chunk and an empty trailer.
inline std::string ChunkedBody(const std::string& body, size_t chunk) {
  std::string coded;
  char line[32];
  for (size_t i = 0; i < body.size(); i += chunk) {
    size_t n = std::min(chunk, body.size() - i);
    snprintf(line, sizeof line, "%zX\r\n", n);
    coded += line + body.substr(i, n) + "\r\n";
  }
  return coded + "0\r\n\r\n";
}

}  // namespace quorbel_test
