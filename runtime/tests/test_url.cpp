/*
 * Tests TMV_Url, its TMV_HttpUrl form and the TMV_Uri and TMV_UrlQuery helpers as a table-driven
 * specification. Parse splits a text into scheme, host, port, path, query and fragment and fills
 * in default ports for http and https. On a syntax error it clears the later parts but keeps a
 * scheme it had already stored. The printing tests check ToString, ToRequestString and the http
 * form against fixed texts, then confirm that a printed URL parses back to the same parts. The
 * remaining tests cover the setters, the Host header form, path-plus splitting, the
 * percent-encoding sets and query fields.
 */
#include "runtime/net/TMV_Url.h"

// Everything else after the header under test, which must compile on its own.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "runtime/tests/support/TestNetwork.h"

namespace {

// Short names for the scheme ids keep each table row compact.
constexpr auto OTHER = TMV_Uri::SCHEME_ID_OTHER;
constexpr auto HTTP = TMV_Uri::SCHEME_ID_HTTP;
constexpr auto HTTPS = TMV_Uri::SCHEME_ID_HTTPS;

// Copies by length, so an embedded null byte produced by decoding survives the comparison.
std::string Text(const TMV_String& text) { return std::string(text.GetChars(), text.GetLength()); }

using quorbel_test::KernelIndexOf;

// ---- Parsing ----

struct ParseRow {
  // Filled with __LINE__ so that SCOPED_TRACE names the table row that failed.
  int line;
  const char* text;
  // Used when the text gives no port, ahead of the http or https default. With 0, those schemes
  // fall back to 80 and 443, and other schemes stay at 0.
  uint16_t defaultPort;
  TMV_Result result;
  const char* scheme;
  // The id is looked up from the lower-cased scheme. Any scheme other than http or https, the
  // empty scheme included, is OTHER.
  TMV_Uri::SchemeId id;
  // The host as stored: a user@ part stays in it, and a bracketed host loses its brackets and has
  // %25 in its zone decoded to '%'. Invalid escapes such as %3 are kept as written.
  const char* host;
  // True only for brackets with something inside them. "[]" stays a plain host, brackets included.
  bool ipv6;
  // Leading zeros are read as decimal, so 0080 gives 80. An empty port after the colon gives 0. A
  // port followed by '?' or '#' instead of '/' or the end fails, as do values above 65535, signs
  // and letters.
  uint16_t port;
  // A missing path becomes "/" only when nothing follows the authority. When a query or fragment
  // comes straight after the host, the path stays empty.
  const char* path;
  // hasQuery tells an empty query after '?' apart from no '?' at all, and hasFragment does the
  // same for '#'.
  bool hasQuery;
  // Only the first '?' opens the query, and only the first '#' after it opens the fragment, so
  // later '?' and '#' stay in the text, as in "a?b" and "f#g".
  const char* query;
  bool hasFragment;
  const char* fragment;
};

constexpr TMV_Result OK = TMV_SUCCESS;
constexpr TMV_Result SYNTAX = TMV_ERROR_INVALID_SYNTAX;

// Rows are grouped by what they exercise. A failed row expects the scheme to remain if it was
// stored before the error, and every later part to read back empty or zero. Inside brackets, '/',
// '?', '#' and ':' are host characters.
const ParseRow kParseRows[] = {
    // Scheme, default ports, host, port and path.
    {__LINE__, "HTTP://192.168.1.10:49152/a/b", 0, OK, "http", HTTP, "192.168.1.10", false, 49152,
     "/a/b", false, "", false, ""},
    {__LINE__, "https://host", 0, OK, "https", HTTPS, "host", false, 443, "/", false, "", false,
     ""},
    {__LINE__, "HTTPS://EXAMPLE/", 0, OK, "https", HTTPS, "EXAMPLE", false, 443, "/", false, "",
     false, ""},
    {__LINE__, "http://host", 8080, OK, "http", HTTP, "host", false, 8080, "/", false, "", false,
     ""},
    {__LINE__, "ftp://files.example", 0, OK, "ftp", OTHER, "files.example", false, 0, "/", false,
     "", false, ""},
    {__LINE__, "ftp://files.example", 21, OK, "ftp", OTHER, "files.example", false, 21, "/", false,
     "", false, ""},
    {__LINE__, "1+a-b.C://h", 0, OK, "1+a-b.c", OTHER, "h", false, 0, "/", false, "", false, ""},
    {__LINE__, "://h", 0, OK, "", OTHER, "h", false, 0, "/", false, "", false, ""},
    {__LINE__, "http://", 0, OK, "http", HTTP, "", false, 80, "/", false, "", false, ""},
    {__LINE__, "http://host:0080/", 0, OK, "http", HTTP, "host", false, 80, "/", false, "", false,
     ""},
    {__LINE__, "http://host:/x", 0, OK, "http", HTTP, "host", false, 0, "/x", false, "", false, ""},
    {__LINE__, "http://host:65535", 0, OK, "http", HTTP, "host", false, 65535, "/", false, "",
     false, ""},
    // A user part is not recognised; path, query and fragment stay encoded.
    {__LINE__, "http://user@host/", 0, OK, "http", HTTP, "user@host", false, 80, "/", false, "",
     false, ""},
    {__LINE__, "http://h/a%20b/%zz", 0, OK, "http", HTTP, "h", false, 80, "/a%20b/%zz", false, "",
     false, ""},
    // Query and fragment.
    {__LINE__, "http://host?q=1", 0, OK, "http", HTTP, "host", false, 80, "", true, "q=1", false,
     ""},
    {__LINE__, "http://host/p?", 0, OK, "http", HTTP, "host", false, 80, "/p", true, "", false, ""},
    {__LINE__, "http://host/p?a?b#f#g", 0, OK, "http", HTTP, "host", false, 80, "/p", true, "a?b",
     true, "f#g"},
    {__LINE__, "http://host#frag", 0, OK, "http", HTTP, "host", false, 80, "", false, "", true,
     "frag"},
    {__LINE__, "http://host:81#", 0, SYNTAX, "http", HTTP, "", false, 0, "", false, "", false, ""},
    // Bracketed hosts: the literal without brackets, zones decoded.
    {__LINE__, "http://[fe80::1]:8080/x", 0, OK, "http", HTTP, "fe80::1", true, 8080, "/x", false,
     "", false, ""},
    {__LINE__, "http://[::1]", 0, OK, "http", HTTP, "::1", true, 80, "/", false, "", false, ""},
    {__LINE__, "http://[::1]?q", 0, OK, "http", HTTP, "::1", true, 80, "", true, "q", false, ""},
    {__LINE__, "http://[a/b?c#d:e]/f", 0, OK, "http", HTTP, "a/b?c#d:e", true, 80, "/f", false, "",
     false, ""},
    {__LINE__, "http://[fe80::1%253]:8080/x", 0, OK, "http", HTTP, "fe80::1%3", true, 8080, "/x",
     false, "", false, ""},
    {__LINE__, "http://[fe80::1%3]/", 0, OK, "http", HTTP, "fe80::1%3", true, 80, "/", false, "",
     false, ""},
    {__LINE__, "http://[fe80::1%2525]/", 0, OK, "http", HTTP, "fe80::1%25", true, 80, "/", false,
     "", false, ""},
    {__LINE__, "http://[a]/", 0, OK, "http", HTTP, "a", true, 80, "/", false, "", false, ""},
    {__LINE__, "http://[]/", 0, OK, "http", HTTP, "[]", false, 80, "/", false, "", false, ""},
    {__LINE__, "http://[::1", 0, SYNTAX, "http", HTTP, "", false, 0, "", false, "", false, ""},
    {__LINE__, "http://[::1]x/", 0, SYNTAX, "http", HTTP, "", false, 0, "", false, "", false, ""},
    // A bad "//" comes after the scheme is stored; a bad scheme leaves the
    // old one, empty here.
    {__LINE__, "http:/host", 0, SYNTAX, "http", HTTP, "", false, 0, "", false, "", false, ""},
    {__LINE__, "http:host", 0, SYNTAX, "http", HTTP, "", false, 0, "", false, "", false, ""},
    {__LINE__, "http:", 0, SYNTAX, "http", HTTP, "", false, 0, "", false, "", false, ""},
    {__LINE__, "http", 0, SYNTAX, "", OTHER, "", false, 0, "", false, "", false, ""},
    {__LINE__, "", 0, SYNTAX, "", OTHER, "", false, 0, "", false, "", false, ""},
    {__LINE__, "ht tp://h", 0, SYNTAX, "", OTHER, "", false, 0, "", false, "", false, ""},
    {__LINE__, "/just/a/path", 0, SYNTAX, "", OTHER, "", false, 0, "", false, "", false, ""},
    // Port errors.
    {__LINE__, "http://host:65536/", 0, SYNTAX, "http", HTTP, "", false, 0, "", false, "", false,
     ""},
    {__LINE__, "http://host:99999999999999999999999/", 0, SYNTAX, "http", HTTP, "", false, 0, "",
     false, "", false, ""},
    {__LINE__, "http://host:80?x", 0, SYNTAX, "http", HTTP, "", false, 0, "", false, "", false, ""},
    {__LINE__, "http://host:8a/", 0, SYNTAX, "http", HTTP, "", false, 0, "", false, "", false, ""},
    {__LINE__, "http://host:-1/", 0, SYNTAX, "http", HTTP, "", false, 0, "", false, "", false, ""},
};

// Checks every accessor against one row. Both the Parse call and the parsing constructor go
// through it, so the two must leave identical state, on success or on failure.
void ExpectFields(const ParseRow& row, const TMV_Url& url) {
  EXPECT_STREQ(row.scheme, url.GetScheme().GetChars());
  EXPECT_EQ(row.id, url.GetSchemeId());
  EXPECT_STREQ(row.host, url.GetHost().GetChars());
  EXPECT_EQ(row.ipv6, url.IsHostIpv6());
  EXPECT_EQ(row.port, url.GetPort());
  EXPECT_STREQ(row.path, url.GetPath().GetChars());
  EXPECT_EQ(row.hasQuery, url.HasQuery());
  EXPECT_STREQ(row.query, url.GetQuery().GetChars());
  EXPECT_EQ(row.hasFragment, url.HasFragment());
  EXPECT_STREQ(row.fragment, url.GetFragment().GetChars());
}

TEST(UrlParse, splits_each_text_into_its_parts_or_fails_and_clears) {
  for (const ParseRow& row : kParseRows) {
    SCOPED_TRACE(testing::Message() << "row at line " << row.line);
    TMV_Url url;
    EXPECT_EQ(row.result, url.Parse(row.text, row.defaultPort));
    ExpectFields(row, url);
    // The constructor does the same.
    ExpectFields(row, TMV_Url(row.text, row.defaultPort));
  }
}

TEST(UrlParse, a_failed_parse_clears_what_an_earlier_one_left) {
  TMV_Url url("http://host:8080/p?q#f");
  ASSERT_TRUE(url.IsValid());
  // 70000 is past the port range, so the parse fails after storing the new scheme. Every part from
  // the earlier text must be gone, including parts the new text never reached.
  EXPECT_EQ(SYNTAX, url.Parse("https://other:70000/"));
  EXPECT_STREQ("https", url.GetScheme().GetChars());
  EXPECT_TRUE(url.GetHost().IsEmpty());
  EXPECT_EQ(0, url.GetPort());
  EXPECT_TRUE(url.GetPath().IsEmpty());
  EXPECT_FALSE(url.HasQuery());
  EXPECT_FALSE(url.HasFragment());
  EXPECT_FALSE(url.IsValid());
  // A null text is a parameter error, not a syntax error.
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, url.Parse(nullptr));

