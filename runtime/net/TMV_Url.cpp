/*
 * Parses, edits and rebuilds URLs, percent-encodes and decodes text, and reads and writes a
 * query's name-value fields. TMV_Url::Parse hands the text to ParseUrl, which takes the scheme,
 * then the host with any IPv6 zone, the port, and finally path, query and fragment through
 * SetPathPlus. A failure clears every part but the scheme. Parts are stored still encoded; the
 * setters encode plain text on request, and ToString and ToRequestString join the stored parts
 * back. Writers throw std::length_error when text outgrows a string, while Parse and the setters
 * return TMV_ERROR_OUT_OF_RANGE for input longer than a string holds.
 */
#include "runtime/net/TMV_Url.h"

#include <cstring>
#include <stdexcept>

#include "runtime/net/TMV_IpAddress.h"
#include "runtime/text/TMV_Hex.h"

namespace {

constexpr uint16_t kHttpPort = 80;
constexpr uint16_t kHttpsPort = 443;
constexpr uint32_t kMaxPort = 65535;

// Writers return their text, not a result: a string past its limit throws,
// as the string's own constructors and concatenations do.
void Append(TMV_String& text, const char* chars, size_t count) {
  if (text.Append(chars, count) != TMV_SUCCESS) throw std::length_error("URL text too long");
}

void Append(TMV_String& text, const TMV_String& other) {
  Append(text, other.GetChars(), other.GetLength());
}

void Append(TMV_String& text, const char* chars) { Append(text, chars, std::strlen(chars)); }

bool IsSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// 0 means no default, so a URL of another scheme keeps port 0 unless its text names one.
uint16_t SchemeDefaultPort(TMV_Uri::SchemeId id) {
  if (id == TMV_Uri::SCHEME_ID_HTTP) return kHttpPort;
  if (id == TMV_Uri::SCHEME_ID_HTTPS) return kHttpsPort;
  return 0;
}

// Texts from the network can be of any length; the parts are stored in
// strings, so nothing longer than a string holds is taken.
bool TooLong(size_t length) { return length > TMV_String::MAX_LENGTH; }

}  // namespace

// ---- TMV_Uri ----

void TMV_Uri::SetScheme(const char* scheme) {
  m_scheme = TMV_String(scheme);
  m_scheme.LowercaseInPlace();
  m_schemeId = ParseScheme(m_scheme.GetChars());
}

// Matches exact lowercase text only; SetScheme lowercases first, so "HTTP" also gives
// SCHEME_ID_HTTP.
TMV_Uri::SchemeId TMV_Uri::ParseScheme(const char* text) {
  if (text == nullptr) return SCHEME_ID_OTHER;
  if (std::strcmp(text, "http") == 0) return SCHEME_ID_HTTP;
  if (std::strcmp(text, "https") == 0) return SCHEME_ID_HTTPS;
  return SCHEME_ID_OTHER;
}

TMV_String TMV_Uri::PercentEncode(const char* text, const char* charsToEncode, bool encodePercent) {
  if (text == nullptr) return TMV_String();
  // Escaped are control characters below 32, every byte from 127 up, '%' when encodePercent is
  // set, and anything in charsToEncode; a NUL never reaches the test, so strchr cannot match the
  // list's terminator.
  auto mustEncode = [&](unsigned char c) {
    return c < 32 || c > 126 || (encodePercent && c == '%') ||
           (charsToEncode != nullptr && std::strchr(charsToEncode, c) != nullptr);
  };
  // Sized once: the count is taken in 64 bits, so a text near the string
  // limit cannot wrap it.
  uint64_t needed = 0;
  // The first pass counts 1 per kept byte and 3 per escaped one: "a<tab>b" needs 1 + 3 + 1 = 5 and
  // the second pass writes "a%09b" into exactly that length.
  for (const char* p = text; *p != '\0'; ++p) {
    needed += mustEncode(static_cast<unsigned char>(*p)) ? 3 : 1;
  }
  if (needed > TMV_String::MAX_LENGTH) throw std::length_error("encoded text too long");
  TMV_String encoded;
  if (needed == 0) return encoded;
  if (encoded.SetLength(static_cast<size_t>(needed)) != TMV_SUCCESS) {
    throw std::length_error("encoded text too long");
  }
  char* out = encoded.UseChars();
  for (const char* p = text; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (mustEncode(c)) {
      *out++ = '%';
      TMV_ByteToHexPair(c, out, true);
      out += 2;
    } else {
      *out++ = static_cast<char>(c);
    }
  }
  return encoded;
}

