/*
 * Checks the helpers that decide how an HTTP message's body is delimited and whether its
 * connection stays open. It covers keep-alive rules for requests and responses, the choice between
 * Content-Length and Transfer-Encoding framing, the strictness checks on request heads, the
 * headers an entity writes onto a list, and trimming a coding list. Most tests parse literal heads
 * through the anonymous-namespace helpers, pass the parsed object to the free functions under test
 * and compare the outcome with a table row. Each row records its own position with __LINE__ and
 * hands it to SCOPED_TRACE, so a failure names the row.
 */
#include "runtime/http/TMV_HttpFraming.h"

// Everything else after the header under test, which must compile on its own.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "runtime/http/TMV_HttpMessage.h"
#include "runtime/streams/TMV_BufferedInputStream.h"
#include "runtime/tests/support/TestStreams.h"

using quorbel_test::TestInputStream;

namespace {

// Short aliases keep each table row on one line; TO_CLOSE is what a response gets when nothing in
// its head marks where the body ends.
constexpr TMV_HttpBodyFraming NONE = TMV_HTTP_BODY_NONE;
constexpr TMV_HttpBodyFraming LENGTH = TMV_HTTP_BODY_LENGTH;
constexpr TMV_HttpBodyFraming CHUNKED = TMV_HTTP_BODY_CHUNKED;
constexpr TMV_HttpBodyFraming TO_CLOSE = TMV_HTTP_BODY_TO_CLOSE;

// The request pointer starts null, so if Parse fails without setting it the helper returns an
// empty pointer, and callers check that with ASSERT_NE before use.
std::unique_ptr<TMV_HttpRequest> ParseRequest(const std::string& head) {
  TMV_InputStreamReference source(new TestInputStream(head));
  TMV_BufferedInputStream in(source);
  TMV_HttpRequest* request = nullptr;
  // EXPECT is used rather than ASSERT because ASSERT cannot appear in a function that returns a
  // value; the head is streamed into the failure message.
  EXPECT_EQ(TMV_HttpRequest::Parse(in, nullptr, request), TMV_SUCCESS) << head;
  // The unique_ptr takes ownership, so each row's request is deleted when the loop moves on.
  return std::unique_ptr<TMV_HttpRequest>(request);
}

// Response counterpart of ParseRequest; response parsing takes no local address.
std::unique_ptr<TMV_HttpResponse> ParseResponse(const std::string& head) {
  TMV_InputStreamReference source(new TestInputStream(head));
  TMV_BufferedInputStream in(source);
  TMV_HttpResponse* response = nullptr;
  EXPECT_EQ(TMV_HttpResponse::Parse(in, response), TMV_SUCCESS) << head;
  return std::unique_ptr<TMV_HttpResponse>(response);
}

}  // namespace

