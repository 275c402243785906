// Client signatures, media types, DLNA extras and Base64 of FRW_HttpTools.
#include <cstring>

#include "runtime/http/TMV_HttpFileRequestHandler.h"
#include "upnp/core/FRW_HttpRequestContext.h"
#include "upnp/http/FRW_HttpTools.h"

namespace {

// The media-type lookups return this by pointer; as a string literal it lasts for the whole
// program, so callers may keep the pointer.
constexpr const char* kOctetStream = "application/octet-stream";
constexpr const char* kAuthorization = "Authorization";

// ---- Client signatures ----

constexpr const char* kUserAgent = "User-Agent";
constexpr const char* kClientInfo = "X-AV-Client-Info";
constexpr const char* kServer = "Server";
constexpr const char* kFriendlyName = "FriendlyName.DLNA.ORG";

// One test of GetClientKind: the header's value holds one of the words
// (letter case ignored), or, with whenAbsent, the request has no such header.
struct Signature {
  const char* header;
  // When set, the test ignores the words and holds only when the header is missing from the
  // request.
  bool whenAbsent;
  const char* words[4];  // unused places are null
  // GetClientKind returns this when this test is the first to hold.
  int32_t kind;
};

// In order; the first that holds decides. Order matters: a Windows Media
// Player agent also names Windows, and a PlayStation may name itself only in
// "X-AV-Client-Info".
const Signature kSignatures[] = {
    {kUserAgent, false, {"XBox", "Xenon"}, FRW_HttpTools::CLIENT_XBOX_360},
    {kServer, false, {"Xbox"}, FRW_HttpTools::CLIENT_XBOX_360},
    {kFriendlyName, false, {"XBOX-ONE"}, FRW_HttpTools::CLIENT_XBOX_ONE},
    {kUserAgent,
     false,
     {"Windows Media Player", "Windows-Media-Player", "Mozilla/4.0", "WMFSDK"},
     FRW_HttpTools::CLIENT_WINDOWS_MEDIA_PLAYER},
    {kUserAgent, false, {"Sonos"}, FRW_HttpTools::CLIENT_SONOS},
    {kUserAgent, false, {"PLAYSTATION 3"}, FRW_HttpTools::CLIENT_PLAYSTATION_3},
    {kClientInfo, false, {"PLAYSTATION 3"}, FRW_HttpTools::CLIENT_PLAYSTATION_3},
    {kUserAgent, true, {}, FRW_HttpTools::CLIENT_UNKNOWN},
    {kUserAgent, false, {"Windows"}, FRW_HttpTools::CLIENT_WINDOWS},
    {kUserAgent, false, {"Mac", "OS X", "OSX"}, FRW_HttpTools::CLIENT_MAC},
};

bool Holds(const Signature& signature, const TMV_HttpRequest& request) {
  const TMV_String* value = request.GetHeaders().GetHeaderValue(signature.header);
  // An absent-header test never reads its words, so its empty word list is harmless.
  if (signature.whenAbsent) return value == nullptr;
  if (value == nullptr) return false;
  for (const char* word : signature.words) {
    // Find ignores case and gives a negative index when the word is absent; a match anywhere in
    // the value counts, so an agent containing "xbox" inside a longer token matches the "XBox"
    // word.
    if (word != nullptr && value->Find(word, 0, true) >= 0) return true;
  }
  return false;
}

// ---- Media types and DLNA extras ----

// A key (extension or media type, compared ignoring letter case) and what
// it gives.
struct Row {
  const char* key;
  const char* value;
};

struct Table {
  const Row* rows;
  // A count of 0 with null rows stands for clients without a table, and Lookup then never
  // dereferences the rows.
  size_t count;
};

template <size_t N>
constexpr Table TableOf(const Row (&rows)[N]) {
  return Table{rows, N};
}

const char* Lookup(const Table& table, const char* key) {
  for (size_t i = 0; i < table.count; ++i) {
    // This is a linear scan where the first row whose key equals the text, ignoring case, wins, so
    // "AVI" finds the "avi" row and a duplicate key later in a table is never reached.
    if (TMV_String::CompareTexts(table.rows[i].key, key, true) == 0) return table.rows[i].value;
  }
  return nullptr;
}

// These Xbox types override the shared table: "l16" gives plain "audio/L16" here instead of the
// two-channel type other clients get.
const Row kXboxTypes[] = {
    {"l16", "audio/L16"},  {"l16m", "audio/L16;rate=44100;channels=1"},
    {"avi", "video/avi"},  {"divx", "video/avi"},
    {"xvid", "video/avi"}, {"mov", "video/quicktime"},
};
// For a PlayStation 3, "avi", "divx" and "xvid" map to "video/x-msvideo" and "mov" to "video/mp4",
// ahead of the shared table and the runtime's table.
const Row kPlayStationTypes[] = {
    {"avi", "video/x-msvideo"},
    {"divx", "video/x-msvideo"},
    {"xvid", "video/x-msvideo"},
    {"mov", "video/mp4"},
};
const Row kSonosTypes[] = {
    {"wav", "audio/wav"},
};
// After the client's own types, before the runtime's file types.
const Row kEveryClientTypes[] = {
    {"l16", "audio/L16;rate=44100;channels=2"},
    {"l16m", "audio/L16;rate=44100;channels=1"},
    {"wav", "audio/wav"},
    {"wavm", "audio/wav"},
    {"alac", "audio/x-alac"},
};

// The DLNA flags every streamed type carries: streaming transfer mode,
// background transfer mode, connection stalling, DLNA 1.5.
#define FRW_DLNA_FLAGS "DLNA.ORG_FLAGS=01500000000000000000000000000000"

// Both Xbox kinds and Windows Media Player use this table; its rows shadow the defaults, so
// "audio/mpeg" gets the profile and operations fields but no CI or flags fields.
const Row kMicrosoftExtras[] = {
    {"video/quicktime", "DLNA.ORG_OP=01;DLNA.ORG_CI=0;" FRW_DLNA_FLAGS},
    {"video/mp4", "DLNA.ORG_OP=01;DLNA.ORG_CI=0;" FRW_DLNA_FLAGS},
    {"audio/wav", "DLNA.ORG_OP=01;DLNA.ORG_CI=1;" FRW_DLNA_FLAGS},
    {"audio/mp4", "DLNA.ORG_PN=AAC_ISO;DLNA.ORG_OP=01;" FRW_DLNA_FLAGS},
    {"audio/mpeg", "DLNA.ORG_PN=MP3;DLNA.ORG_OP=01"},
    {"audio/x-ms-wma", "DLNA.ORG_PN=WMABASE;DLNA.ORG_OP=01;DLNA.ORG_CI=0"},
};
// These image types get only the operations field and shadow the default profile names;
// "image/jpg" has no row in the default table at all.
const Row kPlayStationExtras[] = {
    {"image/jpg", "DLNA.ORG_OP=01"},
    {"image/png", "DLNA.ORG_OP=01"},
};
// A "*" for WAV shadows the default WAV extras, so a Sonos gets no DLNA fields for that type.
const Row kSonosExtras[] = {
    {"audio/wav", "*"},
};
// This table is searched for every client after its own table; a type found in neither gives "*".
const Row kDefaultExtras[] = {
    {"image/gif", "DLNA.ORG_PN=GIF_LRG"},
    {"image/jpeg", "DLNA.ORG_PN=JPEG_LRG"},
    {"image/jp2", "DLNA.ORG_PN=JPEG_LRG"},
    {"image/png", "DLNA.ORG_PN=PNG_LRG"},
    {"image/bmp", "DLNA.ORG_PN=BMP_LRG"},
    {"image/tiff", "DLNA.ORG_PN=TIFF_LRG"},
    {"audio/L16", "DLNA.ORG_PN=LPCM;DLNA.ORG_OP=01;DLNA.ORG_CI=1;" FRW_DLNA_FLAGS},
    {"audio/L16;rate=44100;channels=2",
     "DLNA.ORG_PN=LPCM;DLNA.ORG_OP=01;DLNA.ORG_CI=1;" FRW_DLNA_FLAGS},
    {"audio/L16;rate=44100;channels=1",
     "DLNA.ORG_PN=LPCM;DLNA.ORG_OP=01;DLNA.ORG_CI=1;" FRW_DLNA_FLAGS},
    {"audio/L16;rate=32000;channels=1",
     "DLNA.ORG_PN=LPCM;DLNA.ORG_OP=01;DLNA.ORG_CI=1;" FRW_DLNA_FLAGS},
    {"audio/mpeg", "DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_CI=0;" FRW_DLNA_FLAGS},
    {"audio/mp4", "DLNA.ORG_PN=AAC_ISO;DLNA.ORG_OP=01;DLNA.ORG_CI=0;" FRW_DLNA_FLAGS},
    {"audio/x-ms-wma", "DLNA.ORG_PN=WMABASE;DLNA.ORG_OP=01;DLNA.ORG_CI=0;" FRW_DLNA_FLAGS},
    {"audio/wav", "DLNA.ORG_OP=01;DLNA.ORG_CI=1;" FRW_DLNA_FLAGS},
    {"audio/x-wav", "DLNA.ORG_OP=01;DLNA.ORG_CI=1;" FRW_DLNA_FLAGS},
    {"video/avi", "DLNA.ORG_PN=AVI;DLNA.ORG_OP=01;DLNA.ORG_CI=0;" FRW_DLNA_FLAGS},
    {"video/x-msvideo", "DLNA.ORG_PN=AVI;DLNA.ORG_OP=01;DLNA.ORG_CI=0;" FRW_DLNA_FLAGS},
    {"video/mp4", "DLNA.ORG_PN=MPEG4_P2_SP_AAC;DLNA.ORG_OP=01;DLNA.ORG_CI=0;" FRW_DLNA_FLAGS},
    {"video/mpeg", "DLNA.ORG_PN=MPEG_PS_PAL;DLNA.ORG_OP=01;DLNA.ORG_CI=0;" FRW_DLNA_FLAGS},
    {"video/quicktime", "DLNA.ORG_OP=01;DLNA.ORG_CI=0;" FRW_DLNA_FLAGS},
    {"video/x-ms-asf", "DLNA.ORG_OP=01;DLNA.ORG_CI=0;" FRW_DLNA_FLAGS},
    {"video/x-ms-wmv", "DLNA.ORG_PN=WMVHIGH_BASE;DLNA.ORG_OP=01;DLNA.ORG_CI=0;" FRW_DLNA_FLAGS},
    {"video/x-matroska", "DLNA.ORG_OP=01;DLNA.ORG_CI=0"},
    {"video/x-flv", "DLNA.ORG_OP=01;DLNA.ORG_CI=0"},
};

// The flags value must be the 32 characters a parser demands.
static_assert(sizeof(FRW_DLNA_FLAGS) - 1 == sizeof("DLNA.ORG_FLAGS=") - 1 + 32,
              "DLNA flags are 32 hexadecimal digits");
#undef FRW_DLNA_FLAGS

// The client's own media types; empty for clients without any.
Table OwnTypes(int32_t clientKind) {
  // Both Xbox kinds share one table, and every other kind, CLIENT_UNKNOWN included, gets an empty
  // table and goes straight to the shared types.
  switch (clientKind) {
    case FRW_HttpTools::CLIENT_XBOX_360:
    case FRW_HttpTools::CLIENT_XBOX_ONE:
      return TableOf(kXboxTypes);
    case FRW_HttpTools::CLIENT_PLAYSTATION_3:
      return TableOf(kPlayStationTypes);
    case FRW_HttpTools::CLIENT_SONOS:
      return TableOf(kSonosTypes);
    default:
      return Table{nullptr, 0};
  }
}

// The client's own extras, looked at before the default table.
Table OwnExtras(int32_t clientKind) {
  // Windows Media Player shares the Xbox extras here although OwnTypes gives it no types of its
  // own.
  switch (clientKind) {
    case FRW_HttpTools::CLIENT_XBOX_360:
    case FRW_HttpTools::CLIENT_XBOX_ONE:
    case FRW_HttpTools::CLIENT_WINDOWS_MEDIA_PLAYER:
      return TableOf(kMicrosoftExtras);
    case FRW_HttpTools::CLIENT_PLAYSTATION_3:
      return TableOf(kPlayStationExtras);
    case FRW_HttpTools::CLIENT_SONOS:
      return TableOf(kSonosExtras);
    default:
      return Table{nullptr, 0};
  }
}

// ---- Base64 ----

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Each alphabet is indexed by a six-bit value, and the two differ only at 62 and 63.
const char kUrlSafeAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Both values lie outside the six-bit range 0..63, so neither can be mistaken for data.
constexpr int kPad = 64;
constexpr int kSkip = 65;

// The six-bit value of a character, kPad for "=", kSkip for a character the
// decoder passes over.
int ValueOf(unsigned char c, bool urlSafe) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  switch (c) {
    case '+':
      // Each mode treats the other mode's two extra characters as skippable, so a "+" in URL-safe
      // input is passed over rather than decoded.
      return urlSafe ? kSkip : 62;
    case '/':
      return urlSafe ? kSkip : 63;
    case '-':
      return urlSafe ? 62 : kSkip;
    case '_':
      return urlSafe ? 63 : kSkip;
    case '=':
      return kPad;
    default:
      // Whitespace, line breaks and bytes above 127 all land here and are ignored by the decoder.
      return kSkip;
  }
}

}  // namespace

