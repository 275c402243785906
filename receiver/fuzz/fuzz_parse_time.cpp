// Any text as a Seek target: the time must land in 0..10^12 ms without
// undefined behaviour, and its written form must read back the same,
// whatever buffer size it is cut to.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "receiver/facade/dlna_renderer.h"

namespace {

void Require(bool condition) {
  if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const int64_t milliseconds = dlna_parse_time(text.c_str());
  Require(milliseconds >= 0 && milliseconds <= 1000000000000LL);

  char written[64];
  dlna_format_time(milliseconds, written, sizeof written);
  Require(dlna_parse_time(written) == milliseconds);

  char cut[16];
  const size_t room = size == 0 ? 1 : 1 + data[0] % sizeof cut;
  std::memset(cut, 'x', sizeof cut);
  dlna_format_time(milliseconds, cut, room);
  Require(std::strlen(cut) == std::strlen(written) || std::strlen(cut) == room - 1);
  Require(std::strncmp(cut, written, std::strlen(cut)) == 0);
  return 0;
}
