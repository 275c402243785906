// Absolute URLs (scheme "://" host [":" port] [path] ["?" query] ["#"
// fragment]), their percent-encoding and query fields. URLs arrive from the
// network (callback URLs, request targets, Host headers, redirects), so every
// parser here takes any text: it answers with a result, never reads past the
// text and never loops without progress.
// Values: a URL is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/text/TMV_List.h"
#include "runtime/text/TMV_String.h"

// The characters each part percent-encodes besides bytes below 32 and above
// 126 (and "%" when asked).
constexpr const char* TMV_URL_PATH_CHARS_TO_ENCODE = " !\"<>\\^`{|}?#[]";
constexpr const char* TMV_URL_QUERY_CHARS_TO_ENCODE = " !\"<>\\^`{|}#[]";
constexpr const char* TMV_URL_FRAGMENT_CHARS_TO_ENCODE = " !\"<>\\^`{|}[]";
constexpr const char* TMV_URL_FORM_CHARS_TO_ENCODE = ";/?:@&=+$,\"#<>\\^`{|}";

// The scheme of a URL and the percent-encoding its parts share.
class TMV_Uri {
 public:
  enum SchemeId : int32_t { SCHEME_ID_OTHER = 0, SCHEME_ID_HTTP = 1, SCHEME_ID_HTTPS = 2 };

  TMV_Uri() = default;
  virtual ~TMV_Uri() = default;

  const TMV_String& GetScheme() const { return m_scheme; }
  SchemeId GetSchemeId() const { return m_schemeId; }
  // Stores the scheme in lower case and its id ("http" and "https" in any
  // letter case). A null text is the empty scheme.
  void SetScheme(const char* scheme);

  // SCHEME_ID_HTTP for exactly "http", SCHEME_ID_HTTPS for exactly "https",
  // else SCHEME_ID_OTHER.
  static SchemeId ParseScheme(const char* text);

  // Replaces every byte below 32 or above 126, every byte of the set, and "%"
  // when encodePercent is set, by "%" and two upper-case hex digits. A null
  // text (or set) encodes nothing. Throws std::length_error when the result
  // would pass TMV_String::MAX_LENGTH, as string constructors do.
  static TMV_String PercentEncode(const char* text, const char* charsToEncode, bool encodePercent);
  // Turns "%" and two hex digits (either case) into that byte; any other "%"
  // is copied and decoding goes on after it. "%00" gives a NUL byte inside
  // the result, which C-text readers of it see as the end.
  static TMV_String PercentDecode(const char* text);

 protected:
  TMV_String m_scheme;
  SchemeId m_schemeId = SCHEME_ID_OTHER;
};

// A parsed absolute URL. Path, query and fragment are kept encoded, as on
// the wire; nothing here decodes them. A bracketed host is stored without its
// brackets with the IPv6 flag set; its zone (RFC 6874, "[fe80::1%25qv0]")
// is kept in the host as address text ("fe80::1%qv0", which
// TMV_IpAddress::Parse reads) and names the interface of the scope id.
class TMV_Url : public TMV_Uri {
 public:
  // No scheme, empty host, port 0, path "/", no query, no fragment.
  TMV_Url() : m_path("/") {}
  // Parses the text (Parse); a failure leaves every field but the scheme
  // cleared, so the URL is not valid.
  explicit TMV_Url(const char* text, uint16_t defaultPort = 0);
  // From parts taken as they are (nothing is encoded or decoded). A query or
  // fragment that is present, even empty, is kept; a host in brackets loses
  // them and sets the IPv6 flag.
  TMV_Url(const char* scheme, const char* host, uint16_t port, const char* path,
          const char* query = nullptr, const char* fragment = nullptr);
  ~TMV_Url() override = default;

  TMV_Url(const TMV_Url&) = default;
  TMV_Url& operator=(const TMV_Url&) = default;

  // Reads scheme "://" host [":" port] [path ["?" query] ["#" fragment]].
  // The port starts as defaultPort, or the scheme's (80, 443) when that is
  // 0. A "[" at the host's start runs the host to the next "]" (a literal of
  // three or more characters loses its brackets; a zone after "%25" is
  // decoded); after it only ":", "/", "?", "#" or the end may follow.
  // Nothing is percent-decoded otherwise; a user part ("name@") stays in the
  // host.
  // TMV_ERROR_INVALID_PARAMETERS for a null text; TMV_ERROR_INVALID_SYNTAX
  // for a bad scheme, a missing "//", an unclosed "[", a port that is not
  // digits up to "/" or the end, or above 65535; TMV_ERROR_OUT_OF_RANGE for
  // a text longer than a string can hold. On failure every field but the
  // scheme is cleared (Reset).
  TMV_Result Parse(const char* text, uint16_t defaultPort = 0);

  // Reads the scheme at the start of the text, up to its first ":": ASCII
  // letters, digits, "+", "-" and "." only. It is stored lower-cased with its
  // id (an empty scheme too, id 0) and length gets its length, where the ":"
  // stands. TMV_ERROR_INVALID_SYNTAX for any other character or a text
  // without ":", TMV_ERROR_INVALID_PARAMETERS for null; the scheme then stays.
  TMV_Result ParseScheme(const char* text, size_t& length);
  // The id of a scheme name, as TMV_Uri has it.
  using TMV_Uri::ParseScheme;

  // Clears every field but the scheme: empty host and path, port 0, no query,
  // no fragment, scope 0.
  void Reset();