// ---- Client signatures ----

int32_t FRW_HttpTools::GetClientKind(const TMV_HttpRequest& request) {
  // The tests run in kSignatures order. For example, a request with no User-Agent but "PLAYSTATION
  // 3" in "X-AV-Client-Info" hits the seventh test before the absent-agent test can return
  // CLIENT_UNKNOWN, and an agent naming both "Windows Media Player" and "Windows" stops at the
  // fourth test.
  for (const Signature& signature : kSignatures) {
    if (Holds(signature, request)) return signature.kind;
  }
  // This is reached when a User-Agent is present but contains none of the listed words.
  return CLIENT_UNKNOWN;
}

int32_t FRW_HttpTools::GetClientKind(const FRW_HttpRequestContext* context) {
  if (context == nullptr || context->GetRequest() == nullptr) return CLIENT_UNKNOWN;
  return GetClientKind(*context->GetRequest());
}

// ---- Media types and DLNA extras ----

const char* FRW_HttpTools::MediaTypeForPath(const char* path, int32_t clientKind) {
  // strrchr picks the last dot, so "clip.final.mp4" yields "mp4"; a null path is treated as having
  // no dot.
  const char* dot = path != nullptr ? strrchr(path, '.') : nullptr;
  if (dot == nullptr) return kOctetStream;
  // When the path ends in ".", dot + 1 is an empty text, which then goes through the lookups like
  // any other extension.
  return MediaTypeForExtension(dot + 1, clientKind);
}

