/*
 * Tests parsing and emitting of HTTP requests and responses. Request heads are parsed from tables,
 * with or without a local address and under tolerant and strict reading, each input replayed cut
 * at every byte offset; status lines and response heads are checked the same way. The emitting
 * tests compare exact head bytes, percent-encoding of the target and refusal of line breaks.
 * Captured messages from a fixture directory are parsed, re-emitted and parsed again, and the
 * captured datagram requests are parsed whole and split. The two parse helpers take ownership of a
 * raw source and check that a failed parse leaves a null result.
 */
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "runtime/http/TMV_HttpMessage.h"
#include "runtime/net/TMV_IpAddress.h"
#include "runtime/streams/TMV_BufferedInputStream.h"
#include "runtime/streams/TMV_MemoryStream.h"
#include "runtime/tests/support/HttpText.h"
#include "runtime/tests/support/TestAddresses.h"
#include "runtime/tests/support/TestStreams.h"

using quorbel_test::EverySplit;
using quorbel_test::Feed;
using quorbel_test::MakeAddress;
using quorbel_test::TestInputStream;
using quorbel_test::TestOutputStream;

namespace {

using Pairs = quorbel_test::HeaderPairs;
using quorbel_test::ToPairs;

struct ParsedRequest {
  TMV_Result result;
  std::unique_ptr<TMV_HttpRequest> request;
};

// The stream reference takes ownership of source. The output pointer starts at a non-null dummy
// value, so the check below can tell that Parse itself set it to null on failure; on success the
// unique_ptr takes ownership.
ParsedRequest ParseRequest(TMV_InputStream* source, const TMV_SocketAddress* local,
                           TMV_HttpHeadReading reading = TMV_HTTP_HEAD_TOLERANT) {
  TMV_InputStreamReference handle(source);
  TMV_BufferedInputStream buffered(handle);
  TMV_HttpRequest* request = reinterpret_cast<TMV_HttpRequest*>(1);
  ParsedRequest parsed;
  parsed.result = TMV_HttpRequest::Parse(buffered, local, request, reading);
  if (TMV_Failed(parsed.result)) {
    EXPECT_EQ(request, nullptr);
  }
  parsed.request.reset(request);
  return parsed;
}

struct ParsedResponse {
  TMV_Result result;
  std::unique_ptr<TMV_HttpResponse> response;
};

// Response counterpart of ParseRequest, with the same non-null starting value for the output
// pointer.
ParsedResponse ParseResponse(TMV_InputStream* source) {
  TMV_InputStreamReference handle(source);
  TMV_BufferedInputStream buffered(handle);
  TMV_HttpResponse* response = reinterpret_cast<TMV_HttpResponse*>(1);
  ParsedResponse parsed;
  parsed.result = TMV_HttpResponse::Parse(buffered, response);
  if (TMV_Failed(parsed.result)) {
    EXPECT_EQ(response, nullptr);
  }
  parsed.response.reset(response);
  return parsed;
}

// ---- Requests ----

struct RequestCase {
  int line;
  std::string head;
  bool withLocal;  // local address 10.77.0.1:49152
  TMV_Result result;
  // Expected fields default to null or zero and are compared only for rows that succeed.
  const char* method = nullptr;
  const char* protocol = nullptr;
  const char* host = nullptr;
  uint16_t port = 0;
  const char* path = nullptr;
};

// The address passed to rows with withLocal; when such a request has no Host header, it also
// supplies the expected host.
const char* const kLocalIp = "10.77.0.1";
const uint16_t kLocalPort = 49152;

// An absolute target gives the URL's host and port outright. Otherwise the host comes from the
// Host header, then the local address, then localhost. The port comes from the local address when
// one is given, so a Host port of 8080 yields 49152, else from Host, else 80. NUL bytes and empty
// lines before the request line are skipped, so a head of nothing but empty lines ends with
// END_OF_STREAM. Content-Length must be a single unsigned number that fits, and repeats must carry
// the same value.
const RequestCase kRequestCases[] = {
    {__LINE__, "GET / HTTP/1.1\r\nHost: 192.168.1.20:8080\r\n\r\n", true, TMV_SUCCESS, "GET",
     "HTTP/1.1", "192.168.1.20", 49152, "/"},
    {__LINE__, "GET / HTTP/1.1\r\nHost: 192.168.1.20:8080\r\n\r\n", false, TMV_SUCCESS, "GET",
     "HTTP/1.1", "192.168.1.20", 8080, "/"},
    {__LINE__, "GET /desc.xml HTTP/1.0\r\nhost: [fd77::1]:49494\r\n\r\n", false, TMV_SUCCESS, "GET",
     "HTTP/1.0", "fd77::1", 49494, "/desc.xml"},
    {__LINE__, "\r\n\r\nPOST /ctl HTTP/1.1\r\n\r\n", false, TMV_SUCCESS, "POST", "HTTP/1.1",
     "localhost", 80, "/ctl"},
    {__LINE__, "POST /ctl HTTP/1.1\r\n\r\n", true, TMV_SUCCESS, "POST", "HTTP/1.1", "10.77.0.1",
     49152, "/ctl"},
    {__LINE__, std::string("\0\0NOTIFY * HTTP/1.1\r\n\r\n", 23), false, TMV_SUCCESS, "NOTIFY",
     "HTTP/1.1", "localhost", 80, "*"},
    {__LINE__, "GET http://Example.com:81/a/b?q HTTP/1.1\r\nHost: other\r\n\r\n", true, TMV_SUCCESS,
     "GET", "HTTP/1.1", "Example.com", 81, "/a/b"},
    {__LINE__, "GET /a%20b?x=1#f HTTP/1.1\r\n\r\n", false, TMV_SUCCESS, "GET", "HTTP/1.1",
     "localhost", 80, "/a%20b"},
    // Two spaces in a row: an empty target, and the rest is the protocol.
    {__LINE__, "GET  /x HTTP/1.1\r\n\r\n", false, TMV_SUCCESS, "GET", "/x HTTP/1.1", "localhost",
     80, ""},
    {__LINE__, "GET /\r\n\r\n", false, TMV_ERROR_HTTP_INVALID_REQUEST_LINE},
    {__LINE__, "GET\r\n\r\n", false, TMV_ERROR_HTTP_INVALID_REQUEST_LINE},
    {__LINE__, std::string("GET /\0 HTTP/1.1\r\n\r\n", 19), false,
     TMV_ERROR_HTTP_INVALID_REQUEST_LINE},
    {__LINE__, "GET /" + std::string(8200, 'a') + " HTTP/1.1\r\n\r\n", false,
     TMV_ERROR_INVALID_FORMAT},
    // Lengths must be one clear number.
    {__LINE__, "POST / HTTP/1.1\r\nContent-Length: 12\r\n\r\n", false, TMV_SUCCESS, "POST",
     "HTTP/1.1", "localhost", 80, "/"},
    {__LINE__, "POST / HTTP/1.1\r\nContent-Length: 5\r\ncontent-length: 5\r\n\r\n", false,
     TMV_SUCCESS, "POST", "HTTP/1.1", "localhost", 80, "/"},
    {__LINE__, "POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\n", false, TMV_ERROR_INVALID_FORMAT},
    {__LINE__, "POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", false,
     TMV_ERROR_INVALID_FORMAT},
    {__LINE__, "POST / HTTP/1.1\r\nContent-Length: +5\r\n\r\n", false, TMV_ERROR_INVALID_FORMAT},
    {__LINE__, "POST / HTTP/1.1\r\nContent-Length: 5, 5\r\n\r\n", false, TMV_ERROR_INVALID_FORMAT},
    {__LINE__, "POST / HTTP/1.1\r\nContent-Length:\r\n\r\n", false, TMV_ERROR_INVALID_FORMAT},
    {__LINE__, "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", false,
     TMV_ERROR_INVALID_FORMAT},
    // A CR inside a line is refused, never deleted; CRs before a line's end
    // only pad its terminator.
    {__LINE__, "POST / HTTP/1.1\r\nContent-Le\rngth: 5\r\n\r\n", false,
     TMV_ERROR_HTTP_INVALID_HEAD},
    {__LINE__, "GET /hel\rlo.txt HTTP/1.1\r\n\r\n", false, TMV_ERROR_HTTP_INVALID_HEAD},
    {__LINE__, "GET /p HTTP/1.1\r\r\nHost: a\r\r\n\r\n", false, TMV_SUCCESS, "GET", "HTTP/1.1", "a",
     80, "/p"},
    // Cut off.
    {__LINE__, "", false, TMV_ERROR_END_OF_STREAM},
    {__LINE__, "\r\n\r\n", false, TMV_ERROR_END_OF_STREAM},
    {__LINE__, "GET / HTTP/1.1\r\nHost: a\r\n", false, TMV_ERROR_END_OF_STREAM},
    {__LINE__, "GET / HTTP/1.1", false, TMV_ERROR_END_OF_STREAM},
};

// Every row is replayed cut at every offset; each accepted request has the http scheme and no
// entity attached.
TEST(HttpRequestParse, parses_table_split_at_every_byte) {
  TMV_SocketAddress local = MakeAddress(kLocalIp, kLocalPort);
  for (const RequestCase& row : kRequestCases) {
    for (const Feed& feed : EverySplit(row.head)) {
      SCOPED_TRACE(feed.Name());
      ParsedRequest parsed = ParseRequest(feed.NewSource(), row.withLocal ? &local : nullptr);
      ASSERT_EQ(parsed.result, row.result) << "row at line " << row.line;
      if (TMV_Failed(row.result)) continue;
      const TMV_HttpRequest& request = *parsed.request;
      EXPECT_STREQ(request.GetMethod().GetChars(), row.method) << "row at line " << row.line;
      EXPECT_STREQ(request.GetProtocol().GetChars(), row.protocol) << "row at line " << row.line;
      EXPECT_STREQ(request.GetUrl().GetHost().GetChars(), row.host) << "row at line " << row.line;
      EXPECT_EQ(request.GetUrl().GetPort(), row.port) << "row at line " << row.line;
      EXPECT_STREQ(request.GetUrl().GetPath().GetChars(), row.path) << "row at line " << row.line;
      EXPECT_STREQ(request.GetUrl().GetScheme().GetChars(), "http") << "row at line " << row.line;
      EXPECT_EQ(request.GetEntity(), nullptr) << "row at line " << row.line;
    }
  }
}

// The path omits the query and fragment, but the URL still holds them: query x=1 and fragment f.
TEST(HttpRequestParse, keeps_query_and_fragment_of_the_target) {
  ParsedRequest parsed =
      ParseRequest(new TestInputStream("GET /a?x=1#f HTTP/1.1\r\n\r\n"), nullptr);
  ASSERT_EQ(parsed.result, TMV_SUCCESS);
  EXPECT_TRUE(parsed.request->GetUrl().HasQuery());
  EXPECT_STREQ(parsed.request->GetUrl().GetQuery().GetChars(), "x=1");
  EXPECT_STREQ(parsed.request->GetUrl().GetFragment().GetChars(), "f");
}

// Each Parse consumes exactly one head, so two back-to-back requests come out in turn, and a
// further attempt on the drained stream reports END_OF_STREAM; the caller deletes each request it
// receives.
TEST(HttpRequestParse, reads_requests_one_after_another_on_a_stream) {
  TMV_InputStreamReference handle(new TestInputStream(
      "GET /one HTTP/1.1\r\nHost: a\r\n\r\nGET /two HTTP/1.1\r\nHost: a\r\n\r\n"));
  TMV_BufferedInputStream buffered(handle);
  for (const char* path : {"/one", "/two"}) {
    TMV_HttpRequest* request = nullptr;
    ASSERT_EQ(TMV_HttpRequest::Parse(buffered, nullptr, request), TMV_SUCCESS);
    EXPECT_STREQ(request->GetUrl().GetPath().GetChars(), path);
    delete request;
  }
  TMV_HttpRequest* request = nullptr;
  EXPECT_EQ(TMV_HttpRequest::Parse(buffered, nullptr, request), TMV_ERROR_END_OF_STREAM);
}

// A connection reset on the first read is returned unchanged rather than turned into a format
// error.
TEST(HttpRequestParse, passes_read_failures_on) {
  auto* source = new TestInputStream("GET / HTTP/1.1\r\n\r\n");
  source->failFromRead = 0;
  source->failure = TMV_ERROR_CONNECTION_RESET;
  EXPECT_EQ(ParseRequest(source, nullptr).result, TMV_ERROR_CONNECTION_RESET);
}

// What a server answering a connection refuses, a reader of datagrams
// repairs or passes on; empty lines before the request line, folded lines
// and the protocol's text are left to both alike.
TEST(HttpRequestParse, strict_reading_refuses_what_tolerant_reading_repairs) {
  struct Row {
    int line;
    std::string head;
    TMV_Result tolerant;
    TMV_Result strict;
    Pairs headers = {};  // as both read them, when both do
  };
  const TMV_Result kRefused = TMV_ERROR_HTTP_INVALID_HEAD;
  // Both readings accept empty lines before the request line, odd protocol text and folding after
  // a header. Tolerant reading also accepts leading NULs, a leading blank, doubled spaces, lines
  // with no colon or no name, and a folded line right after the request line, all of which strict
  // reading refuses with INVALID_HEAD. A junk line before the request line fails either way, with
  // different codes.
  const Row rows[] = {
      {__LINE__,
       "\r\n\n\r\nGET / HTTP/1.1\r\nHost: a\r\n\r\n",
       TMV_SUCCESS,
       TMV_SUCCESS,
       {{"Host", "a"}}},
      {__LINE__,
       "GET / HTTP/1.1x\r\nA: b\r\n  c\r\n\r\n",
       TMV_SUCCESS,
       TMV_SUCCESS,
       {{"A", "b c"}}},
      {__LINE__, std::string(2, '\0') + "GET / HTTP/1.1\r\n\r\n", TMV_SUCCESS, kRefused},
      {__LINE__, std::string(1, '\0') + "\r\nGET / HTTP/1.1\r\n\r\n", TMV_SUCCESS, kRefused},
      {__LINE__, "junk\r\nGET / HTTP/1.1\r\n\r\n", TMV_ERROR_HTTP_INVALID_REQUEST_LINE, kRefused},
      {__LINE__, " GET / HTTP/1.1\r\n\r\n", TMV_SUCCESS, kRefused},
      {__LINE__, "GET  / HTTP/1.1\r\n\r\n", TMV_SUCCESS, kRefused},
      {__LINE__, "GET / HTTP/1.1\r\nHost: a\r\nX-No-Colon\r\n\r\n", TMV_SUCCESS, kRefused},
      {__LINE__, "GET / HTTP/1.1\r\n: empty name\r\nHost: a\r\n\r\n", TMV_SUCCESS, kRefused},
      {__LINE__, "GET / HTTP/1.1\r\n Host: evil\r\nHost: a\r\n\r\n", TMV_SUCCESS, kRefused},
  };
  for (const Row& row : rows) {
    for (const Feed& feed : EverySplit(row.head)) {
      SCOPED_TRACE(testing::Message() << "row at line " << row.line << ", " << feed.Name());
      // The same feed supplies fresh bytes for each of the two readings.
      ParsedRequest tolerant = ParseRequest(feed.NewSource(), nullptr);
      ASSERT_EQ(tolerant.result, row.tolerant);
      ParsedRequest strict = ParseRequest(feed.NewSource(), nullptr, TMV_HTTP_HEAD_STRICT);
      ASSERT_EQ(strict.result, row.strict);
      // Headers are compared only for rows that both readings accept.
      if (TMV_Failed(row.strict)) continue;
      EXPECT_EQ(ToPairs(tolerant.request->GetHeaders()), row.headers);
      EXPECT_EQ(ToPairs(strict.request->GetHeaders()), row.headers);
    }
  }
}

TEST(HttpRequestParse, an_absolute_target_names_its_authority) {
  struct Row {
    int line;
    const char* target;
    bool absolute;
    const char* authority;
  };
  const Row rows[] = {
      {__LINE__, "http://evil.example/", true, "evil.example"},
      {__LINE__, "HTTP://10.0.0.1:81?q", true, "10.0.0.1:81"},
      {__LINE__, "http://[fd77::1]:9#f", true, "[fd77::1]:9"},
      {__LINE__, "http://user@10.0.0.1", true, "user@10.0.0.1"},
      {__LINE__, "http:///x", true, ""},
      {__LINE__, "/http://evil.example/", false, ""},
      {__LINE__, "https://evil.example/", false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "row at line " << row.line);
    ParsedRequest parsed = ParseRequest(
        new TestInputStream(std::string("GET ") + row.target + " HTTP/1.1\r\n\r\n"), nullptr);
    ASSERT_EQ(parsed.result, TMV_SUCCESS);
    EXPECT_STREQ(parsed.request->GetTarget().GetChars(), row.target);
    TMV_String authority("stale");
    EXPECT_EQ(parsed.request->GetTargetAuthority(authority), row.absolute);
    EXPECT_STREQ(authority.GetChars(), row.authority);
  }
  // A request made here has no target read.
  TMV_String authority;
  EXPECT_FALSE(TMV_HttpRequest("http://evil.example/", "GET").GetTargetAuthority(authority));
}

// ---- Responses ----

struct StatusCase {
  int line;
  const char* text;
  TMV_Result result;
  const char* protocol = nullptr;
  int32_t code = 0;
  const char* reason = nullptr;
};

// A status line needs a protocol, a single space and exactly three digits from 100 up, then either
// its end or a space followed by the reason. The reason is kept verbatim, inner and trailing
// blanks included, and the protocol text is taken as is. Too many or too few digits, a missing
// space and an empty protocol are all refused.
TEST(HttpResponseParse, parses_status_lines) {
  const StatusCase cases[] = {
      {__LINE__, "HTTP/1.1 200 OK", TMV_SUCCESS, "HTTP/1.1", 200, "OK"},
      {__LINE__, "HTTP/1.1 200", TMV_SUCCESS, "HTTP/1.1", 200, ""},
      {__LINE__, "HTTP/1.1 200 ", TMV_SUCCESS, "HTTP/1.1", 200, ""},
      {__LINE__, "HTTP/1.1 412 No previous subscription found", TMV_SUCCESS, "HTTP/1.1", 412,
       "No previous subscription found"},
      {__LINE__, "HTTP/1.0 501 Action  Failed ", TMV_SUCCESS, "HTTP/1.0", 501, "Action  Failed "},
      {__LINE__, "ICY 200 OK", TMV_SUCCESS, "ICY", 200, "OK"},
      {__LINE__, "HTTP/1.1 2000", TMV_ERROR_HTTP_INVALID_RESPONSE_LINE},
      {__LINE__, "HTTP/1.1 200OK", TMV_ERROR_HTTP_INVALID_RESPONSE_LINE},
      {__LINE__, "HTTP/1.1 20 OK", TMV_ERROR_HTTP_INVALID_RESPONSE_LINE},
      {__LINE__, "HTTP/1.1 2x0 OK", TMV_ERROR_HTTP_INVALID_RESPONSE_LINE},
      {__LINE__, "HTTP/1.1 099 Low", TMV_ERROR_HTTP_INVALID_RESPONSE_LINE},
      {__LINE__, "HTTP/1.1  200 OK", TMV_ERROR_HTTP_INVALID_RESPONSE_LINE},
      {__LINE__, " 200 OK", TMV_ERROR_HTTP_INVALID_RESPONSE_LINE},
      {__LINE__, "HTTP/1.1", TMV_ERROR_HTTP_INVALID_RESPONSE_LINE},
      {__LINE__, "", TMV_ERROR_HTTP_INVALID_RESPONSE_LINE},
  };
  for (const StatusCase& row : cases) {
    TMV_String protocol;
    // The code starts at -1, so every accepted line must overwrite it.
    int32_t code = -1;
    TMV_String reason;
    TMV_Result result = TMV_HttpResponse::ParseStatusLine(row.text, protocol, code, reason);
    ASSERT_EQ(result, row.result) << "row at line " << row.line;
    if (TMV_Failed(result)) continue;
    EXPECT_STREQ(protocol.GetChars(), row.protocol) << "row at line " << row.line;
    EXPECT_EQ(code, row.code) << "row at line " << row.line;
    EXPECT_STREQ(reason.GetChars(), row.reason) << "row at line " << row.line;
  }
}

struct ResponseCase {
  int line;
  std::string head;
  TMV_Result result;
  int32_t code = 0;
  Pairs headers = {};
};

// Apart from leading empty lines, responses follow the request rules: differing repeated lengths
// fail, a CR inside a line is refused, and input that ends before the empty line reports
// END_OF_STREAM.
const ResponseCase kResponseCases[] = {
    {__LINE__,
     "HTTP/1.1 200 OK\r\nSID: uuid:1\r\nTIMEOUT: Second-300\r\n\r\n",
     TMV_SUCCESS,
     200,
     {{"SID", "uuid:1"}, {"TIMEOUT", "Second-300"}}},
    {__LINE__, "HTTP/1.1 204\n\n", TMV_SUCCESS, 204, {}},
    // Leading empty lines are not skipped in a response.
    {__LINE__, "\r\nHTTP/1.1 200 OK\r\n\r\n", TMV_ERROR_HTTP_INVALID_RESPONSE_LINE},
    {__LINE__, "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
     TMV_ERROR_INVALID_FORMAT},
    {__LINE__, "HTTP/1.1 200 OK\r\nX: a\rb\r\n\r\n", TMV_ERROR_HTTP_INVALID_HEAD},
    {__LINE__, "HTTP/1.1 200 OK\r\nX: 1\r\n", TMV_ERROR_END_OF_STREAM},
    {__LINE__, "", TMV_ERROR_END_OF_STREAM},
};

TEST(HttpResponseParse, parses_table_split_at_every_byte) {
  for (const ResponseCase& row : kResponseCases) {
    for (const Feed& feed : EverySplit(row.head)) {
      SCOPED_TRACE(feed.Name());
      ParsedResponse parsed = ParseResponse(feed.NewSource());
      ASSERT_EQ(parsed.result, row.result) << "row at line " << row.line;
      if (TMV_Failed(row.result)) continue;
      EXPECT_EQ(parsed.response->GetStatusCode(), row.code) << "row at line " << row.line;
      EXPECT_EQ(ToPairs(parsed.response->GetHeaders()), row.headers) << "row at line " << row.line;
    }
  }
}

// ---- Emitting ----

TEST(HttpResponseEmit, writes_the_exact_head) {
  // The head is the status line, then the headers in list order, then the empty line, all sent in
  // a single write.
  TMV_HttpResponse response(404, "Not Found", "HTTP/1.1");
  EXPECT_EQ(TMV_SUCCESS, response.GetHeaders().AddHeader("Content-Length", "0"));
  TestOutputStream out;
  ASSERT_EQ(response.Emit(out), TMV_SUCCESS);
  EXPECT_EQ(out.written, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(out.writes, 1);

  // The two-argument constructor gives HTTP/1.1, and an empty reason still leaves the space after
  // the code.
  TMV_HttpResponse bare(200, "");
  TestOutputStream bareOut;
  ASSERT_EQ(bare.Emit(bareOut), TMV_SUCCESS);
  EXPECT_EQ(bareOut.written, "HTTP/1.1 200 \r\n\r\n");
}

// Without the proxy flag the request line carries the path and query only; with it, the full URL.
// Both drop the fragment, and a URL given without a port is written without one.
TEST(HttpRequestEmit, writes_path_or_absolute_target) {
  TMV_HttpRequest request("http://10.77.0.2:8000/cb/path?x=1#frag", "NOTIFY");
  EXPECT_EQ(TMV_SUCCESS, request.GetHeaders().AddHeader("NT", "upnp:event"));
  TestOutputStream direct;
  ASSERT_EQ(request.Emit(direct), TMV_SUCCESS);
  EXPECT_EQ(direct.written, "NOTIFY /cb/path?x=1 HTTP/1.1\r\nNT: upnp:event\r\n\r\n");

  TestOutputStream proxied;
  ASSERT_EQ(request.Emit(proxied, true), TMV_SUCCESS);
  EXPECT_EQ(proxied.written,
            "NOTIFY http://10.77.0.2:8000/cb/path?x=1 HTTP/1.1\r\nNT: upnp:event\r\n\r\n");

  TMV_HttpRequest defaultPort("http://host/", "GET", "HTTP/1.0");
  TestOutputStream out;
  ASSERT_EQ(defaultPort.Emit(out, true), TMV_SUCCESS);
  EXPECT_EQ(out.written, "GET http://host/ HTTP/1.0\r\n\r\n");
}

// Blanks and control characters in the path, DEL included, are percent-encoded as the head is
// built, so a path holding spaces and a tab stays inside one request line. Existing escapes, query
// punctuation and bytes above 0x7F pass through unchanged.
TEST(HttpRequestEmit, percent_encodes_blanks_and_controls_in_the_target) {
  struct Row {
    int line;
    std::string path;
    bool throughProxy;
    const char* requestLine;
  };
  const Row rows[] = {
      // A redirect's Location that would carry a header into the line.
      {__LINE__, "/x HTTP/1.1\tX-Injected: 1", false,
       "GET /x%20HTTP/1.1%09X-Injected:%201 HTTP/1.1\r\n"},
      {__LINE__, "/a b", true, "GET http://h:8080/a%20b HTTP/1.1\r\n"},
      {__LINE__,
       "/c\x01\x7F"
       "d",
       false, "GET /c%01%7Fd HTTP/1.1\r\n"},
      // What is already encoded, or need not be, stays as it is.
      {__LINE__, "/a%20b?q=1&r=caf\xC3\xA9", false, "GET /a%20b?q=1&r=caf\xC3\xA9 HTTP/1.1\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    TMV_HttpRequest request("http://h:8080/", "GET");
    ASSERT_EQ(request.GetUrl().SetPathPlus(row.path.c_str()), TMV_SUCCESS);
    TMV_String head;
    ASSERT_EQ(request.AppendHead(head, row.throughProxy), TMV_SUCCESS);
    std::string text(head.GetChars(), head.GetLength());
    // Only the request line is compared, up to and including its first CRLF.
    EXPECT_EQ(text.substr(0, text.find("\r\n") + 2), row.requestLine);
  }
}

// A CR or LF in the path or in a response's reason is refused with INVALID_PARAMETERS rather than
// encoded, and nothing is written before the refusal.
TEST(HttpRequestEmit, refuses_parts_that_would_break_the_framing) {
  TMV_HttpRequest request("http://10.77.0.2/", "NOTIFY");
  EXPECT_EQ(TMV_SUCCESS, request.GetUrl().SetPathPlus("/cb\r\nX-Injected: 1"));
  TestOutputStream out;
  EXPECT_EQ(request.Emit(out), TMV_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(out.written, "");

  TMV_HttpResponse response(200, "OK\r\nSet-Cookie: x");
  EXPECT_EQ(response.Emit(out), TMV_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(out.written, "");
}

// The output stream is set to fail from its first write, and Emit hands the resulting connection
// reset back to the caller.
TEST(HttpRequestEmit, passes_a_failed_write_on) {
  TMV_HttpRequest request("http://10.77.0.2/", "GET");
  TestOutputStream out;
  out.failFromWrite = 0;
  EXPECT_EQ(request.Emit(out), TMV_ERROR_CONNECTION_RESET);
}

// The message owns its entity: setting the same pointer again keeps it in place, a new entity
// replaces the old one, and null leaves the message with none.
TEST(HttpMessage, set_entity_replaces_and_deletes_the_old_one) {
  TMV_HttpResponse response(200, "OK");
  TMV_HttpEntity* first = new TMV_HttpEntity();
  EXPECT_EQ(TMV_SUCCESS, response.SetEntity(first));
  EXPECT_EQ(TMV_SUCCESS, response.SetEntity(first));
  EXPECT_EQ(response.GetEntity(), first);
  EXPECT_EQ(TMV_SUCCESS, response.SetEntity(new TMV_HttpEntity()));
  EXPECT_NE(response.GetEntity(), nullptr);
  EXPECT_EQ(TMV_SUCCESS, response.SetEntity(nullptr));
  EXPECT_EQ(response.GetEntity(), nullptr);
}

// A URL with a scheme other than http returns INVALID_SYNTAX and leaves the request's URL invalid
// rather than as it was before.
TEST(HttpRequest, set_url_replaces_every_part) {
  TMV_HttpRequest request("http://a:1/x?y#z", "GET");
  EXPECT_EQ(request.SetUrl("http://b/"), TMV_SUCCESS);
  EXPECT_STREQ(request.GetUrl().ToString(true).GetChars(), "http://b/");
  EXPECT_EQ(request.SetUrl("ftp://c/"), TMV_ERROR_INVALID_SYNTAX);
  EXPECT_FALSE(request.GetUrl().IsValid());
}

// ---- Captured messages ----

std::string FixtureRoot() {
  // The environment variable overrides the build-time test data directory.
  const char* root = std::getenv("QUORBEL_WIRE_FIXTURES");
  return root != nullptr ? root : QUORBEL_TESTDATA_DIR "/wire";
}

// Collects .txt and .http files from four subdirectories; a missing directory is skipped, so an
// absent tree gives an empty list and the tests that use it skip.
std::vector<std::string> FixtureFiles() {
  std::vector<std::string> files;
  for (const char* dir : {"ssdp", "http", "soap", "gena"}) {
    std::string path = FixtureRoot() + "/" + dir;
    DIR* listing = opendir(path.c_str());
    if (listing == nullptr) continue;
    while (dirent* entry = readdir(listing)) {
      std::string name = entry->d_name;
      // rfind finds the last occurrence, so matching its position against the length checks for
      // the suffix, and npos never matches.
      if (name.size() > 4 &&
          (name.rfind(".txt") == name.size() - 4 || name.rfind(".http") == name.size() - 5)) {
        files.push_back(path + "/" + name);
      }
    }
    closedir(listing);
  }
  return files;
}

// The file is read in binary mode so CRLF terminators reach the parser untouched on any platform.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Parses one captured message and emits its head again; with a body, checks
// that the body is as long as the head says.
std::unique_ptr<TMV_HttpMessage> ParseCaptured(const std::string& bytes, std::string& emitted,
                                               bool withBody) {
  TMV_InputStreamReference handle(new TestInputStream(bytes));
  TMV_BufferedInputStream buffered(handle);
  TestOutputStream out;
  std::unique_ptr<TMV_HttpMessage> message;
  // Captures that begin with HTTP/ are parsed as responses, and anything else as a request.
  if (bytes.compare(0, 5, "HTTP/") == 0) {
    TMV_HttpResponse* response = nullptr;
    EXPECT_EQ(TMV_HttpResponse::Parse(buffered, response), TMV_SUCCESS);
    if (response == nullptr) return nullptr;
    EXPECT_EQ(response->Emit(out), TMV_SUCCESS);
    message.reset(response);
  } else {
    TMV_HttpRequest* request = nullptr;
    EXPECT_EQ(TMV_HttpRequest::Parse(buffered, nullptr, request), TMV_SUCCESS);
    if (request == nullptr) return nullptr;
    EXPECT_EQ(request->Emit(out), TMV_SUCCESS);
    message.reset(request);
  }
  emitted = out.written;
  // When the capture includes its body, the bytes still available after the head must equal the
  // Content-Length value.
  const TMV_String* length = message->GetHeaders().GetHeaderValue("Content-Length");
  if (withBody && length != nullptr) {
    uint64_t declared = 0;
    EXPECT_EQ(length->ToInteger64U(declared), TMV_SUCCESS);
    uint64_t available = 0;
    EXPECT_EQ(TMV_SUCCESS, buffered.GetAvailable(available));
    EXPECT_EQ(available, declared);
  }
  return message;
}

// The first pass checks the captured message, body included; the re-emitted head has no body, so
// the second pass skips the length check. The second emission must match the first byte for byte,
// and the headers and protocol must match the original.
TEST(HttpCapturedMessages, parse_and_survive_an_emit_round_trip) {
  std::vector<std::string> files = FixtureFiles();
  if (files.empty()) GTEST_SKIP() << "no captured messages under " << FixtureRoot();
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    std::string bytes = ReadFile(file);
    std::string emitted;
    std::unique_ptr<TMV_HttpMessage> original = ParseCaptured(bytes, emitted, true);
    ASSERT_NE(original, nullptr);
    std::string again;
    std::unique_ptr<TMV_HttpMessage> reparsed = ParseCaptured(emitted, again, false);
    ASSERT_NE(reparsed, nullptr);
    EXPECT_EQ(again, emitted);
    EXPECT_EQ(ToPairs(reparsed->GetHeaders()), ToPairs(original->GetHeaders()));
    EXPECT_STREQ(reparsed->GetProtocol().GetChars(), original->GetProtocol().GetChars());
  }
}

// Request captures in the datagram directory must parse with the local address given, with path *,
// port 1900 taken from that address and a Host header present; captured responses there are
// skipped.
TEST(HttpCapturedMessages, ssdp_datagrams_parse_whole_and_split) {
  std::vector<std::string> files = FixtureFiles();
  if (files.empty()) GTEST_SKIP() << "no captured messages under " << FixtureRoot();
  TMV_SocketAddress local = MakeAddress("0.0.0.0", 1900);
  int datagrams = 0;
  for (const std::string& file : files) {
    if (file.find("/ssdp/") == std::string::npos) continue;
    std::string bytes = ReadFile(file);
    if (bytes.compare(0, 5, "HTTP/") == 0) continue;
    // Every datagram whole and in small reads; every fourth also cut at
    // every offset, which covers each sender's layout without the full cost.
    std::vector<Feed> feeds;
    // The counter advances once per datagram request, so the first, fifth, ninth and so on are cut
    // at every offset.
    if (datagrams++ % 4 == 0) {
      feeds = EverySplit(bytes);
    } else {
      feeds = {{{bytes}, 0}, {{bytes}, 1}};
    }
    for (const Feed& feed : feeds) {
      SCOPED_TRACE(feed.Name());
      ParsedRequest parsed = ParseRequest(feed.NewSource(), &local);
      ASSERT_EQ(parsed.result, TMV_SUCCESS) << file;
      EXPECT_STREQ(parsed.request->GetUrl().GetPath().GetChars(), "*") << file;
      EXPECT_EQ(parsed.request->GetUrl().GetPort(), 1900) << file;
      EXPECT_NE(parsed.request->GetHeaders().GetHeader("host"), nullptr) << file;
    }
  }
  // Fails if the fixture tree held no datagram requests, since the loop would otherwise pass
  // without checking anything.
  EXPECT_GT(datagrams, 0);
}

}  // namespace
