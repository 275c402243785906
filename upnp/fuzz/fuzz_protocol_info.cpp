// Arbitrary text as a DLNA protocol info, as a control point's
// ConnectionManager list or a media server's resource states it. The parse
// must answer one of its four results; a failure must leave an empty info;
// a valid info must write a text that reads back into the same fields and
// matches it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "upnp/http/FRW_ProtocolInfo.h"

namespace {

void Require(bool condition) {
  if (!condition) abort();
}

bool SameOthers(const FRW_ProtocolInfo& a, const FRW_ProtocolInfo& b) {
  const TMV_List<FRW_ProtocolInfo::Field>& x = a.GetOtherFields();
  const TMV_List<FRW_ProtocolInfo::Field>& y = b.GetOtherFields();
  if (x.GetItemCount() != y.GetItemCount()) return false;
  auto i = x.begin();
  for (auto j = y.begin(); j != y.end(); ++i, ++j) {
    if (i->name != j->name || i->value != j->value) return false;
  }
  return true;
}

bool SameFields(const FRW_ProtocolInfo& a, const FRW_ProtocolInfo& b) {
  return a.IsValid() == b.IsValid() && a.GetProtocol() == b.GetProtocol() &&
         a.GetMask() == b.GetMask() && a.GetContentType() == b.GetContentType() &&
         a.GetPN() == b.GetPN() && a.GetOP() == b.GetOP() && a.GetPS() == b.GetPS() &&
         a.GetCI() == b.GetCI() && a.GetFlags() == b.GetFlags() && a.GetMaxSP() == b.GetMaxSP() &&
         SameOthers(a, b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 100000) return 0;
  // The parser reads a NUL-terminated text: the input up to its first NUL.
  const TMV_String text(reinterpret_cast<const char*>(data), size);
  FRW_ProtocolInfo info("http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;X_Y=1");
  const TMV_Result result = info.Parse(text.GetChars());
  if (result != TMV_SUCCESS) {
    Require(result == TMV_ERROR_INVALID_PARAMETERS || result == TMV_ERROR_INVALID_SYNTAX ||
            result == TMV_FAILURE);
    Require(SameFields(info, FRW_ProtocolInfo()) && info.GetExtra().IsEmpty());
    return 0;
  }
  Require(info.IsValid());
  Require(FRW_ProtocolInfo::ContentTypeOf(text.GetChars()) == info.GetContentType());

  const TMV_String written = info.ToString();
  FRW_ProtocolInfo again;
  Require(again.Parse(written.GetChars()) == TMV_SUCCESS);
  Require(SameFields(info, again));
  Require(again.ToString() == written);
  Require(info.Matches(again) && again.Matches(info));
  return 0;
}