const char* FRW_HttpTools::MediaTypeForPath(const char* path,
                                            const FRW_HttpRequestContext* context) {
  return MediaTypeForPath(path, GetClientKind(context));
}

const char* FRW_HttpTools::MediaTypeForExtension(const char* extension, int32_t clientKind) {
  if (extension == nullptr) return kOctetStream;
  // For example, "avi" for CLIENT_PLAYSTATION_3 gives "video/x-msvideo" from its own table, while
  // for CLIENT_UNKNOWN neither local table has "avi", so the runtime's table decides.
  const char* type = Lookup(OwnTypes(clientKind), extension);
  if (type == nullptr) type = Lookup(TableOf(kEveryClientTypes), extension);
  // A null from the runtime's table falls through to the octet-stream type below.
  if (type == nullptr) type = TMV_HttpFileRequestHandler::GetDefaultContentType(extension);
  return type != nullptr ? type : kOctetStream;
}

const char* FRW_HttpTools::MediaTypeForExtension(const char* extension,
                                                 const FRW_HttpRequestContext* context) {
  return MediaTypeForExtension(extension, GetClientKind(context));
}

const char* FRW_HttpTools::DlnaExtrasFor(const char* mediaType, int32_t clientKind) {
  if (mediaType == nullptr) return "*";
  // For example, "audio/wav" for CLIENT_SONOS returns "*" from its own table even though the
  // default table has a row for that type.
  const char* extras = Lookup(OwnExtras(clientKind), mediaType);
  if (extras == nullptr) extras = Lookup(TableOf(kDefaultExtras), mediaType);
  return extras != nullptr ? extras : "*";
}

