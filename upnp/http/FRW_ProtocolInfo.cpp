#include "upnp/http/FRW_ProtocolInfo.h"

#include <initializer_list>
#include <utility>

#include "upnp/http/FRW_HttpServer.h"
#include "upnp/http/FRW_HttpTools.h"

namespace {

// Names and value rules of the DLNA fields, in the order they must come.
struct DlnaRule {
  const char* name;
  uint32_t length;  // the exact length of the value; 0: any but empty
};

const DlnaRule kDlnaRules[] = {
    {"DLNA.ORG_PN", 0}, {"DLNA.ORG_OP", 2},     {"DLNA.ORG_PS", 0},
    {"DLNA.ORG_CI", 1}, {"DLNA.ORG_FLAGS", 32}, {"DLNA.ORG_MAXSP", 0},
};

// The index of the DLNA field of that name (exact case), or -1.
int DlnaIndex(const TMV_String& name) {
  for (int i = 0; i < static_cast<int>(sizeof kDlnaRules / sizeof kDlnaRules[0]); ++i) {
    if (name == kDlnaRules[i].name) return i;
  }
  return -1;
}

// Splits the text into exactly four ":"-separated parts; false when it has
// another number of them.
bool SplitFour(const TMV_String& text, TMV_String (&parts)[4]) {
  uint32_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const int32_t colon = text.Find(':', start);
    if (colon < 0) return false;
    parts[i] = text.SubString(start, static_cast<uint32_t>(colon) - start);
    start = static_cast<uint32_t>(colon) + 1;
  }
  if (text.Find(':', start) >= 0) return false;
  parts[3] = text.SubString(start);
  return true;
}

bool PartMatches(const TMV_String& a, const TMV_String& b) {
  return a == "*" || b == "*" || a == b;
}

}  // namespace

FRW_ProtocolInfo::FRW_ProtocolInfo(const char* text) {
  // A text that does not read leaves the info empty and not valid, which
  // IsValid reports.
  (void)Parse(text);
}

FRW_ProtocolInfo::FRW_ProtocolInfo(const char* protocol, const char* mask, const char* contentType,
                                   const char* extra)
    : m_protocol(protocol), m_mask(mask), m_contentType(contentType), m_extra(extra) {
  // A part holding ":" would make a text of more than four parts, which
  // never reads; such an info is not valid.
  for (const TMV_String* part : {&m_protocol, &m_mask, &m_contentType, &m_extra}) {
    if (part->Find(':') >= 0) return;
  }
  // An extra that does not read leaves the info not valid, which IsValid
  // reports.
  (void)ReadExtra();
}

TMV_Result FRW_ProtocolInfo::Parse(const char* text) {
  // The copy comes first: the text may be one of this info's own fields.
  const TMV_String whole(text);
  // Nothing of an earlier text may survive a failure.
  *this = FRW_ProtocolInfo();
  if (whole.IsEmpty()) return TMV_ERROR_INVALID_PARAMETERS;
  TMV_String parts[4];
  if (!SplitFour(whole, parts)) return TMV_ERROR_INVALID_SYNTAX;
  FRW_ProtocolInfo read;
  read.m_protocol = std::move(parts[0]);
  read.m_mask = std::move(parts[1]);
  read.m_contentType = std::move(parts[2]);
  read.m_extra = std::move(parts[3]);
  const TMV_Result result = read.ReadExtra();
  if (TMV_Failed(result)) return result;
  *this = std::move(read);
  return TMV_SUCCESS;
}

TMV_Result FRW_ProtocolInfo::ReadExtra() {
  if (m_extra == "*") {
    m_valid = true;
    return TMV_SUCCESS;
  }
  TMV_String trimmed = m_extra;
  trimmed.Trim(';');
  // Every field must have the form name "=" value before any is looked at.
  TMV_List<Field> fields;
  for (const TMV_String& field : trimmed.Split(";")) {
    const int32_t equals = field.Find('=');
    if (equals < 0 || field.Find('=', static_cast<uint32_t>(equals) + 1) >= 0) {
      return TMV_ERROR_INVALID_SYNTAX;
    }
    const TMV_Result added = fields.Add(Field{field.SubString(0, static_cast<uint32_t>(equals)),
                                              field.SubString(static_cast<uint32_t>(equals) + 1)});
    if (TMV_Failed(added)) return added;
  }

  TMV_String dlna[DLNA_FIELD_COUNT];
  TMV_List<Field> others;
  int last = -1;
  for (const Field& field : fields) {
    const int index = DlnaIndex(field.name);
    if (index < 0) {
      if (field.name.Find('_') < 0) return TMV_FAILURE;
      if (field.value.IsEmpty()) continue;
      const TMV_Result added = others.Add(field);
      if (TMV_Failed(added)) return added;
      continue;
    }
    if (index <= last) return TMV_FAILURE;
    const uint32_t length = kDlnaRules[index].length;
    if (field.value.IsEmpty() || (length != 0 && field.value.GetLength() != length)) {
      return TMV_FAILURE;
    }
    dlna[index] = field.value;
    last = index;
  }

  for (int i = 0; i < DLNA_FIELD_COUNT; ++i) m_dlna[i] = std::move(dlna[i]);
  m_otherFields = std::move(others);
  m_valid = true;
  return TMV_SUCCESS;
}

