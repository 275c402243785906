// Arbitrary bytes as Base64 text in both alphabets, as a peer's
// credentials or any coded field may hold them: the decoder must give
// bytes or refuse the text, and never more bytes than the text can hold.
// The same bytes as data, encoded with a sample of line lengths, must give
// a text of the promised shape that decodes to the bytes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "upnp/http/FRW_HttpTools.h"

namespace {

void Require(bool condition) {
  if (!condition) abort();
}

bool IsCodeCharacter(char c, bool urlSafe) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '=') {
    return true;
  }
  return urlSafe ? (c == '-' || c == '_') : (c == '+' || c == '/');
}

// Lines of groupsPerLine groups of four characters (the last one shorter),
// "\r\n" between them only.
void RequireShape(const TMV_String& text, size_t size, uint32_t groupsPerLine, bool urlSafe) {
  const uint64_t groups = (static_cast<uint64_t>(size) + 2) / 3;
  const uint64_t breaks = groupsPerLine != 0 && groups != 0 ? (groups - 1) / groupsPerLine : 0;
  Require(text.GetLength() == groups * 4 + breaks * 2);
  const char* chars = text.GetChars();
  const uint64_t lineLength = groupsPerLine * 4ull;
  uint64_t column = 0;
  for (uint32_t i = 0; i < text.GetLength(); ++i) {
    if (groupsPerLine != 0 && column == lineLength) {
      Require(chars[i] == '\r' && chars[i + 1] == '\n' && i + 2 < text.GetLength());
      ++i;
      column = 0;
      continue;
    }
    Require(IsCodeCharacter(chars[i], urlSafe));
    ++column;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 100000) return 0;
  const char* text = size != 0 ? reinterpret_cast<const char*>(data) : "";
  for (bool urlSafe : {false, true}) {
    TMV_DataBuffer decoded;
    const TMV_Result result = FRW_HttpTools::Base64Decode(text, size, decoded, urlSafe);
    Require(result == TMV_SUCCESS || result == TMV_ERROR_INVALID_FORMAT);
    if (result == TMV_SUCCESS) {
      Require(decoded.GetDataSize() <= size / 4 * 3);
    } else {
      Require(decoded.GetDataSize() == 0);
    }
  }

  // A few line lengths per input, so that each costs about its size rather
  // than its square: none, the shortest, MIME's 76 characters, those around
  // the whole text on one line, and one the first byte picks, so that over a
  // run every length up to 256 groups is met.
  const uint32_t groups = static_cast<uint32_t>((size + 2) / 3);
  const uint32_t chosen = size != 0 ? 1 + data[0] % (groups + 1) : 1;
  const uint32_t oneShort = groups > 0 ? groups - 1 : 0;
  const uint32_t lineLengths[] = {0, 1, 2, 19, oneShort, groups, groups + 1, chosen};
  for (bool urlSafe : {false, true}) {
    for (uint32_t groupsPerLine : lineLengths) {
      TMV_String encoded;
      Require(FRW_HttpTools::Base64Encode(data, size, encoded, groupsPerLine, urlSafe) ==
              TMV_SUCCESS);
      RequireShape(encoded, size, groupsPerLine, urlSafe);
      TMV_DataBuffer decoded;
      Require(FRW_HttpTools::Base64Decode(encoded.GetChars(), encoded.GetLength(), decoded,
                                          urlSafe) == TMV_SUCCESS);
      Require(decoded.GetDataSize() == size &&
              (size == 0 || std::memcmp(decoded.GetData(), data, size) == 0));
    }
  }
  return 0;
}