  // A success after a text with query and fragment keeps neither.
  ASSERT_EQ(OK, url.Parse("http://host:8080/p?q#f"));
  // This text has no path, query or fragment, so leftovers from the previous parse would show
  // here. The path reads back as the default "/".
  ASSERT_EQ(OK, url.Parse("http://other"));
  EXPECT_FALSE(url.HasQuery());
  EXPECT_FALSE(url.HasFragment());
  EXPECT_STREQ("/", url.GetPath().GetChars());
}

TEST(UrlParse, a_numeric_zone_sets_the_scope_id) {
  // %253 decodes to the zone "3", which is numeric and becomes the scope id directly. The raw form
  // %7 is read too.
  EXPECT_EQ(3u, TMV_Url("http://[fe80::1%253]:8080/x").GetScopeId());
  EXPECT_EQ(7u, TMV_Url("http://[fe80::1%7]/").GetScopeId());
  EXPECT_EQ(0u, TMV_Url("http://[fe80::1]/").GetScopeId());
  // Zones belong to IPv6 literals only.
  EXPECT_EQ(0u, TMV_Url("http://[nonsense%253]/").GetScopeId());
}

TEST(UrlParse, a_zone_names_an_interface_by_name) {
  QUORBEL_REQUIRE_TEST_VETH();
  const std::string veth = quorbel_test::TestVethName();
  // The kernel's index for the interface is the value the URL must resolve the zone name to. 0
  // would mean the kernel does not know the name.
  const uint32_t index = KernelIndexOf(veth);
  ASSERT_NE(0u, index);

  // The zone is written as '%25', the encoded '%' that a URL needs inside brackets.
  const std::string text = "http://[fe80::1%25" + veth + "]:8080/x";
  const TMV_Url url(text.c_str());
  ASSERT_TRUE(url.IsValid());
  EXPECT_EQ("fe80::1%" + veth, Text(url.GetHost()));
  EXPECT_TRUE(url.IsHostIpv6());
  EXPECT_EQ(8080, url.GetPort());
  EXPECT_EQ(index, url.GetScopeId());
  // ToString writes the zone back encoded and keeps port 8080 because it is not the default, so
  // the printed text matches the input exactly.
  EXPECT_EQ(text, Text(url.ToString()));

  TMV_Url fromHost;
  // SetHost takes the Host header form, brackets and port included, and resolves the zone name the
  // same way Parse does.
  ASSERT_EQ(OK, fromHost.SetHost(("[fe80::2%25" + veth + "]:81").c_str()));
  EXPECT_EQ(index, fromHost.GetScopeId());
  EXPECT_EQ(81, fromHost.GetPort());

  // An interface that does not exist leaves the scope at 0; the URL stands.
  const TMV_Url unknown("http://[fe80::1%25no-such-if]/");
  // An unknown interface name does not make the parse fail.
  EXPECT_TRUE(unknown.IsValid());
  EXPECT_EQ(0u, unknown.GetScopeId());
}

