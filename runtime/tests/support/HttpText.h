// HTTP for tests: wire text written by hand rather than by the code under
// test, and header lists as plain pairs to compare with a table's.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "runtime/http/TMV_HttpHeaderList.h"

namespace quorbel_test {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// The headers' names and values, in order.
inline HeaderPairs ToPairs(const TMV_HttpHeaderList& headers) {
  HeaderPairs pairs;
  for (const TMV_HttpHeader* header : headers.GetHeaders()) {
    pairs.emplace_back(header->GetName().GetChars(), header->GetValue().GetChars());
  }
  return pairs;
}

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