// Keep-alive follows the protocol version unless a Connection token says otherwise, and close wins
// when both close and keep-alive appear, whether in one header or two. A body counts as chunked
// only when chunked is the last coding, compared without case. Otherwise the framing call fails
// with INVALID_FORMAT and reports NONE, as it does for an empty coding header.
TEST(HttpFraming, requests_keep_alive_and_frame_their_bodies) {
  struct Row {
    int line;
    const char* head;
    bool keepAlive;
    TMV_Result result;
    TMV_HttpBodyFraming framing;
    bool conflicting;
    // The comma-joined value of every Transfer-Encoding header in order, keeping the case as sent,
    // as in "gzip, CHUNKED".
    const char* codings;
  };
  const Row rows[] = {
      {__LINE__, "GET / HTTP/1.1\r\n\r\n", true, TMV_SUCCESS, NONE, false, ""},
      {__LINE__, "GET / http/1.1\r\n\r\n", true, TMV_SUCCESS, NONE, false, ""},
      {__LINE__, "GET / HTTP/1.1\r\nConnection: Close\r\n\r\n", false, TMV_SUCCESS, NONE, false,
       ""},
      {__LINE__, "GET / HTTP/1.1\r\nConnection: keep-alive\r\nConnection: close\r\n\r\n", false,
       TMV_SUCCESS, NONE, false, ""},
      {__LINE__, "GET / HTTP/1.0\r\n\r\n", false, TMV_SUCCESS, NONE, false, ""},
      {__LINE__, "GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", true, TMV_SUCCESS, NONE, false,
       ""},
      {__LINE__, "GET / HTTP/1.0\r\nConnection: keep-alive, close\r\n\r\n", false, TMV_SUCCESS,
       NONE, false, ""},
      {__LINE__, "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\n", true, TMV_SUCCESS, LENGTH, false,
       ""},
      {__LINE__, "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", true, TMV_SUCCESS, LENGTH, false,
       ""},
      {__LINE__, "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", true, TMV_SUCCESS,
       CHUNKED, false, "chunked"},
      {__LINE__, "POST / HTTP/1.1\r\nTransfer-Encoding: gzip, CHUNKED\r\n\r\n", true, TMV_SUCCESS,
       CHUNKED, false, "gzip, CHUNKED"},
      // Chunks frame the body whatever length stands beside them; the two
      // together put the connection in doubt.
      {__LINE__, "POST / HTTP/1.1\r\nContent-Length: 35\r\nTransfer-Encoding: chunked\r\n\r\n",
       true, TMV_SUCCESS, CHUNKED, true, "chunked"},
      // Repeated coding headers are one list.
      {__LINE__, "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n",
       true, TMV_SUCCESS, CHUNKED, false, "gzip, chunked"},
      {__LINE__, "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n",
       true, TMV_ERROR_INVALID_FORMAT, NONE, false, "chunked, gzip"},
      {__LINE__, "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", true,
       TMV_ERROR_INVALID_FORMAT, NONE, false, "gzip"},
      {__LINE__, "POST / HTTP/1.1\r\nTransfer-Encoding:\r\n\r\n", true, TMV_ERROR_INVALID_FORMAT,
       NONE, false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    std::unique_ptr<TMV_HttpRequest> request = ParseRequest(row.head);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(TMV_HttpKeepAlive(*request), row.keepAlive);
    // TMV_HttpGetRequestBodyFraming starts from TO_CLOSE, a value no request row expects, so every
    // row shows that the call wrote the framing, including the failing rows, where it must write
    // NONE.
    TMV_HttpBodyFraming framing = TO_CLOSE;
    EXPECT_EQ(TMV_HttpGetRequestBodyFraming(*request, framing), row.result);
    EXPECT_EQ(framing, row.framing);
    EXPECT_EQ(TMV_HttpHasConflictingFraming(request->GetHeaders()), row.conflicting);
    EXPECT_STREQ(TMV_HttpGetTransferCodings(request->GetHeaders()).GetChars(), row.codings);
  }
}

TEST(HttpFraming, strict_keep_alive_follows_the_protocol_and_the_first_connection_header) {
  struct Case {
    int line;
    const char* protocol;
    const char* first;  // "Connection" headers; null: none
    const char* second;
    bool keepAlive;
  };
  const Case cases[] = {
      {__LINE__, "HTTP/1.0", "keep-alive", nullptr, false},
      {__LINE__, "http/1.0", nullptr, nullptr, false},
      {__LINE__, "HTTP/1.1", nullptr, nullptr, true},
      {__LINE__, "HTTP/1.1", "close", nullptr, false},
      {__LINE__, "HTTP/1.1", "Keep-Alive", nullptr, true},
      {__LINE__, "HTTP/1.1", "KEEP-ALIVE", nullptr, true},
      {__LINE__, "HTTP/1.1", "keep-alive, Upgrade", nullptr, false},
      {__LINE__, "HTTP/1.1", "Upgrade", nullptr, false},
      {__LINE__, "HTTP/1.1", "close", "keep-alive", false},
      {__LINE__, "HTTP/1.1", "keep-alive", "close", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TMV_HttpRequest request("http://10.77.0.1:49494/", "POST", c.protocol);
    TMV_HttpResponse response(200, "OK", c.protocol);
    // Null entries stand for no header, so a case adds zero, one or two Connection headers in the
    // order given.
    for (const char* value : {c.first, c.second}) {
      if (value == nullptr) continue;
      ASSERT_EQ(TMV_SUCCESS, request.GetHeaders().AddHeader("Connection", value));
      // The response's header name is in capitals to show that the lookup ignores case.
      ASSERT_EQ(TMV_SUCCESS, response.GetHeaders().AddHeader("CONNECTION", value));
    }
    EXPECT_EQ(c.keepAlive, TMV_HttpKeepAliveStrict(request));
    EXPECT_EQ(c.keepAlive, TMV_HttpKeepAliveStrict(response));
  }
}

// Every head here parses, so each refusal comes from TMV_HttpCheckRequestHead alone. Every header
// name must consist only of token characters, which excludes blanks, tabs, parentheses and @.
// HTTP/1.1 needs exactly one Host and HTTP/1.0 at most one, and two Host headers are refused even
// when their values match.
TEST(HttpFraming, refuses_request_heads_that_readers_could_take_two_ways) {
  struct Row {
    int line;
    const char* head;
    TMV_Result result;
  };
  const Row rows[] = {
      {__LINE__, "GET / HTTP/1.1\r\nHost: a\r\n\r\n", TMV_SUCCESS},
      {__LINE__, "GET / HTTP/1.1\r\nhost: a\r\nX-Tok!#$%&'*+-.^_`|~9: v\r\n\r\n", TMV_SUCCESS},
      {__LINE__, "GET / HTTP/1.0\r\n\r\n", TMV_SUCCESS},
      // A blank before the colon, or any other character outside a token.
      {__LINE__, "POST / HTTP/1.1\r\nHost: t\r\nContent-Length : 5\r\n\r\n",
       TMV_ERROR_HTTP_INVALID_HEAD},
      {__LINE__, "GET / HTTP/1.1\r\nHost: t\r\nX\tY: 1\r\n\r\n", TMV_ERROR_HTTP_INVALID_HEAD},
      {__LINE__, "GET / HTTP/1.1\r\nHost: t\r\nX(Y): 1\r\n\r\n", TMV_ERROR_HTTP_INVALID_HEAD},
      {__LINE__, "GET / HTTP/1.0\r\nX@Y: 1\r\n\r\n", TMV_ERROR_HTTP_INVALID_HEAD},
      // One host, and for HTTP/1.1 exactly one.
      {__LINE__, "GET / HTTP/1.1\r\n\r\n", TMV_ERROR_HTTP_INVALID_HEAD},
      {__LINE__, "GET / HTTP/1.1\r\nHost: a\r\nHOST: b\r\n\r\n", TMV_ERROR_HTTP_INVALID_HEAD},
      {__LINE__, "GET / HTTP/1.0\r\nHost: a\r\nHost: a\r\n\r\n", TMV_ERROR_HTTP_INVALID_HEAD},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    std::unique_ptr<TMV_HttpRequest> request = ParseRequest(row.head);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(TMV_HttpCheckRequestHead(*request), row.result);
  }
}

// The answersHead flag marks a response to a HEAD request; such a response, like 100, 204 and 304,
// has no body whatever its headers say, and it keeps its connection. Otherwise a coding list
// ending in chunked wins over any length, then Content-Length applies. With neither, or with
// codings not ending in chunked, the body runs to close and the connection cannot be kept. A
// chunked response that also carries a length is framed by its chunks but loses its connection,
// and HTTP/1.0 keeps its connection only with keep-alive.
TEST(HttpFraming, responses_frame_their_bodies_and_keep_their_connection) {
  struct Row {
    int line;
    const char* head;
    bool answersHead;
    TMV_HttpBodyFraming framing;
    bool keepsConnection;
  };
  const Row rows[] = {
      {__LINE__, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n", false, LENGTH, true},
      {__LINE__, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\n", false, LENGTH,
       false},
      {__LINE__, "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\n", false, LENGTH, false},
      {__LINE__, "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\n", false,
       LENGTH, true},
      {__LINE__, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", false, CHUNKED, true},
      {__LINE__, "HTTP/1.1 200 OK\r\nContent-Length: 9\r\nTransfer-Encoding: chunked\r\n\r\n",
       false, CHUNKED, false},
      {__LINE__, "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nContent-Length: 2\r\n\r\n", false,
       TO_CLOSE, false},
      {__LINE__, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n",
       false, TO_CLOSE, false},
      {__LINE__, "HTTP/1.1 200 OK\r\n\r\n", false, TO_CLOSE, false},
      // No body, whatever the head says about one.
      {__LINE__, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", true, NONE, true},
      {__LINE__, "HTTP/1.1 200 OK\r\n\r\n", true, NONE, true},
      {__LINE__, "HTTP/1.1 100 Continue\r\n\r\n", false, NONE, true},
      {__LINE__, "HTTP/1.1 204 No Content\r\n\r\n", false, NONE, true},
      {__LINE__, "HTTP/1.1 304 Not Modified\r\nContent-Length: 9\r\n\r\n", false, NONE, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    std::unique_ptr<TMV_HttpResponse> response = ParseResponse(row.head);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(TMV_HttpGetResponseBodyFraming(*response, row.answersHead), row.framing);
    EXPECT_EQ(TMV_HttpResponseKeepsConnection(*response, row.answersHead), row.keepsConnection);
  }
}

// For each kind of body, the test sets up an entity, checks the framing it reports, and writes its
// headers after an existing X header with TMV_HttpSetEntityHeaders. LENGTH_FIRST puts
// Content-Length straight after the existing headers, while LENGTH_LAST puts it after Content-Type
// and Content-Encoding. An empty type or encoding adds no header for it.
TEST(HttpFraming, entities_give_the_headers_that_frame_them) {
  enum Body { SIZED, CHUNKED_BODY, UNSIZED };
  struct Row {
    int line;
    Body body;
    const char* type;
    const char* encoding;
    TMV_HttpLengthPlace place;
    TMV_HttpBodyFraming framing;
    const char* headers;
  };
  const Row rows[] = {
      {__LINE__, SIZED, "text/xml", "", TMV_HTTP_LENGTH_FIRST, LENGTH,
       "X: 1\r\nContent-Length: 5\r\nContent-Type: text/xml\r\n"},
      {__LINE__, SIZED, "text/xml", "gzip", TMV_HTTP_LENGTH_LAST, LENGTH,
       "X: 1\r\nContent-Type: text/xml\r\nContent-Encoding: gzip\r\nContent-Length: 5\r\n"},
      // A chunked body gets no length, even a known one.
      {__LINE__, CHUNKED_BODY, "", "", TMV_HTTP_LENGTH_FIRST, CHUNKED,
       "X: 1\r\nTransfer-Encoding: chunked\r\n"},
      {__LINE__, UNSIZED, "", "", TMV_HTTP_LENGTH_LAST, TO_CLOSE, "X: 1\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    TMV_HttpEntity entity;
    // A body held as a string has a known size, while one behind a stream does not, so only the
    // stream body ends up framed TO_CLOSE with no framing header at all.
    if (row.body == UNSIZED) {
      EXPECT_EQ(TMV_SUCCESS,
                entity.SetInputStream(TMV_InputStreamReference(new TestInputStream("hello"))));
    } else {
      EXPECT_EQ(TMV_SUCCESS, entity.SetInputStream("hello"));
    }
    if (row.body == CHUNKED_BODY) {
      EXPECT_EQ(TMV_SUCCESS, entity.SetTransferEncoding("chunked"));
    }
    EXPECT_EQ(TMV_SUCCESS, entity.SetContentType(row.type));
    EXPECT_EQ(TMV_SUCCESS, entity.SetContentEncoding(row.encoding));
    EXPECT_EQ(TMV_HttpGetEntityFraming(entity), row.framing);
    TMV_HttpHeaderList headers;
    EXPECT_EQ(TMV_SUCCESS, headers.AddHeader("X", "1"));
    ASSERT_EQ(TMV_HttpSetEntityHeaders(headers, entity, row.place), TMV_SUCCESS);
    TMV_String text;
    ASSERT_EQ(headers.AppendTo(text), TMV_SUCCESS);
    EXPECT_STREQ(text.GetChars(), row.headers);
    // Reading the written headers back, only the list with neither a length nor a chunked coding
    // leaves the body's end undeclared.
    EXPECT_EQ(TMV_HttpDeclaresBodyEnd(headers), row.framing != TO_CLOSE);
  }

  // Headers of those names already there keep their place and take the
  // entity's values.
  TMV_HttpEntity entity;
  EXPECT_EQ(TMV_SUCCESS, entity.SetInputStream("abc"));
  EXPECT_EQ(TMV_SUCCESS, entity.SetContentType("text/plain"));
  TMV_HttpHeaderList headers;
  EXPECT_EQ(TMV_SUCCESS, headers.AddHeader("content-type", "old"));
  EXPECT_EQ(TMV_SUCCESS, headers.AddHeader("Content-Length", "99"));
  EXPECT_EQ(TMV_SUCCESS, headers.AddHeader("Y", "2"));
  // Existing headers whose names match without case are rewritten in place and keep their
  // spelling. So content-type keeps its lowercase name and its place, Content-Length drops the
  // stale 99 for the body's 3 bytes, and Y stays last.
  ASSERT_EQ(TMV_HttpSetEntityHeaders(headers, entity, TMV_HTTP_LENGTH_FIRST), TMV_SUCCESS);
  TMV_String text;
  ASSERT_EQ(headers.AppendTo(text), TMV_SUCCESS);
  EXPECT_STREQ(text.GetChars(), "content-type: text/plain\r\nContent-Length: 3\r\nY: 2\r\n");
}

// The final comma-separated coding is removed together with the separator and blanks before it,
// while blanks inside what remains are kept exactly, as in "gzip ,\tdeflate". A single coding or
// an empty list leaves an empty string.
TEST(HttpFraming, takes_the_last_coding_off_a_list) {
  struct Row {
    int line;
    const char* codings;
    const char* rest;
  };
  const Row rows[] = {
      {__LINE__, "chunked", ""},
      {__LINE__, "gzip, chunked", "gzip"},
      {__LINE__, "gzip ,\tdeflate , chunked", "gzip ,\tdeflate"},
      {__LINE__, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_STREQ(TMV_HttpWithoutLastCoding(TMV_String(row.codings)).GetChars(), row.rest);
  }
}