TEST(UrlParse, long_network_texts_fail_or_parse_without_reading_past_the_end) {
  // A port of a million digits must fail without overflowing while the digits accumulate.
  const std::string digits = "http://h:" + std::string(1 << 20, '9') + "/";
  EXPECT_EQ(SYNTAX, TMV_Url().Parse(digits.c_str()));
  // An opening bracket with no closing one anywhere in a megabyte of text must fail rather than
  // read past the end.
  const std::string open = "http://[" + std::string(1 << 20, ':');
  EXPECT_EQ(SYNTAX, TMV_Url().Parse(open.c_str()));
  // A megabyte host, port 1 and then 1000 '?' characters. The first '?' opens the query, the other
  // 999 are its text, and the path before it is "/".
  const std::string host = "http://" + std::string(1 << 20, 'a') + ":1/" + std::string(1000, '?');
  TMV_Url url;
  ASSERT_EQ(OK, url.Parse(host.c_str()));
  EXPECT_EQ(1u << 20, url.GetHost().GetLength());
  EXPECT_EQ(999u, url.GetQuery().GetLength());
  // A hundred thousand '%' signs inside brackets are all invalid escapes and are copied as they
  // are, so the host keeps its full length.
  const std::string zones = "http://[" + std::string(100000, '%') + "]/";
  ASSERT_EQ(OK, url.Parse(zones.c_str()));
  EXPECT_EQ(100000u, url.GetHost().GetLength());
}