TMV_String FRW_ProtocolInfo::ToString() const {
  const TMV_String head = m_protocol + ":" + m_mask + ":" + m_contentType + ":";
  if (!m_valid || m_extra == "*") return head + m_extra;
  TMV_String fields;
  const auto add = [&fields](const TMV_String& name, const TMV_String& value) {
    fields = fields.IsEmpty() ? name + "=" + value : fields + ";" + name + "=" + value;
  };
  for (int i = 0; i < DLNA_FIELD_COUNT; ++i) {
    if (!m_dlna[i].IsEmpty()) add(kDlnaRules[i].name, m_dlna[i]);
  }
  for (const Field& field : m_otherFields) add(field.name, field.value);
  // An extra of other fields that all had empty values leaves nothing to
  // write, and an empty fourth part would not read again.
  if (fields.IsEmpty()) return head + m_extra;
  return head + fields;
}

bool FRW_ProtocolInfo::Matches(const FRW_ProtocolInfo& other) const {
  if (!PartMatches(m_protocol, other.m_protocol)) return false;
  if (!PartMatches(m_mask, other.m_mask)) return false;
  if (!PartMatches(m_contentType, other.m_contentType)) return false;
  if (m_extra == "*" || other.m_extra == "*") return true;
  // Without a profile on either side nothing is left to tell the two apart:
  // an info must at least match a copy of itself.
  if (GetPN().IsEmpty() && other.GetPN().IsEmpty()) return true;
  return !GetPN().IsEmpty() && GetPN() == other.GetPN();
}

TMV_String FRW_ProtocolInfo::ContentTypeOf(const char* text) {
  TMV_String parts[4];
  if (text == nullptr || !SplitFour(TMV_String(text), parts)) return TMV_String();
  return parts[2];
}

TMV_Result FRW_ProtocolInfo::MakeHttpGet(const char* mediaType, bool dlna, int32_t clientKind,
                                         FRW_ProtocolInfo& info) {
  if (mediaType == nullptr) {
    info = FRW_ProtocolInfo();
    return TMV_ERROR_INVALID_PARAMETERS;
  }
  const char* extras = dlna ? FRW_HttpTools::DlnaExtrasFor(mediaType, clientKind) : "*";
  return info.Parse((TMV_String("http-get:*:") + mediaType + ":" + extras).GetChars());
}

TMV_Result FRW_ProtocolInfo::MakeHttpGet(const char* mediaType, bool dlna,
                                         const FRW_HttpRequestContext* context,
                                         FRW_ProtocolInfo& info) {
  return MakeHttpGet(mediaType, dlna, FRW_HttpTools::GetClientKind(context), info);
}

TMV_Result FRW_ProtocolInfo::MakeHttpGet(FilePath file, bool dlna, int32_t clientKind,
                                         FRW_ProtocolInfo& info) {
  if (file.path == nullptr) {
    info = FRW_ProtocolInfo();
    return TMV_ERROR_INVALID_PARAMETERS;
  }
  return MakeHttpGet(FRW_HttpTools::MediaTypeForPath(file.path, clientKind), dlna, clientKind,
                     info);
}

TMV_Result FRW_ProtocolInfo::MakeHttpGet(FilePath file, bool dlna,
                                         const FRW_HttpRequestContext* context,
                                         FRW_ProtocolInfo& info) {
  if (file.path == nullptr) {
    info = FRW_ProtocolInfo();
    return TMV_ERROR_INVALID_PARAMETERS;
  }
  return MakeHttpGet(FRW_HttpServer::GetMimeType(file.path, context), dlna,
                     FRW_HttpTools::GetClientKind(context), info);
}