TMV_String TMV_Uri::PercentDecode(const char* text) {
  TMV_String decoded;
  if (text == nullptr) return decoded;
  const size_t length = std::strlen(text);
  if (TooLong(length)) throw std::length_error("text too long");
  // Decoding never lengthens text, so reserving the input length covers every append.
  if (decoded.Reserve(length) != TMV_SUCCESS) throw std::length_error("text too long");
  size_t i = 0;
  while (i < length) {
    // A '%' followed by two hex digits becomes one byte, so "%41" gives "A"; any other '%', as in
    // "%zz", is copied as it stands.
    uint8_t byte = 0;
    // The second digit is read only when the first is there, so a "%" at
    // the end never reads past the text.
    if (text[i] == '%' && text[i + 1] != '\0' &&
        TMV_HexPairToByte(text + i + 1, byte) == TMV_SUCCESS) {
      const char c = static_cast<char>(byte);
      Append(decoded, &c, 1);
      i += 3;
    } else {
      Append(decoded, text + i, 1);
      ++i;
    }
  }
  return decoded;
}

// ---- TMV_Url ----

TMV_Url::TMV_Url(const char* text, uint16_t defaultPort) : m_path("/") {
  // A failure leaves the URL cleared and so not valid, which is what its
  // users test.
  (void)Parse(text, defaultPort);
}

// Parts are taken as already encoded; a null query or fragment means none, while an empty one is
// kept as present.
TMV_Url::TMV_Url(const char* scheme, const char* host, uint16_t port, const char* path,
                 const char* query, const char* fragment)
    : m_port(port),
      m_path(path),
      m_hasQuery(query != nullptr),
      m_query(query),
      m_hasFragment(fragment != nullptr),
      m_fragment(fragment) {
  SetScheme(scheme);
  const size_t length = host != nullptr ? std::strlen(host) : 0;
  // A bracketed host is stored without its brackets and flagged IPv6, so "[::1]" becomes "::1";
  // fromWire is false, so a zone must use a bare '%', not "%25".
  if (length >= 2 && host[0] == '[' && host[length - 1] == ']') {
    StoreHost(host + 1, length - 2, true, false);
  } else {
    StoreHost(host != nullptr ? host : "", length, false, false);
  }
}

// The scheme and its id survive, so a cleared URL of another scheme still passes IsValid.
void TMV_Url::Reset() {
  m_host.Clear();
  m_hostIsIpv6 = false;
  m_scopeId = 0;
  m_port = 0;
  m_path.Clear();
  m_hasQuery = false;
  m_query.Clear();
  m_hasFragment = false;
  m_fragment.Clear();
}

// The scope id stays 0 unless the host is bracketed, holds a '%' and parses as an IPv6 address.
void TMV_Url::StoreHost(const char* chars, size_t count, bool bracketed, bool fromWire) {
  m_host = TMV_String(chars, count);
  m_hostIsIpv6 = bracketed;
  m_scopeId = 0;
  if (!bracketed) return;
  const int32_t percent = m_host.Find('%');
  if (percent < 0) return;
  // RFC 6874: in a URL the zone delimiter "%" is itself encoded as "%25".
  // A bare "%", the address text form, is read as the delimiter too.
  const uint32_t at = static_cast<uint32_t>(percent);
  // Only URL text has "%25" turned into the bare delimiter: "fe80::1%25eth0" is stored as
  // "fe80::1%eth0", the text then given to TMV_IpAddress::Parse.
  if (fromWire && at + 2 < m_host.GetLength() && m_host.GetChars()[at + 1] == '2' &&
      m_host.GetChars()[at + 2] == '5') {
    m_host.EraseRange(at + 1, 2);
  }
  TMV_IpAddress address;
  if (address.Parse(m_host.GetChars()) == TMV_SUCCESS && address.IsIpv6()) {
    m_scopeId = address.GetScopeId();
  }
}

// Null text gives TMV_ERROR_INVALID_PARAMETERS before anything is read; every failure ends in
// Reset.
TMV_Result TMV_Url::Parse(const char* text, uint16_t defaultPort) {
  TMV_Result result = TMV_ERROR_INVALID_PARAMETERS;
  if (text != nullptr) {
    const size_t length = std::strlen(text);
    result = TooLong(length) ? TMV_ERROR_OUT_OF_RANGE : ParseUrl(text, length, defaultPort);
  }
  if (result != TMV_SUCCESS) Reset();
  return result;
}