// ---- Output ----

struct PrintRow {
  int line;
  const char* text;
  const char* url;       // TMV_Url::ToString(false)
  const char* http;      // TMV_HttpUrl::ToString(true), accepting any scheme
  const char* request;   // ToRequestString(false)
  const char* requestF;  // ToRequestString(true)
};

// TMV_Url writes the port even when it is the default, except for port 0, and leaves out the
// fragment. The http form leaves out a default port and writes 0 when the port is 0. Request
// strings hold only the path, the query and, when asked, the fragment, with an empty path shown as
// "/".
const PrintRow kPrintRows[] = {
    {__LINE__, "http://192.168.1.10:49152/a/b", "http://192.168.1.10:49152/a/b",
     "http://192.168.1.10:49152/a/b", "/a/b", "/a/b"},
    {__LINE__, "http://h/x", "http://h:80/x", "http://h/x", "/x", "/x"},
    {__LINE__, "http://h:80/x", "http://h:80/x", "http://h/x", "/x", "/x"},
    {__LINE__, "https://h:443/", "https://h:443/", "https://h/", "/", "/"},
    {__LINE__, "https://h:80/", "https://h:80/", "https://h:80/", "/", "/"},
    {__LINE__, "http://h:/x", "http://h/x", "http://h:0/x", "/x", "/x"},
    {__LINE__, "ftp://h/x", "ftp://h/x", "ftp://h/x", "/x", "/x"},
    {__LINE__, "http://[fe80::1]:8080/x", "http://[fe80::1]:8080/x", "http://[fe80::1]:8080/x",
     "/x", "/x"},
    {__LINE__, "http://[fe80::1%253]/", "http://[fe80::1%253]:80/", "http://[fe80::1%253]/", "/",
     "/"},
    {__LINE__, "http://[fe80::1%3]/", "http://[fe80::1%253]:80/", "http://[fe80::1%253]/", "/",
     "/"},
    {__LINE__, "http://h?q", "http://h:80/?q", "http://h/?q", "/?q", "/?q"},
    {__LINE__, "http://h/p?#f", "http://h:80/p?", "http://h/p?#f", "/p?", "/p?#f"},
    {__LINE__, "http://h#f", "http://h:80/", "http://h/#f", "/", "/#f"},
};

TEST(UrlPrint, writes_brackets_zones_and_ports_as_each_form_asks) {
  for (const PrintRow& row : kPrintRows) {
    SCOPED_TRACE(testing::Message() << "row at line " << row.line);
    const TMV_Url url(row.text);
    EXPECT_STREQ(row.url, url.ToString().GetChars());
    // The http form is built to accept other schemes so that the ftp row prints too, and it is
    // asked to include the fragment.
    EXPECT_STREQ(row.http, TMV_HttpUrl(row.text, true).ToString(true).GetChars());
    EXPECT_STREQ(row.request, url.ToRequestString().GetChars());
    EXPECT_STREQ(row.requestF, url.ToRequestString(true).GetChars());
  }
}

TEST(UrlPrint, http_url_writes_through_the_base_class) {
  const TMV_HttpUrl http("http://h:80/x");
  const TMV_Url& base = http;
  // Called through a TMV_Url reference, ToString still leaves out the default port, so the http
  // object's own printing is the one used.
  EXPECT_STREQ("http://h/x", base.ToString().GetChars());
  // A default port of 0 names no default, so port 80 is written. Passing 80 leaves it out.
  EXPECT_STREQ("http://h:80/x", base.ToStringWithDefaultPort(0).GetChars());
  EXPECT_STREQ("http://h/x", base.ToStringWithDefaultPort(80).GetChars());
}

// Texts whose printed form must parse back to the same parts.
const char* const kRoundTripTexts[] = {
    "http://192.168.1.10:49152/a/b?x=1&y=2#top",
    "HTTPS://Host.Example/",
    "http://[fe80::1%252]:8080/x?y#z",
    "http://[a%zz%25b]/",
    "http://[fe80::1%2525]/",
    "http://[]/",
    "http://user@host:1/%7e?%20#%",
    "ftp://h",
    "://",
    "x-y+z.w://h/p?",
    "http://h#",
};

TEST(UrlPrint, printed_urls_parse_back_to_the_same_parts) {
  for (const char* text : kRoundTripTexts) {
    SCOPED_TRACE(text);
    // Bracketed names would look an interface up; the scope is not compared.
    const TMV_Url first(text);
    // Each text must parse to something; otherwise comparing two empty URLs would prove nothing.
    ASSERT_TRUE(!first.GetScheme().IsEmpty() || !first.GetHost().IsEmpty() ||
                !first.GetPath().IsEmpty());
    TMV_Url second;
    // ToString(true) includes the fragment, so the request strings compared below cover path,
    // query and fragment.
    ASSERT_EQ(OK, second.Parse(first.ToString(true).GetChars()));
    EXPECT_EQ(Text(first.GetScheme()), Text(second.GetScheme()));
    EXPECT_EQ(Text(first.GetHost()), Text(second.GetHost()));
    EXPECT_EQ(first.IsHostIpv6(), second.IsHostIpv6());
    EXPECT_EQ(first.GetPort(), second.GetPort());
    EXPECT_EQ(Text(first.ToRequestString(true)), Text(second.ToRequestString(true)));
  }
}