  // http and https: a host and a port; other schemes: a scheme.
  virtual bool IsValid() const;
  // The path ("/" when empty), "?" and the query when there is one (also an
  // empty one), then "#" and the fragment when asked for and present.
  virtual TMV_String ToRequestString(bool withFragment = false) const;
  // scheme "://" host, ":" port unless it equals defaultPort, then the
  // request string. An IPv6 host is written in brackets with its zone as
  // "%25".
  virtual TMV_String ToStringWithDefaultPort(uint16_t defaultPort, bool withFragment = false) const;
  // Writes the port whenever it is not 0.
  virtual TMV_String ToString(bool withFragment = false) const;

  const TMV_String& GetHost() const { return m_host; }
  bool IsHostIpv6() const { return m_hostIsIpv6; }
  // The interface index the zone of an IPv6 host names, 0 without a zone or
  // when no interface has that name.
  uint32_t GetScopeId() const { return m_scopeId; }
  uint16_t GetPort() const { return m_port; }
  const TMV_String& GetPath() const { return m_path; }
  bool HasQuery() const { return m_hasQuery; }
  const TMV_String& GetQuery() const { return m_query; }
  bool HasFragment() const { return m_hasFragment; }
  const TMV_String& GetFragment() const { return m_fragment; }

  // A Host header's form: "[" literal "]" [":" port] or name [":" port].
  // After "]" only ":" or the end may follow; a "[" without "]" is
  // TMV_ERROR_INVALID_SYNTAX, with nothing stored. The host is stored before
  // the port is read: a port that is not digits is TMV_ERROR_INVALID_SYNTAX,
  // one above 65535 TMV_ERROR_OUT_OF_RANGE. Without a port (no ":", or
  // nothing after it) the port stays. TMV_ERROR_INVALID_PARAMETERS for null.
  TMV_Result SetHost(const char* text);
  void SetPort(uint16_t port) { m_port = port; }
  // Stored unchanged when encoded, else percent-encoded with its part's set,
  // "%" included. SetQuery keeps a query only when it is present and not
  // empty; SetFragment keeps any fragment given, even an empty one.
  TMV_Result SetPath(const char* path, bool encoded = false);
  TMV_Result SetQuery(const char* query, bool encoded = false);
  TMV_Result SetFragment(const char* fragment, bool encoded = false);
  // Path, query and fragment from one encoded text: the path up to the first
  // "?" or "#", then the query up to the next "#", then the fragment. The
  // path may be empty; no "/" is added. TMV_ERROR_INVALID_PARAMETERS for
  // null.
  TMV_Result SetPathPlus(const char* text);

 private:
  // Stores count characters as the host. A bracketed host comes without its
  // brackets: the flag is set, the zone delimiter "%25" of a wire text is
  // decoded, and the scope id is looked up.
  void StoreHost(const char* chars, size_t count, bool bracketed, bool fromWire);
  TMV_Result ParseUrl(const char* text, size_t length, uint16_t defaultPort);

  TMV_String m_host;
  bool m_hostIsIpv6 = false;
  uint16_t m_port = 0;
  TMV_String m_path;
  bool m_hasQuery = false;
  TMV_String m_query;
  bool m_hasFragment = false;
  TMV_String m_fragment;
  // From the zone of an IPv6 host; set with the host.
  uint32_t m_scopeId = 0;
};

// A URL of the schemes http and https: written without the scheme's default
// port.
class TMV_HttpUrl : public TMV_Url {
 public:
  TMV_HttpUrl() = default;
  // Parses with default port 0; unless acceptAnyScheme, a scheme other than
  // http and https clears the URL as Reset does, and the scheme as well, so
  // that the URL is not valid.
  explicit TMV_HttpUrl(const char* text, bool acceptAnyScheme = false);
  // From parts, with the scheme "http".
  TMV_HttpUrl(const char* host, uint16_t port, const char* path, const char* query = nullptr,
              const char* fragment = nullptr);
  ~TMV_HttpUrl() override = default;

  TMV_HttpUrl(const TMV_HttpUrl&) = default;
  TMV_HttpUrl& operator=(const TMV_HttpUrl&) = default;

  // Leaves out port 80 for http and 443 for https.
  TMV_String ToString(bool withFragment = false) const override;
};

// The name=value fields of a query, in the order added, kept encoded.
class TMV_UrlQuery {
 public:
  struct Field {
    TMV_String name;
    TMV_String value;
  };

  TMV_UrlQuery() = default;
  // Parsing a query always succeeds.
  explicit TMV_UrlQuery(const char* query) { (void)Parse(query); }

  // Replaces the fields by those of the query text: parts split at "&", name
  // and value at the first "=" (a part without one is a name with an empty
  // value), stored unchanged; empty parts are skipped. A null text gives no
  // fields. Always 0.
  TMV_Result Parse(const char* query);

  // Appends a field; unless encoded, name and value are form-encoded first.
  TMV_Result AddField(const char* name, const char* value, bool encoded = false);
  // Replaces the value of the first field with that (encoded) name, or
  // appends a field.
  TMV_Result SetField(const char* name, const char* value, bool encoded = false);
  // The encoded value of the first field whose name is the encoded name;
  // null when there is none. Valid until the fields change.
  const TMV_String* GetField(const char* name) const;

  const TMV_List<Field>& GetFields() const { return m_fields; }

  // name "=" value pairs joined by "&".
  TMV_String ToString() const;

  // Percent-encoding with the form set, then each space as "+".
  static TMV_String UrlEncode(const char* text, bool encodePercent = true);
  // Each "+" as a space, then percent-decoding.
  static TMV_String UrlDecode(const char* text);

 private:
  TMV_List<Field> m_fields;
};