TMV_Result TMV_Url::ParseUrl(const char* text, size_t length, uint16_t defaultPort) {
  Reset();

  size_t i = 0;
  const TMV_Result scheme = ParseScheme(text, i);
  if (scheme != TMV_SUCCESS) return scheme;
  // An explicit defaultPort wins over the scheme's; a port in the text overrides both below.
  m_port = defaultPort != 0 ? defaultPort : SchemeDefaultPort(m_schemeId);

  // The text is NUL-terminated, so each test stops at its end.
  if (text[i + 1] != '/' || text[i + 2] != '/') return TMV_ERROR_INVALID_SYNTAX;
  // Reaching here needs "://" right after the scheme's ':', so "mailto:x" is
  // TMV_ERROR_INVALID_SYNTAX.
  const size_t hostStart = i + 3;

  size_t hostEnd;
  // A bracketed host runs to the first ']' and must be followed by ':', '/', '?', '#' or the end,
  // so "[::1]x" fails; any other host ends at the first of "/?#:".
  if (text[hostStart] == '[') {
    const void* close = std::memchr(text + hostStart, ']', length - hostStart);
    if (close == nullptr) return TMV_ERROR_INVALID_SYNTAX;
    hostEnd = static_cast<size_t>(static_cast<const char*>(close) - text) + 1;
    const char next = text[hostEnd];
    if (next != ':' && next != '/' && next != '?' && next != '#' && next != '\0') {
      return TMV_ERROR_INVALID_SYNTAX;
    }
  } else {
    hostEnd = hostStart + std::strcspn(text + hostStart, "/?#:");
  }
  const size_t hostCount = hostEnd - hostStart;
  // Brackets are dropped only around something: "[]" stays literal host text, not flagged IPv6.
  if (hostCount >= 3 && text[hostStart] == '[' && text[hostEnd - 1] == ']') {
    StoreHost(text + hostStart + 1, hostCount - 2, true, true);
  } else {
    StoreHost(text + hostStart, hostCount, false, true);
  }

  size_t position = hostEnd;
  if (text[position] == ':') {
    uint32_t port = 0;
    for (++position; text[position] != '\0' && text[position] != '/'; ++position) {
      if (!IsDigit(text[position])) return TMV_ERROR_INVALID_SYNTAX;
      port = port * 10 + static_cast<uint32_t>(text[position] - '0');
      if (port > kMaxPort) return TMV_ERROR_INVALID_SYNTAX;
    }
    m_port = static_cast<uint16_t>(port);
  }

  const char next = text[position];
  if (next == '/' || next == '?' || next == '#') return SetPathPlus(text + position);
  m_path = "/";
  return TMV_SUCCESS;
}