// ---- Validity and the http form ----

TEST(UrlValidity, http_needs_host_and_port_and_other_schemes_a_scheme) {
  EXPECT_TRUE(TMV_Url("http://h/").IsValid());
  EXPECT_TRUE(TMV_Url("https://h").IsValid());
  // An empty port after the colon leaves port 0, and that makes an http URL invalid.
  EXPECT_FALSE(TMV_Url("http://h:/").IsValid());
  // An http URL with an empty host is invalid.
  EXPECT_FALSE(TMV_Url("http:///x").IsValid());
  // Other schemes need only a scheme, so ftp with no host is valid.
  EXPECT_TRUE(TMV_Url("ftp://").IsValid());
  // An empty scheme makes the URL invalid even when a host is present.
  EXPECT_FALSE(TMV_Url("://h/").IsValid());
  EXPECT_FALSE(TMV_Url().IsValid());
  // A failed parse leaves the URL invalid.
  EXPECT_FALSE(TMV_Url("http://h:99999/").IsValid());
}

TEST(HttpUrl, refuses_other_schemes_unless_asked_to_accept_them) {
  const TMV_HttpUrl ftp("ftp://h/x");
  // Without the accept flag, a scheme such as ftp clears every part, the scheme included.
  EXPECT_TRUE(ftp.GetScheme().IsEmpty());
  EXPECT_TRUE(ftp.GetHost().IsEmpty());
  EXPECT_EQ(0, ftp.GetPort());
  EXPECT_TRUE(ftp.GetPath().IsEmpty());
  EXPECT_FALSE(ftp.IsValid());
  // The same text is valid as a plain TMV_Url, so the refusal comes from TMV_HttpUrl alone.
  EXPECT_TRUE(TMV_Url("ftp://h/x").IsValid());

  const TMV_HttpUrl accepted("ftp://h/x", true);
  EXPECT_STREQ("h", accepted.GetHost().GetChars());
  EXPECT_STREQ("/x", accepted.GetPath().GetChars());

  const TMV_HttpUrl http("HTTP://h:8080/x");
  EXPECT_TRUE(http.IsValid());
  EXPECT_EQ(8080, http.GetPort());
  // A default-constructed http URL already has the path "/".
  EXPECT_STREQ("/", TMV_HttpUrl().GetPath().GetChars());
}

// ---- Building from parts and setters ----

TEST(UrlParts, are_taken_as_given_with_brackets_removed) {
  // Parts are stored as given, except that the scheme is lower-cased and the host loses its
  // brackets. An empty query string still counts as a query, while a null fragment means there is
  // none.
  const TMV_Url url("HTTP", "[fe80::1%3]", 8080, "/p q", "", nullptr);
  EXPECT_STREQ("http", url.GetScheme().GetChars());
  EXPECT_EQ(HTTP, url.GetSchemeId());
  EXPECT_STREQ("fe80::1%3", url.GetHost().GetChars());
  EXPECT_TRUE(url.IsHostIpv6());
  EXPECT_EQ(3u, url.GetScopeId());
  EXPECT_STREQ("/p q", url.GetPath().GetChars());
  EXPECT_TRUE(url.HasQuery());
  EXPECT_FALSE(url.HasFragment());
  // Printing encodes the zone's '%' as %25, writes the path's space as stored, and keeps the empty
  // query's '?'.
  EXPECT_STREQ("http://[fe80::1%253]:8080/p q?", url.ToString().GetChars());

  // Here the query is null and the fragment is empty, so a fragment is present but empty. Port 80
  // matches the http default and is left out.
  const TMV_HttpUrl http("10.0.0.2", 80, "/desc.xml", nullptr, "");
  EXPECT_STREQ("http://10.0.0.2/desc.xml#", http.ToString(true).GetChars());
  EXPECT_STREQ("http://10.0.0.2/desc.xml", http.ToString(false).GetChars());
  // A lone "[" has no closing bracket, so it stays a plain host. A null path prints as "/" in the
  // request form.
  const TMV_Url plain("x", "[", 0, nullptr);
  EXPECT_STREQ("[", plain.GetHost().GetChars());
  EXPECT_FALSE(plain.IsHostIpv6());
  EXPECT_STREQ("/", plain.ToRequestString().GetChars());
}

// The expected state after SetHost, starting from host "old" and port 1234: result, host, bracket
// flag, port and scope id.
struct HostRow {
  int line;
  const char* text;
  TMV_Result result;
  const char* host;
  bool ipv6;
  uint16_t port;
  uint32_t scope;
};

