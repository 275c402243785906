// Arbitrary cast URIs as a controller may send them, shown in the log: the
// text must carry no control byte (a forged log line, a terminal sequence),
// no user-info (a password) and stay bounded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "receiver/app/ReceiverLog.h"

namespace {

void Require(bool condition) {
  if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The URI reaches the application as a C text.
  std::string uri(reinterpret_cast<const char*>(data), size);
  uri = uri.c_str();
  std::string shown = format_log_uri(uri.c_str());
  for (char c : shown) {
    unsigned char byte = static_cast<unsigned char>(c);
    Require(byte >= 0x20 && byte != 0x7f);
  }
  Require(shown.size() <= 1024 * 4 + 3);
  size_t scheme = shown.find("://");
  if (scheme != std::string::npos && uri.find("://") == scheme) {
    size_t start = scheme + 3;
    size_t end = shown.find_first_of("/?#", start);
    std::string authority =
        shown.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Cut short, the authority may end in the "..." mark.
    Require(authority.find('@') == std::string::npos);
  }
  return 0;
}