const char* FRW_HttpTools::DlnaExtrasFor(const char* mediaType,
                                         const FRW_HttpRequestContext* context) {
  return DlnaExtrasFor(mediaType, GetClientKind(context));
}

// ---- Authorization and Base64 ----

TMV_Result FRW_HttpTools::AddBasicAuthorization(TMV_HttpRequest& request, const char* user,
                                                const char* password) {
  if (user == nullptr || password == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  // For example, user "a" and password "b" give credentials "a:b", which encode to "YTpi", so the
  // header becomes "Basic YTpi".
  const TMV_String credentials = TMV_String(user) + ":" + password;
  TMV_String encoded;
  const TMV_Result result = Base64Encode(credentials.GetChars(), credentials.GetLength(), encoded);
  if (TMV_Failed(result)) return result;
  return request.GetHeaders().SetHeader(kAuthorization, ("Basic " + encoded).GetChars(), true);
}

TMV_Result FRW_HttpTools::Base64Encode(const void* data, size_t size, TMV_String& text,
                                       uint32_t groupsPerLine, bool urlSafe) {
  if (data == nullptr && size != 0) return TMV_ERROR_INVALID_PARAMETERS;
  // The size is computed in 64 bits. For example, 5 bytes give (5+2)/3 = 2 groups, or 8
  // characters; with groupsPerLine 1 and 3 groups there are 2 breaks, so 3*4 + 2*2 = 16
  // characters.
  const uint64_t groups = (static_cast<uint64_t>(size) + 2) / 3;
  const uint64_t breaks = groupsPerLine != 0 && groups != 0 ? (groups - 1) / groupsPerLine : 0;
  const uint64_t length = groups * 4 + breaks * 2;
  // The check comes before Clear, so a result that would be too long leaves the text as it was.
  if (length > TMV_String::MAX_LENGTH) return TMV_ERROR_OUT_OF_RANGE;
  text.Clear();
  if (length == 0) return TMV_SUCCESS;
  const TMV_Result result = text.SetLength(static_cast<size_t>(length));
  if (TMV_Failed(result)) return result;

  const char* alphabet = urlSafe ? kUrlSafeAlphabet : kAlphabet;
  const uint8_t* in = static_cast<const uint8_t*>(data);
  // SetLength has sized the text to exactly length characters, and the loop writes 4 per group
  // plus 2 per break, which fills it completely.
  char* out = text.UseChars();
  uint64_t group = 0;
  for (size_t i = 0; i < size; i += 3, ++group) {
    // A break goes between lines only, so the text never ends in one.
    if (groupsPerLine != 0 && group != 0 && group % groupsPerLine == 0) {
      *out++ = '\r';
      *out++ = '\n';
    }
    const size_t left = size - i;
    // The first byte always exists, and a missing second or third byte stays as zero bits. For
    // example, "Ma" gives bits 0x4D6100 and six-bit values 19, 22 and 4, so the output is "TWE"
    // followed by "=" because left is 2.
    uint32_t bits = static_cast<uint32_t>(in[i]) << 16;
    if (left > 1) bits |= static_cast<uint32_t>(in[i + 1]) << 8;
    if (left > 2) bits |= in[i + 2];
    out[0] = alphabet[(bits >> 18) & 63];
    out[1] = alphabet[(bits >> 12) & 63];
    out[2] = left > 1 ? alphabet[(bits >> 6) & 63] : '=';
    out[3] = left > 2 ? alphabet[bits & 63] : '=';
    out += 4;
  }
  return TMV_SUCCESS;
}

TMV_Result FRW_HttpTools::Base64Decode(const char* text, size_t length, TMV_DataBuffer& data,
                                       bool urlSafe) {
  // Setting a data size of 0 always fits, owned or lent.
  (void)data.SetDataSize(0);
  if (text == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  // Every four characters give at most three bytes; a text whose bytes
  // cannot fit a buffer is refused before anything is allocated.
  const uint64_t most = static_cast<uint64_t>(length) / 4 * 3;
  // For example, a length of 10 gives at most 2 * 3 = 6 bytes; skipped characters only lower the
  // real count, so produced never exceeds this bound.
  if (most > UINT32_MAX) return TMV_ERROR_OUT_OF_RANGE;
  // Decoding fills a separate buffer that reaches data only through SetData at the end, so data
  // stays empty on every failure.
  TMV_DataBuffer decoded(static_cast<uint32_t>(most));
  uint8_t* out = decoded.UseData();
  uint32_t produced = 0;

  uint32_t values[4] = {0, 0, 0, 0};
  int count = 0;          // values of the present group
  bool thirdPad = false;  // the present group's third place was "="
  bool finished = false;  // a padded group has ended the data
  for (size_t i = 0; i < length; ++i) {
    const int value = ValueOf(static_cast<unsigned char>(text[i]), urlSafe);
    if (value == kSkip) continue;
    // After a padded group, any character that is not skipped fails, including another "=".
    if (finished) return TMV_ERROR_INVALID_FORMAT;
    if (value == kPad) {
      // An "=" in the first or second place of a group cannot validly end the data.
      if (count < 2) return TMV_ERROR_INVALID_FORMAT;
      if (count == 2) {
        thirdPad = true;
        // count becomes 3 so that only a fourth "=" can follow; a data character here is rejected
        // below by the thirdPad check.
        count = 3;
        continue;
      }
      // The fourth place: one byte after two "=", two after one.
      out[produced++] = static_cast<uint8_t>(values[0] << 2 | values[1] >> 4);
      if (!thirdPad) out[produced++] = static_cast<uint8_t>((values[1] & 15) << 4 | values[2] >> 2);
      finished = true;
      count = 0;
      continue;
    }
    if (thirdPad) return TMV_ERROR_INVALID_FORMAT;
    values[count++] = static_cast<uint32_t>(value);
    if (count == 4) {
      // Four six-bit values pack into three bytes: the first byte takes 6+2 bits, the second 4+4
      // and the third 2+6.
      out[produced++] = static_cast<uint8_t>(values[0] << 2 | values[1] >> 4);
      out[produced++] = static_cast<uint8_t>((values[1] & 15) << 4 | values[2] >> 2);
      out[produced++] = static_cast<uint8_t>((values[2] & 3) << 6 | values[3]);
      count = 0;
    }
  }
  // Values left over, or a third-place "=" still waiting for its fourth.
  if (count != 0) return TMV_ERROR_INVALID_FORMAT;
  // Only the produced bytes are copied, not the whole allocated maximum.
  return data.SetData(decoded.GetData(), produced);
}