// Each row starts from host "old" and port 1234.
const HostRow kHostRows[] = {
    {__LINE__, "example.com", OK, "example.com", false, 1234, 0},
    {__LINE__, "example.com:8080", OK, "example.com", false, 8080, 0},
    {__LINE__, "example.com:", OK, "example.com", false, 1234, 0},
    {__LINE__, "example.com:0", OK, "example.com", false, 0, 0},
    {__LINE__, "[::1]:80", OK, "::1", true, 80, 0},
    {__LINE__, "[::1]", OK, "::1", true, 1234, 0},
    {__LINE__, "[]", OK, "", true, 1234, 0},
    {__LINE__, "", OK, "", false, 1234, 0},
    {__LINE__, "[fe80::1%253]:80", OK, "fe80::1%3", true, 80, 3},
    {__LINE__, "[fe80::1%4]", OK, "fe80::1%4", true, 1234, 4},
    // Bracket errors store nothing; port errors come after the host.
    {__LINE__, "[::1]x", SYNTAX, "old", false, 1234, 0},
    {__LINE__, "[::1]:80x", SYNTAX, "::1", true, 1234, 0},
    {__LINE__, "[::1", SYNTAX, "old", false, 1234, 0},
    {__LINE__, "example.com:80x", SYNTAX, "example.com", false, 1234, 0},
    {__LINE__, "a:b:c", SYNTAX, "a", false, 1234, 0},
    {__LINE__, "example.com:65536", TMV_ERROR_OUT_OF_RANGE, "example.com", false, 1234, 0},
    {__LINE__, "h:99999999999999999999999", TMV_ERROR_OUT_OF_RANGE, "h", false, 1234, 0},
    {__LINE__, "h:99999999999999999999999x", SYNTAX, "h", false, 1234, 0},
};

TEST(UrlSetHost, reads_a_host_header_form) {
  for (const HostRow& row : kHostRows) {
    SCOPED_TRACE(testing::Message() << "row at line " << row.line);
    TMV_Url url("http://old:1234/");
    // Bracket errors store nothing, but once the host has been read it is stored, so a later port
    // error leaves the new host with the old port. An empty port keeps the old one. A port above
    // 65535 gives TMV_ERROR_OUT_OF_RANGE here, not the syntax error Parse reports, while junk
    // after the digits is still a syntax error.
    EXPECT_EQ(row.result, url.SetHost(row.text));
    EXPECT_STREQ(row.host, url.GetHost().GetChars());
    // Unlike Parse, SetHost treats "[]" as an empty bracketed host.
    EXPECT_EQ(row.ipv6, url.IsHostIpv6());
    EXPECT_EQ(row.port, url.GetPort());
    EXPECT_EQ(row.scope, url.GetScopeId());
  }
  TMV_Url url;
  // A null text is a parameter error.
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, url.SetHost(nullptr));
}

struct PathPlusRow {
  int line;
  const char* text;
  const char* path;
  bool hasQuery;
  const char* query;
  bool hasFragment;
  const char* fragment;
};

const PathPlusRow kPathPlusRows[] = {
    {__LINE__, "/a/b?x=1#top", "/a/b", true, "x=1", true, "top"},
    {__LINE__, "", "", false, "", false, ""},
    {__LINE__, "?", "", true, "", false, ""},
    {__LINE__, "#", "", false, "", true, ""},
    {__LINE__, "/p#f?x", "/p", false, "", true, "f?x"},
    {__LINE__, "/p??x", "/p", true, "?x", false, ""},
    {__LINE__, "relative", "relative", false, "", false, ""},
};

TEST(UrlSetPathPlus, splits_path_query_and_fragment_and_replaces_the_old_ones) {
  for (const PathPlusRow& row : kPathPlusRows) {
    SCOPED_TRACE(testing::Message() << "row at line " << row.line);
    TMV_Url url("http://h/old?q#f");
    // Each row starts from a URL that has a path, a query and a fragment, so any part the new text
    // lacks must come back absent rather than left over.
    ASSERT_EQ(OK, url.SetPathPlus(row.text));
    EXPECT_STREQ(row.path, url.GetPath().GetChars());
    EXPECT_EQ(row.hasQuery, url.HasQuery());
    EXPECT_STREQ(row.query, url.GetQuery().GetChars());
    EXPECT_EQ(row.hasFragment, url.HasFragment());
    EXPECT_STREQ(row.fragment, url.GetFragment().GetChars());
  }
  TMV_Url url;
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, url.SetPathPlus(nullptr));
}

TEST(UrlSetters, encode_each_part_with_its_own_set_unless_already_encoded) {
  TMV_Url url("http://h/");
  ASSERT_EQ(OK, url.SetPath("/a b%/c?d#e[f]\x01"));
  // The path set encodes space, '%', '?', '#', brackets and control bytes, but not '/'.
  EXPECT_STREQ("/a%20b%25/c%3Fd%23e%5Bf%5D%01", url.GetPath().GetChars());
  // true marks the text as already encoded, so it is stored as given.
  ASSERT_EQ(OK, url.SetPath("/a b", true));
  EXPECT_STREQ("/a b", url.GetPath().GetChars());

  ASSERT_EQ(OK, url.SetQuery("a b?c#"));
  // The query set leaves '?' alone but encodes '#' and space.
  EXPECT_STREQ("a%20b?c%23", url.GetQuery().GetChars());
  EXPECT_TRUE(url.HasQuery());
  ASSERT_EQ(OK, url.SetQuery(""));
  // An empty query text removes the query.
  EXPECT_FALSE(url.HasQuery());
  ASSERT_EQ(OK, url.SetQuery("x", true));
  EXPECT_TRUE(url.HasQuery());
  ASSERT_EQ(OK, url.SetQuery(nullptr));
  EXPECT_FALSE(url.HasQuery());

  ASSERT_EQ(OK, url.SetFragment("x#y? %"));
  // The fragment set keeps '#' and '?' but encodes space and '%'.
  EXPECT_STREQ("x#y?%20%25", url.GetFragment().GetChars());
  EXPECT_TRUE(url.HasFragment());
  ASSERT_EQ(OK, url.SetFragment(""));
  // An empty fragment still counts as present; only null removes it.
  EXPECT_TRUE(url.HasFragment());
  ASSERT_EQ(OK, url.SetFragment(nullptr));
  EXPECT_FALSE(url.HasFragment());

  // SetScheme lower-cases the scheme and the id follows it. A null scheme leaves the id at OTHER.
  url.SetScheme("HtTpS");
  EXPECT_STREQ("https", url.GetScheme().GetChars());
  EXPECT_EQ(HTTPS, url.GetSchemeId());
  url.SetScheme(nullptr);
  EXPECT_EQ(OTHER, url.GetSchemeId());
}