// Scans to the first ':'; NUL or any character outside letters, digits, '+', '-' and '.' gives
// TMV_ERROR_INVALID_SYNTAX, so text without ':' fails. On success length is that colon's index.
TMV_Result TMV_Url::ParseScheme(const char* text, size_t& length) {
  length = 0;
  if (text == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  size_t i = 0;
  while (text[i] != ':') {
    // The end of the text is not a scheme character either.
    if (!IsSchemeChar(text[i])) return TMV_ERROR_INVALID_SYNTAX;
    ++i;
  }
  SetScheme(TMV_String(text, i).GetChars());
  length = i;
  return TMV_SUCCESS;
}

// http and https need a host and a non-zero port; other schemes need only a scheme.
bool TMV_Url::IsValid() const {
  if (m_schemeId == SCHEME_ID_HTTP || m_schemeId == SCHEME_ID_HTTPS) {
    return !m_host.IsEmpty() && m_port != 0;
  }
  return !m_scheme.IsEmpty();
}

TMV_String TMV_Url::ToRequestString(bool withFragment) const {
  TMV_String text;
  if (m_path.IsEmpty()) {
    Append(text, "/");
  } else {
    Append(text, m_path);
  }
  if (m_hasQuery) {
    Append(text, "?");
    Append(text, m_query);
  }
  // A query is written whenever marked present, so a parsed "/a?" keeps its '?'; the fragment only
  // on request.
  if (withFragment && m_hasFragment) {
    Append(text, "#");
    Append(text, m_fragment);
  }
  return text;
}

TMV_String TMV_Url::ToStringWithDefaultPort(uint16_t defaultPort, bool withFragment) const {
  TMV_String text(m_scheme);
  Append(text, "://");
  // The zone delimiter is re-encoded as "%25", undoing StoreHost: "fe80::1%eth0" is written
  // "[fe80::1%25eth0]".
  if (m_hostIsIpv6) {
    Append(text, "[");
    const int32_t percent = m_host.Find('%');
    if (percent < 0) {
      Append(text, m_host);
    } else {
      const size_t at = static_cast<size_t>(percent);
      Append(text, m_host.GetChars(), at);
      Append(text, "%25");
      Append(text, m_host.GetChars() + at + 1, m_host.GetLength() - at - 1);
    }
    Append(text, "]");
  } else {
    Append(text, m_host);
  }
  if (m_port != defaultPort) {
    Append(text, ":");
    Append(text, TMV_String::FromUnsignedInteger(m_port));
  }
  Append(text, ToRequestString(withFragment));
  return text;
}

TMV_String TMV_Url::ToString(bool withFragment) const {
  return ToStringWithDefaultPort(0, withFragment);
}

// Accepts "host", "host:port", "[v6]" or "[v6]:port"; a missing or empty port leaves the port
// unchanged.
TMV_Result TMV_Url::SetHost(const char* text) {
  if (text == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  const size_t length = std::strlen(text);
  if (TooLong(length)) return TMV_ERROR_OUT_OF_RANGE;

  const char* portText = nullptr;
  if (text[0] == '[') {
    const char* close = static_cast<const char*>(std::memchr(text, ']', length));
    if (close == nullptr) return TMV_ERROR_INVALID_SYNTAX;
    if (close[1] != ':' && close[1] != '\0') return TMV_ERROR_INVALID_SYNTAX;
    StoreHost(text + 1, static_cast<size_t>(close - text) - 1, true, true);
    if (close[1] == ':') portText = close + 2;
  } else {
    const char* colon = std::strchr(text, ':');
    StoreHost(text, colon != nullptr ? static_cast<size_t>(colon - text) : length, false, true);
    if (colon != nullptr) portText = colon + 1;
  }
  if (portText == nullptr || portText[0] == '\0') return TMV_SUCCESS;

  uint32_t port = 0;
  // A non-digit anywhere is TMV_ERROR_INVALID_SYNTAX, even after an oversized value: "99999x" is a
  // syntax error, "99999" out of range. The guard caps the value at 655359, within 32 bits.
  for (const char* p = portText; *p != '\0'; ++p) {
    if (!IsDigit(*p)) return TMV_ERROR_INVALID_SYNTAX;
    // Once past the limit only the syntax of the rest matters.
    if (port <= kMaxPort) port = port * 10 + static_cast<uint32_t>(*p - '0');
  }
  if (port > kMaxPort) return TMV_ERROR_OUT_OF_RANGE;
  m_port = static_cast<uint16_t>(port);
  return TMV_SUCCESS;
}

// The limit is tested before encoding; text that grows past it when encoded throws from
// PercentEncode instead.
TMV_Result TMV_Url::SetPath(const char* path, bool encoded) {
  if (path != nullptr && TooLong(std::strlen(path))) return TMV_ERROR_OUT_OF_RANGE;
  m_path = encoded ? TMV_String(path) : PercentEncode(path, TMV_URL_PATH_CHARS_TO_ENCODE, true);
  return TMV_SUCCESS;
}

TMV_Result TMV_Url::SetQuery(const char* query, bool encoded) {
  if (query != nullptr && TooLong(std::strlen(query))) return TMV_ERROR_OUT_OF_RANGE;
  m_query = encoded ? TMV_String(query) : PercentEncode(query, TMV_URL_QUERY_CHARS_TO_ENCODE, true);
  // An empty query counts as none, so no bare '?' is written; a fragment counts whenever not null.
  m_hasQuery = query != nullptr && query[0] != '\0';
  return TMV_SUCCESS;
}

TMV_Result TMV_Url::SetFragment(const char* fragment, bool encoded) {
  if (fragment != nullptr && TooLong(std::strlen(fragment))) return TMV_ERROR_OUT_OF_RANGE;
  m_fragment = encoded ? TMV_String(fragment)
                       : PercentEncode(fragment, TMV_URL_FRAGMENT_CHARS_TO_ENCODE, true);
  m_hasFragment = fragment != nullptr;
  return TMV_SUCCESS;
}

// "/a?b=1#c" gives path "/a", query "b=1", fragment "c"; "/a#x?y" gives fragment "x?y" and no
// query. The old query and fragment go first even when the text has none.
TMV_Result TMV_Url::SetPathPlus(const char* text) {
  if (text == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  if (TooLong(std::strlen(text))) return TMV_ERROR_OUT_OF_RANGE;
  m_hasQuery = false;
  m_query.Clear();
  m_hasFragment = false;
  m_fragment.Clear();

  const size_t pathEnd = std::strcspn(text, "?#");
  m_path = TMV_String(text, pathEnd);
  const char* rest = text + pathEnd;
  if (*rest == '?') {
    const char* query = rest + 1;
    const size_t queryEnd = std::strcspn(query, "#");
    m_hasQuery = true;
    m_query = TMV_String(query, queryEnd);
    rest = query + queryEnd;
  }
  if (*rest == '#') {
    m_hasFragment = true;
    m_fragment = TMV_String(rest + 1);
  }
  return TMV_SUCCESS;
}

// ---- TMV_HttpUrl ----

TMV_HttpUrl::TMV_HttpUrl(const char* text, bool acceptAnyScheme) : TMV_Url(text, 0) {
  // The scheme goes too: with it the cleared URL would still count as valid
  // (a scheme of another kind is all such a URL needs), and a callback URL
  // of the wrong scheme would pass the check its users make.
  if (!acceptAnyScheme && m_schemeId == SCHEME_ID_OTHER) {
    Reset();
    SetScheme(nullptr);
  }
}

TMV_HttpUrl::TMV_HttpUrl(const char* host, uint16_t port, const char* path, const char* query,
                         const char* fragment)
    : TMV_Url("http", host, port, path, query, fragment) {}

// 80 for http and 443 for https are left out; with any other scheme only port 0 is.
TMV_String TMV_HttpUrl::ToString(bool withFragment) const {
  return ToStringWithDefaultPort(SchemeDefaultPort(m_schemeId), withFragment);
}

// ---- TMV_UrlQuery ----

TMV_Result TMV_UrlQuery::Parse(const char* query) {
  // Earlier fields are dropped; fields stay encoded, split at '&' and at each first '='.
  // "a=1&&b&c=x=y" gives a=1, b with an empty value, and c="x=y"; empty parts are skipped,
  // repeated names kept in order.
  m_fields.Clear();
  if (query == nullptr) return TMV_SUCCESS;
  const char* part = query;
  while (*part != '\0') {
    const size_t partLength = std::strcspn(part, "&");
    if (partLength > 0) {
      const void* equals = std::memchr(part, '=', partLength);
      Field field;
      if (equals == nullptr) {
        field.name = TMV_String(part, partLength);
      } else {
        const size_t nameLength = static_cast<size_t>(static_cast<const char*>(equals) - part);
        field.name = TMV_String(part, nameLength);
        field.value = TMV_String(part + nameLength + 1, partLength - nameLength - 1);
      }
      (void)m_fields.Add(field);  // a list add cannot fail
    }
    part += partLength;
    if (*part == '&') ++part;
  }
  return TMV_SUCCESS;
}

// Appends even when the name exists, so a name can appear several times.
TMV_Result TMV_UrlQuery::AddField(const char* name, const char* value, bool encoded) {
  Field field;
  field.name = encoded ? TMV_String(name) : UrlEncode(name);
  field.value = encoded ? TMV_String(value) : UrlEncode(value);
  return m_fields.Add(field);
}

// Names are compared encoded; only the first match gets the value, and with none the field is
// appended.
TMV_Result TMV_UrlQuery::SetField(const char* name, const char* value, bool encoded) {
  const TMV_String encodedName = encoded ? TMV_String(name) : UrlEncode(name);
  const TMV_String encodedValue = encoded ? TMV_String(value) : UrlEncode(value);
  for (Field& field : m_fields) {
    if (field.name == encodedName) {
      field.value = encodedValue;
      return TMV_SUCCESS;
    }
  }
  Field field;
  field.name = encodedName;
  field.value = encodedValue;
  return m_fields.Add(field);
}

// The name is encoded before comparing, and the returned value is still encoded.
const TMV_String* TMV_UrlQuery::GetField(const char* name) const {
  const TMV_String encodedName = UrlEncode(name);
  for (const Field& field : m_fields) {
    if (field.name == encodedName) return &field.value;
  }
  return nullptr;
}

// '=' is written even for an empty value, so a parsed "a" comes back as "a=".
TMV_String TMV_UrlQuery::ToString() const {
  TMV_String text;
  bool first = true;
  for (const Field& field : m_fields) {
    if (!first) Append(text, "&");
    first = false;
    Append(text, field.name);
    Append(text, "=");
    Append(text, field.value);
  }
  return text;
}

// Any space left unencoded by the first step becomes '+'.
TMV_String TMV_UrlQuery::UrlEncode(const char* text, bool encodePercent) {
  TMV_String encoded = TMV_Uri::PercentEncode(text, TMV_URL_FORM_CHARS_TO_ENCODE, encodePercent);
  encoded.Replace(' ', '+');
  return encoded;
}

// '+' becomes a space before escapes are decoded, so "a+b%2Bc" gives "a b+c".
TMV_String TMV_UrlQuery::UrlDecode(const char* text) {
  TMV_String plain(text);
  plain.Replace('+', ' ');
  return TMV_Uri::PercentDecode(plain.GetChars());
}