TEST(UriScheme, parse_scheme_matches_exact_lower_case_names) {
  EXPECT_EQ(HTTP, TMV_Uri::ParseScheme("http"));
  EXPECT_EQ(HTTPS, TMV_Uri::ParseScheme("https"));
  // The static lookup is case-sensitive, so "HTTP" is OTHER here, whereas the URL parser
  // lower-cases the scheme before looking up the id.
  EXPECT_EQ(OTHER, TMV_Uri::ParseScheme("HTTP"));
  EXPECT_EQ(OTHER, TMV_Uri::ParseScheme("httpx"));
  EXPECT_EQ(OTHER, TMV_Uri::ParseScheme(nullptr));
  // The id lookup stays reachable through the URL class.
  EXPECT_EQ(HTTPS, TMV_Url::ParseScheme("https"));
}

TEST(UrlScheme, parse_scheme_reads_the_scheme_up_to_its_colon) {
  struct Row {
    int line;
    const char* text;
    TMV_Result result;
    const char* scheme;  // after the call, starting from "old"
    TMV_Uri::SchemeId id;
    // The number of characters before the colon, reported through the out argument. Every failing
    // row expects it set to 0.
    size_t length;
  };
  const Row rows[] = {
      {__LINE__, "HTTP://h", OK, "http", HTTP, 4},
      {__LINE__, "x-y+z.1:rest", OK, "x-y+z.1", OTHER, 7},
      {__LINE__, "://h", OK, "", OTHER, 0},
      {__LINE__, "https:", OK, "https", HTTPS, 5},
      {__LINE__, "ht_tp://h", TMV_ERROR_INVALID_SYNTAX, "old", OTHER, 0},
      {__LINE__, "http", TMV_ERROR_INVALID_SYNTAX, "old", OTHER, 0},
      {__LINE__, "", TMV_ERROR_INVALID_SYNTAX, "old", OTHER, 0},
      {__LINE__, nullptr, TMV_ERROR_INVALID_PARAMETERS, "old", OTHER, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "row at line " << row.line);
    TMV_Url url;
    url.SetScheme("old");
    size_t length = 99;
    // The member form stores the lower-cased scheme only on success. An invalid character, a
    // missing colon, empty text or null leave "old" in place.
    EXPECT_EQ(row.result, url.ParseScheme(row.text, length));
    EXPECT_EQ(row.scheme, Text(url.GetScheme()));
    EXPECT_EQ(row.id, url.GetSchemeId());
    EXPECT_EQ(row.length, length);
  }
}

// ---- Percent-encoding ----

struct EncodeRow {
  int line;
  const char* text;
  const char* set;
  bool encodePercent;
  const char* encoded;
};

// Controls, DEL and bytes from 0x80 up are encoded even with a null or empty set, in upper-case
// hex, while '~' and space pass through a null set. '%' is encoded only when the flag asks for it.
const EncodeRow kEncodeRows[] = {
    {__LINE__, "a b%c", TMV_URL_PATH_CHARS_TO_ENCODE, true, "a%20b%25c"},
    {__LINE__, "a b%c", TMV_URL_PATH_CHARS_TO_ENCODE, false, "a%20b%c"},
    {__LINE__, "\x01\x1f\x7f\xff~ ", nullptr, false, "%01%1F%7F%FF~ "},
    {__LINE__, "\xc3\xa9", "", true, "%C3%A9"},
    {__LINE__, ";/?:@&=+$,\"#<>\\^`{|}", TMV_URL_FORM_CHARS_TO_ENCODE, false,
     "%3B%2F%3F%3A%40%26%3D%2B%24%2C%22%23%3C%3E%5C%5E%60%7B%7C%7D"},
    {__LINE__, " !\"<>\\^`{|}?#[]", TMV_URL_PATH_CHARS_TO_ENCODE, false,
     "%20%21%22%3C%3E%5C%5E%60%7B%7C%7D%3F%23%5B%5D"},
    {__LINE__, "?#[]", TMV_URL_QUERY_CHARS_TO_ENCODE, false, "?%23%5B%5D"},
    {__LINE__, "?#[]", TMV_URL_FRAGMENT_CHARS_TO_ENCODE, false, "?#%5B%5D"},
    {__LINE__, "", TMV_URL_PATH_CHARS_TO_ENCODE, true, ""},
};

TEST(PercentEncode, encodes_controls_high_bytes_the_set_and_percent_when_asked) {
  for (const EncodeRow& row : kEncodeRows) {
    SCOPED_TRACE(testing::Message() << "row at line " << row.line);
    EXPECT_STREQ(row.encoded,
                 TMV_Uri::PercentEncode(row.text, row.set, row.encodePercent).GetChars());
  }
  // A null text gives an empty string.
  EXPECT_TRUE(TMV_Uri::PercentEncode(nullptr, TMV_URL_PATH_CHARS_TO_ENCODE, true).IsEmpty());
}

struct DecodeRow {
  int line;
  const char* text;
  std::string decoded;
};

// Invalid or cut-off escapes are copied as they are and scanning resumes at the next character, so
// "%%41" gives '%' and then 'A'. Both hex cases decode, '+' stays '+', and %00 yields a real null
// byte.
const DecodeRow kDecodeRows[] = {
    {__LINE__, "%4a", "J"},     {__LINE__, "%4A%4a", "JJ"},
    {__LINE__, "a%20b", "a b"}, {__LINE__, "%4", "%4"},
    {__LINE__, "%", "%"},       {__LINE__, "x%", "x%"},
    {__LINE__, "%zz", "%zz"},   {__LINE__, "%%41", "%A"},
    {__LINE__, "%4%41", "%4A"}, {__LINE__, "%C3%A9", "\xc3\xa9"},
    {__LINE__, "+", "+"},       {__LINE__, "%00x", std::string("\0x", 2)},
};

TEST(PercentDecode, decodes_valid_escapes_and_copies_the_rest) {
  for (const DecodeRow& row : kDecodeRows) {
    SCOPED_TRACE(testing::Message() << "row at line " << row.line);
    EXPECT_EQ(row.decoded, Text(TMV_Uri::PercentDecode(row.text)));
  }
  EXPECT_TRUE(TMV_Uri::PercentDecode(nullptr).IsEmpty());
}

TEST(PercentDecode, undoes_encoding_with_percent) {
  std::string all;
  // Every byte except 0, which a C string cannot carry. Encoding with '%' included and decoding
  // again must give the text back unchanged.
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  const TMV_String encoded =
      TMV_Uri::PercentEncode(all.c_str(), TMV_URL_PATH_CHARS_TO_ENCODE, true);
  EXPECT_EQ(all, Text(TMV_Uri::PercentDecode(encoded.GetChars())));
}

// ---- Query fields ----

TEST(UrlQuery, parses_fields_in_order_and_keeps_them_encoded) {
  // Fields split on '&' and empty fields are skipped. A name without '=' gets an empty value, and
  // only the first '=' divides, so d's value is "x=y". Values stay encoded.
  const TMV_UrlQuery query("a=1&b=&c&&d=x=y&e=%20+");
  ASSERT_EQ(5, query.GetFields().GetItemCount());
  // Printing adds '=' to the bare name c and drops the empty field between c and d.
  EXPECT_STREQ("a=1&b=&c=&d=x=y&e=%20+", query.ToString().GetChars());
  ASSERT_NE(nullptr, query.GetField("d"));
  EXPECT_STREQ("x=y", query.GetField("d")->GetChars());
  ASSERT_NE(nullptr, query.GetField("c"));
  EXPECT_TRUE(query.GetField("c")->IsEmpty());
  EXPECT_EQ(nullptr, query.GetField("z"));
  // Null and empty texts give no fields.
  EXPECT_EQ(0, TMV_UrlQuery(nullptr).GetFields().GetItemCount());
  EXPECT_EQ(0, TMV_UrlQuery("").GetFields().GetItemCount());
}

TEST(UrlQuery, add_set_and_get_encode_names_and_values) {
  TMV_UrlQuery query;
  // AddField form-encodes the name and value: space becomes '+' and '&' becomes %26.
  ASSERT_EQ(OK, query.AddField("a b", "c&d"));
  // true marks the value as already encoded, so %41 is kept as written.
  ASSERT_EQ(OK, query.AddField("x", "%41", true));
  EXPECT_STREQ("a+b=c%26d&x=%41", query.ToString().GetChars());
  // GetField takes the unencoded name and returns the stored, encoded value.
  ASSERT_NE(nullptr, query.GetField("a b"));
  EXPECT_STREQ("c%26d", query.GetField("a b")->GetChars());

  // SetField replaces an existing field where it stands and appends a new one at the end.
  ASSERT_EQ(OK, query.SetField("a b", "e f"));
  ASSERT_EQ(OK, query.SetField("new", "1"));
  EXPECT_STREQ("a+b=e+f&x=%41&new=1", query.ToString().GetChars());

  // UrlEncode turns space into '+' and encodes '+', '%' and '='. With false, '%' is left as it is.
  EXPECT_STREQ("a+b%2Bc%25%3D", TMV_UrlQuery::UrlEncode("a b+c%=").GetChars());
  EXPECT_STREQ("a+b%2Bc%%3D", TMV_UrlQuery::UrlEncode("a b+c%=", false).GetChars());
  // UrlDecode turns '+' back into space and decodes the escapes.
  EXPECT_STREQ("a b+c%=", TMV_UrlQuery::UrlDecode("a+b%2Bc%25%3D").GetChars());
}

}  // namespace
