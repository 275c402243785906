/*
 * Checks the static helpers of FRW_HttpServerFraming against tables of rows, with no sockets
 * involved. Request heads are turned into TMV_HttpRequest objects through the runtime's own parser
 * (ParseRequest), then handed to the helpers that choose body framing, decide whether a body is
 * left unread, owe a 100 Continue, accept a Host, check the whole head and judge the version.
 * Responses are built in memory, optionally given an entity by Prepare, passed through
 * CompleteResponseHead, SetRefusalPage or SetErrorPage, and compared by their serialized head from
 * HeadOf. Each row carries its source line for SCOPED_TRACE, so a failure names the row.
 */
#include "upnp/http/FRW_HttpServerFraming.h"

// The header under test comes first, so it is seen to compile on its own.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "runtime/http/TMV_HttpEntity.h"
#include "runtime/streams/TMV_BufferedInputStream.h"
#include "runtime/streams/TMV_MemoryStream.h"
#include "runtime/system/TMV_System.h"
#include "runtime/tests/support/TestStreams.h"

namespace {

using quorbel_test::TestInputStream;

// Short names so each row of the framing table fits on one line.
constexpr TMV_HttpBodyFraming NONE = TMV_HTTP_BODY_NONE;
constexpr TMV_HttpBodyFraming LENGTH = TMV_HTTP_BODY_LENGTH;
constexpr TMV_HttpBodyFraming CHUNKED = TMV_HTTP_BODY_CHUNKED;

// The head goes through a buffered TestInputStream into TMV_HttpRequest::Parse, with no second
// argument. On a parse failure the EXPECT prints the head, and the returned pointer may be null,
// which each caller's ASSERT_NE then stops on.
std::unique_ptr<TMV_HttpRequest> ParseRequest(const std::string& head) {
  TMV_InputStreamReference source(new TestInputStream(head));
  TMV_BufferedInputStream in(source);
  TMV_HttpRequest* request = nullptr;
  EXPECT_EQ(TMV_SUCCESS, TMV_HttpRequest::Parse(in, nullptr, request)) << head;
  return std::unique_ptr<TMV_HttpRequest>(request);
}

// Serializes the status line and headers with their CRLFs and the closing blank line, copied by
// explicit length.
std::string HeadOf(const TMV_HttpResponse& response) {
  TMV_String head;
  EXPECT_EQ(TMV_SUCCESS, response.AppendHead(head));
  return std::string(head.GetChars(), head.GetLength());
}

TEST(HttpServerFraming, request_bodies_are_framed_and_bounded_as_the_loop_reads_them) {
  struct Row {
    int line;
    const char* head;
    TMV_Result result;
    TMV_HttpBodyFraming framing;
    uint64_t length;
  };
  // Each row gives the result, framing and length GetRequestBodyFraming must report. Chunked wins
  // over a Content-Length, with length 0; 2097152 is the largest length accepted, and one byte
  // more fails as an over-large value does.
  const Row rows[] = {
      // GET and HEAD carry none, whatever they say; the method is exact.
      {__LINE__, "GET / HTTP/1.1\r\nContent-Length: 5\r\n\r\n", TMV_SUCCESS, NONE, 0},
      {__LINE__, "HEAD / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", TMV_SUCCESS, NONE, 0},
      {__LINE__, "get / HTTP/1.1\r\nContent-Length: 5\r\n\r\n", TMV_SUCCESS, LENGTH, 5},
      // No length, or 0: no body, the next bytes are the next request.
      {__LINE__, "POST / HTTP/1.1\r\n\r\n", TMV_SUCCESS, NONE, 0},
      {__LINE__, "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", TMV_SUCCESS, NONE, 0},
      {__LINE__, "POST / HTTP/1.1\r\nContent-Length: 2097152\r\n\r\n", TMV_SUCCESS, LENGTH,
       2097152},
      {__LINE__, "POST / HTTP/1.1\r\nContent-Length: 2097153\r\n\r\n", TMV_ERROR_INVALID_PARAMETERS,
       NONE, 0},
      {__LINE__, "POST / HTTP/1.1\r\nContent-Length: 99999999999999\r\n\r\n",
       TMV_ERROR_INVALID_PARAMETERS, NONE, 0},
      // Codings are read as one list and must end in chunked.
      {__LINE__, "POST / HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n", TMV_SUCCESS, CHUNKED, 0},
      {__LINE__, "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n",
       TMV_SUCCESS, CHUNKED, 0},
      {__LINE__, "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", TMV_ERROR_INVALID_FORMAT,
       NONE, 0},
      {__LINE__, "POST / HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n",
       TMV_ERROR_INVALID_FORMAT, NONE, 0},
      {__LINE__, "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n",
       TMV_SUCCESS, CHUNKED, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    std::unique_ptr<TMV_HttpRequest> request = ParseRequest(row.head);
    ASSERT_NE(nullptr, request);
    // Outputs are seeded with values no row expects, so every row proves both are written,
    // including on failure, where they come back as NONE and 0.
    TMV_HttpBodyFraming framing = TMV_HTTP_BODY_TO_CLOSE;
    uint64_t length = 1;
    EXPECT_EQ(row.result, FRW_HttpServerFraming::GetRequestBodyFraming(*request, framing, length));
    EXPECT_EQ(row.framing, framing);
    EXPECT_EQ(row.length, length);
  }
}

TEST(HttpServerFraming, a_body_declared_on_get_or_head_is_left_unread) {
  struct Row {
    int line;
    const char* head;
    bool unread;
  };
  // Only GET or HEAD declaring a body count: a nonzero Content-Length or any Transfer-Encoding,
  // even an unsupported gzip. Content-Length 0 is no body, and POST is never left unread.
  const Row rows[] = {
      {__LINE__, "GET / HTTP/1.1\r\n\r\n", false},
      {__LINE__, "GET / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", false},
      {__LINE__, "GET / HTTP/1.1\r\nContent-Length: 5\r\n\r\n", true},
      {__LINE__, "HEAD / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", true},
      {__LINE__, "HEAD / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", true},
      {__LINE__, "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\n", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    std::unique_ptr<TMV_HttpRequest> request = ParseRequest(row.head);
    ASSERT_NE(nullptr, request);
    EXPECT_EQ(row.unread, FRW_HttpServerFraming::LeavesBodyUnread(*request));
  }
}

TEST(HttpServerFraming, continue_is_owed_to_http_1_1_requests_that_expect_it) {
  struct Row {
    int line;
    const char* head;
    bool expects;
  };
  // Protocol name and header value are compared without regard to case; HTTP/1.0 is never owed a
  // Continue, and a list with anything besides 100-continue is not one.
  const Row rows[] = {
      {__LINE__, "POST / HTTP/1.1\r\nExpect: 100-continue\r\n\r\n", true},
      {__LINE__, "POST / http/1.1\r\nexpect: 100-Continue\r\n\r\n", true},
      {__LINE__, "POST / HTTP/1.0\r\nExpect: 100-continue\r\n\r\n", false},
      {__LINE__, "POST / HTTP/1.1\r\nExpect: 100-continue, x\r\n\r\n", false},
      {__LINE__, "POST / HTTP/1.1\r\n\r\n", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    std::unique_ptr<TMV_HttpRequest> request = ParseRequest(row.head);
    ASSERT_NE(nullptr, request);
    EXPECT_EQ(row.expects, FRW_HttpServerFraming::ExpectsContinue(*request));
  }
}

TEST(HttpServerFraming, hosts_name_the_device_by_literal_localhost_or_its_own_name) {
  struct Row {
    int line;
    const char* host;
    bool accepted;
  };
  // Accepted are an IPv4 literal, a bracketed IPv6 literal with zone or mapped IPv4, "localhost"
  // or the own name in any case, each with an optional port that may be empty. Refused are
  // suffixes and a trailing dot, partial IPv4, unbracketed or unclosed IPv6, IPv4 in brackets,
  // trailing text, two ports, a port of 123456 or with a letter, and no host before the port.
  const Row rows[] = {
      {__LINE__, "10.77.0.1", true},
      {__LINE__, "10.77.0.1:49494", true},
      {__LINE__, "10.77.0.1:", true},
      {__LINE__, "[::1]", true},
      {__LINE__, "[fe80::1]:8080", true},
      {__LINE__, "[fe80::1%25qv0]:8080", true},
      {__LINE__, "[::ffff:10.77.0.1]:80", true},
      {__LINE__, "localhost", true},
      {__LINE__, "LocalHost:1400", true},
      {__LINE__, "renderer-box", true},
      {__LINE__, "RENDERER-BOX:80", true},
      // Anything else, however close.
      {__LINE__, "", false},
      {__LINE__, "evil.example", false},
      {__LINE__, "evil.example:49494", false},
      {__LINE__, "renderer-box.evil.example", false},
      {__LINE__, "localhost.", false},
      {__LINE__, "10.77.0.1.nip.io", false},
      {__LINE__, "10.77.0", false},
      {__LINE__, "::1", false},
      {__LINE__, "[::1", false},
      {__LINE__, "[::1]x", false},
      {__LINE__, "[10.77.0.1]", false},
      {__LINE__, "10.77.0.1:80:80", false},
      {__LINE__, "10.77.0.1:123456", false},
      {__LINE__, "10.77.0.1:8a", false},
      {__LINE__, ":80", false},
      {__LINE__, "10.77.0.1 evil.example", false},
  };
  // The own name is passed in, so the table does not depend on this machine's name.
  const TMV_String own("renderer-box");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(row.accepted, FRW_HttpServerFraming::IsAcceptedHost(TMV_String(row.host), own));
  }
  // Without a host name of its own, no name but "localhost" passes.
  EXPECT_FALSE(FRW_HttpServerFraming::IsAcceptedHost(TMV_String("renderer-box"), TMV_String()));
  EXPECT_TRUE(FRW_HttpServerFraming::IsAcceptedHost(TMV_String("localhost"), TMV_String()));
}

TEST(HttpServerFraming, request_heads_are_refused_for_a_foreign_missing_or_second_host_or_version) {
  TMV_String own;
  // CheckRequestHead takes only the request, yet a Host naming this machine passes, so that row is
  // built from the name TMV_System::GetHostName reports.
  ASSERT_EQ(TMV_SUCCESS, TMV_System::GetHostName(own));
  const std::string ownHost = std::string("Host: ") + own.GetChars() + ":49494\r\n";
  struct Row {
    int line;
    std::string head;
    TMV_Result result;
  };
  // HTTP/1.0 may omit Host but not send a foreign one; HTTP/1.1 needs exactly one, a repeated
  // identical Host is still refused, and a blank before a header's colon is refused. An absolute
  // target's authority is checked even with no Host line, and an empty authority fails.
  const Row rows[] = {
      {__LINE__, "GET / HTTP/1.1\r\nHost: 10.77.0.1:49494\r\n\r\n", TMV_SUCCESS},
      {__LINE__, "GET / HTTP/1.1\r\n" + ownHost + "\r\n", TMV_SUCCESS},
      {__LINE__, "GET / HTTP/1.0\r\n\r\n", TMV_SUCCESS},
      {__LINE__, "GET / HTTP/1.0\r\nHost: evil.example\r\n\r\n", TMV_ERROR_HTTP_INVALID_HEAD},
      {__LINE__, "GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n", TMV_ERROR_HTTP_INVALID_HEAD},
      {__LINE__, "GET / HTTP/1.1\r\n\r\n", TMV_ERROR_HTTP_INVALID_HEAD},
      {__LINE__, "GET / HTTP/1.1\r\nHost: 10.77.0.1\r\nHost: 10.77.0.1\r\n\r\n",
       TMV_ERROR_HTTP_INVALID_HEAD},
      {__LINE__, "GET / HTTP/1.1\r\nHost: 10.77.0.1\r\nContent-Length : 5\r\n\r\n",
       TMV_ERROR_HTTP_INVALID_HEAD},
      // The authority of an absolute target stands for "Host"; both must
      // name the device.
      {__LINE__, "GET http://10.77.0.1:49494/ HTTP/1.1\r\nHost: 10.77.0.1\r\n\r\n", TMV_SUCCESS},
      {__LINE__, "GET http://[fd77::1]/ HTTP/1.0\r\n\r\n", TMV_SUCCESS},
      {__LINE__, "GET http://evil.example/ HTTP/1.1\r\nHost: 10.77.0.1\r\n\r\n",
       TMV_ERROR_HTTP_INVALID_HEAD},
      {__LINE__, "GET http://evil.example/ HTTP/1.0\r\n\r\n", TMV_ERROR_HTTP_INVALID_HEAD},
      {__LINE__, "GET http:///x HTTP/1.1\r\nHost: 10.77.0.1\r\n\r\n", TMV_ERROR_HTTP_INVALID_HEAD},
      {__LINE__, "GET http://10.77.0.1/ HTTP/1.1\r\nHost: evil.example\r\n\r\n",
       TMV_ERROR_HTTP_INVALID_HEAD},
      {__LINE__, "GET / HTTP/1.1x\r\nHost: 10.77.0.1\r\n\r\n", TMV_ERROR_HTTP_INVALID_HEAD},
      {__LINE__, "GET / HTTP/2.0\r\nHost: 10.77.0.1\r\n\r\n", TMV_ERROR_HTTP_INVALID_HEAD},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    std::unique_ptr<TMV_HttpRequest> request = ParseRequest(row.head);
    ASSERT_NE(nullptr, request);
    EXPECT_EQ(row.result, FRW_HttpServerFraming::CheckRequestHead(*request));
  }
}

TEST(HttpServerFraming, request_heads_are_refused_for_any_transfer_coding_but_one_chunked) {
  struct Row {
    int line;
    const char* codings;  // the "Transfer-Encoding" lines
    TMV_Result result;
  };
  const TMV_Result kRefused = TMV_ERROR_HTTP_INVALID_HEAD;
  // Rows hold only the Transfer-Encoding lines; each is put into a head with an accepted Host, so
  // the codings alone decide the result.
  const Row rows[] = {
      {__LINE__, "", TMV_SUCCESS},
      // One chunked, letter case and blanks aside; empty members and empty
      // lines are no codings.
      {__LINE__, "Transfer-Encoding: chunked\r\n", TMV_SUCCESS},
      {__LINE__, "Transfer-Encoding: CHUNKED \r\n", TMV_SUCCESS},
      {__LINE__, "Transfer-Encoding: , chunked\r\n", TMV_SUCCESS},
      {__LINE__, "Transfer-Encoding:\r\nTransfer-Encoding: chunked\r\n", TMV_SUCCESS},
      {__LINE__, "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n", TMV_SUCCESS},
      // Any other coding, wherever it stands and however many lines carry
      // the list.
      {__LINE__, "Transfer-Encoding: gzip\r\n", kRefused},
      {__LINE__, "Transfer-Encoding: identity\r\n", kRefused},
      {__LINE__, "Transfer-Encoding: gzip, chunked\r\n", kRefused},
      {__LINE__, "Transfer-Encoding: chunked, gzip\r\n", kRefused},
      {__LINE__, "Transfer-Encoding: chunked, chunked\r\n", kRefused},
      {__LINE__, "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", kRefused},
      {__LINE__, "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", kRefused},
      {__LINE__, "Transfer-Encoding: chunked;ext=1\r\n", kRefused},
      {__LINE__, "Transfer-Encoding: gzip;level=1, chunked\r\n", kRefused},
      {__LINE__, "Transfer-Encoding: chunkedx\r\n", kRefused},
      {__LINE__, "Transfer-Encoding: gzip, chunked\r\nContent-Length: 3\r\n", kRefused},
      // A list of no coding at all names none the device reads.
      {__LINE__, "Transfer-Encoding:\r\n", kRefused},
      {__LINE__, "Transfer-Encoding: ,\r\n", kRefused},
      // An empty member after the chunks would be read as the final coding.
      {__LINE__, "Transfer-Encoding: chunked,\r\n", kRefused},
      {__LINE__, "Transfer-Encoding: chunked\r\nTransfer-Encoding: ,\r\n", kRefused},
  };
  // GET gets the same answers as POST: the head check does not depend on the method, even though
  // GET bodies are otherwise left unread.
  for (const char* method : {"POST", "GET"}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.line);
      SCOPED_TRACE(method);
      std::unique_ptr<TMV_HttpRequest> request = ParseRequest(
          std::string(method) + " / HTTP/1.1\r\nHost: 10.77.0.1\r\n" + row.codings + "\r\n");
      ASSERT_NE(nullptr, request);
      EXPECT_EQ(row.result, FRW_HttpServerFraming::CheckRequestHead(*request));
    }
  }
}

TEST(HttpServerFraming, a_refused_head_is_told_what_it_broke_the_version_first) {
  struct Row {
    int line;
    const char* head;  // null: none was read
    const char* statusLine;
  };
  // The answer goes by precedence: a later version is 505 before anything else, any other fault in
  // the head makes it 400, and 501 only when the transfer coding is the sole fault. The HTTP/1.0
  // row has no Host, which 1.0 allows, so its coding alone gives 501; the status line is HTTP/1.1
  // whatever the request said.
  const Row rows[] = {
      {__LINE__, nullptr, "HTTP/1.1 400 Bad Request"},
      {__LINE__, "GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {__LINE__, "GET / HTTP/2\r\nHost: 10.77.0.1\r\n\r\n",
       "HTTP/1.1 505 HTTP Version Not Supported"},
      {__LINE__, "POST / HTTP/1.1\r\nHost: 10.77.0.1\r\nTransfer-Encoding: gzip\r\n\r\n",
       "HTTP/1.1 501 Not Implemented"},
      {__LINE__, "POST / HTTP/1.0\r\nTransfer-Encoding: chunked, gzip\r\n\r\n",
       "HTTP/1.1 501 Not Implemented"},
      // A head that breaks the rules besides is a bad request; a later
      // version is told so before all else.
      {__LINE__, "POST / HTTP/1.1\r\nHost: evil.example\r\nTransfer-Encoding: gzip\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {__LINE__, "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {__LINE__, "POST / HTTP/1.1x\r\nHost: 10.77.0.1\r\nTransfer-Encoding: gzip\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {__LINE__, "POST / HTTP/2\r\nHost: 10.77.0.1\r\nTransfer-Encoding: gzip\r\n\r\n",
       "HTTP/1.1 505 HTTP Version Not Supported"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    std::unique_ptr<TMV_HttpRequest> request;
    if (row.head != nullptr) {
      request = ParseRequest(row.head);
      ASSERT_NE(nullptr, request);
      // Each row must be a head CheckRequestHead really refuses, so the refusal page is tested
      // only on inputs the server would reach it with.
      ASSERT_EQ(TMV_ERROR_HTTP_INVALID_HEAD, FRW_HttpServerFraming::CheckRequestHead(*request));
    }
    // Starts as 200 OK so the test shows SetRefusalPage replaces the status.
    TMV_HttpResponse response(200, "OK", "HTTP/1.1");
    ASSERT_EQ(TMV_SUCCESS, FRW_HttpServerFraming::SetRefusalPage(response, request.get()));
    // Position 0 means the head begins with exactly that status line.
    EXPECT_EQ(0u, HeadOf(response).find(std::string(row.statusLine) + "\r\n"));
    ASSERT_NE(nullptr, response.GetEntity());
    EXPECT_STREQ("text/html", response.GetEntity()->GetContentType().GetChars());
  }
}

TEST(HttpServerFraming, only_http_1_0_and_1_1_are_served_and_later_versions_told_so) {
  struct Row {
    int line;
    const char* protocol;
    bool served;
    bool later;  // answered 505 rather than 400
  };
  // Served are exactly "HTTP/1.0" and "HTTP/1.1", case sensitive. Later means "HTTP/" with one
  // digit from 2 to 9, optionally a dot and one digit; "HTTP/20", "HTTP/2.", "HTTP/2.x",
  // "HTTP/2.0.1" and lowercase forms are neither, and so get a 400.
  const Row rows[] = {
      {__LINE__, "HTTP/1.0", true, false},   {__LINE__, "HTTP/1.1", true, false},
      {__LINE__, "HTTP/1.1x", false, false}, {__LINE__, "http/1.1", false, false},
      {__LINE__, "HTTP/1.2", false, false},  {__LINE__, "HTTP/1", false, false},
      {__LINE__, "HTTP/0.9", false, false},  {__LINE__, "", false, false},
      {__LINE__, "HTTP/2", false, true},     {__LINE__, "HTTP/2.0", false, true},
      {__LINE__, "HTTP/3", false, true},     {__LINE__, "HTTP/9.9", false, true},
      {__LINE__, "HTTP/20", false, false},   {__LINE__, "HTTP/2.", false, false},
      {__LINE__, "HTTP/2.x", false, false},  {__LINE__, "HTTP/2.0.1", false, false},
      {__LINE__, "http/2", false, false},    {__LINE__, "XTTP/2", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(row.served, FRW_HttpServerFraming::IsServedVersion(TMV_String(row.protocol)));
    EXPECT_EQ(row.later, FRW_HttpServerFraming::IsLaterVersion(TMV_String(row.protocol)));
  }
}

// How a handler left a response before its head is completed.
enum class Body {
  kNone,        // no entity at all
  kNoStream,    // an entity without a body stream
  kText,        // "hello", length known, type text/plain
  kUndeclared,  // a stream of unknown length
  kChunked,     // "hello", known length, chunked
};

// A failing ASSERT inside this void helper returns only from Prepare; the calling test goes on and
// fails later on the compared head.
void Prepare(TMV_HttpResponse& response, Body body) {
  if (body == Body::kNone) return;
  auto* entity = new TMV_HttpEntity();
  ASSERT_EQ(TMV_SUCCESS, response.SetEntity(entity));
  switch (body) {
    case Body::kNone:
    case Body::kNoStream:
      break;
    case Body::kText:
      ASSERT_EQ(TMV_SUCCESS, entity->SetInputStream("hello"));
      ASSERT_EQ(TMV_SUCCESS, entity->SetContentType("text/plain"));
      break;
    case Body::kUndeclared:
      ASSERT_EQ(TMV_SUCCESS,
                entity->SetInputStream(TMV_InputStreamReference(new TMV_MemoryStream("abc", 3))));
      break;
    case Body::kChunked:
      // The string gives the entity a known length, yet the expected head carries only
      // Transfer-Encoding: chunked.
      ASSERT_EQ(TMV_SUCCESS, entity->SetInputStream("hello"));
      ASSERT_EQ(TMV_SUCCESS, entity->SetTransferEncoding("chunked"));
      break;
  }
}

TEST(HttpServerFraming, response_heads_are_completed_in_order_and_settle_keep_alive) {
  const std::string server = "Server: UPnP/1.0 DLNADOC/1.50 Ferrowan/1.0.5.13\r\n";
  struct Row {
    int line;
    const char* protocol;
    const char* handlerHeaders;  // name:value lines the handler set, in order
    Body body;
    bool keepAliveIn;
    bool keepAliveOut;
    std::string head;
  };
  // Headers the handler set keep their order and place, and any it set for length or type take the
  // entity's values, as 999 becomes 5. The server then appends what is missing: length, type,
  // Connection when needed, and Server last unless the handler set one. HTTP/1.1 keep-alive adds
  // nothing; a closing answer gets "Connection: close"; an HTTP/1.0 kept-alive answer gets
  // "Connection: keep-alive".
  const Row rows[] = {
      {__LINE__, "HTTP/1.1", "", Body::kText, true, true,
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type: text/plain\r\n" + server + "\r\n"},
      {__LINE__, "HTTP/1.1", "", Body::kText, false, false,
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type: text/plain\r\nConnection: "
       "close\r\n" +
           server + "\r\n"},
      // A header the handler set keeps its place and takes the entity's
      // value; the handler's "Server" stays.
      {__LINE__, "HTTP/1.1", "Server:own\nContent-Type:x\nContent-Length:999", Body::kText, true,
       true,
       "HTTP/1.1 200 OK\r\nServer: own\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\n"},
      {__LINE__, "HTTP/1.1", "", Body::kNone, true, true,
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n" + server + "\r\n"},
      {__LINE__, "HTTP/1.1", "Content-Length:12", Body::kNoStream, true, true,
       "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n" + server + "\r\n"},
      // A body that ends with the connection ends it.
      {__LINE__, "HTTP/1.1", "", Body::kUndeclared, true, false,
       "HTTP/1.1 200 OK\r\nConnection: close\r\n" + server + "\r\n"},
      // Chunks declare the end; no length beside them.
      {__LINE__, "HTTP/1.1", "", Body::kChunked, true, true,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" + server + "\r\n"},
      // The handler's "close" closes; its keep-alive is never added to.
      {__LINE__, "HTTP/1.1", "Connection:close", Body::kText, true, false,
       "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 5\r\nContent-Type: "
       "text/plain\r\n" +
           server + "\r\n"},
      {__LINE__, "HTTP/1.1", "Connection:keep-alive", Body::kText, false, false,
       "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 5\r\nContent-Type: "
       "text/plain\r\n" +
           server + "\r\n"},
      // An HTTP/1.0 answer says which it is.
      {__LINE__, "HTTP/1.0", "", Body::kText, true, true,
       "HTTP/1.0 200 OK\r\nContent-Length: 5\r\nContent-Type: text/plain\r\nConnection: "
       "keep-alive\r\n" +
           server + "\r\n"},
      {__LINE__, "http/1.0", "", Body::kNone, false, false,
       "http/1.0 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n" + server + "\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    TMV_HttpResponse response(200, "OK", row.protocol);
    // Lines split on '\n', name before the first ':' and value after it, with no trimming, so rows
    // write "Name:value" with no blank; the head shows "Name: value".
    std::string lines = row.handlerHeaders;
    while (!lines.empty()) {
      const size_t end = lines.find('\n');
      const std::string line = lines.substr(0, end);
      const size_t colon = line.find(':');
      ASSERT_EQ(TMV_SUCCESS, response.GetHeaders().AddHeader(line.substr(0, colon).c_str(),
                                                             line.substr(colon + 1).c_str()));
      // The last line has no '\n': find gives npos, the substr above took the whole rest, and the
      // loop ends.
      lines = end == std::string::npos ? "" : lines.substr(end + 1);
    }
    Prepare(response, row.body);
    // Passed in and read back: CompleteResponseHead may turn keep-alive off, never on.
    bool keepAlive = row.keepAliveIn;
    ASSERT_EQ(TMV_SUCCESS, FRW_HttpServerFraming::CompleteResponseHead(response, keepAlive));
    EXPECT_EQ(row.keepAliveOut, keepAlive);
    EXPECT_EQ(row.head, HeadOf(response));
  }
}

TEST(HttpServerFraming, error_pages_replace_the_body_and_keep_the_handlers_headers) {
  struct Row {
    int line;
    TMV_Result failure;
    const char* statusLine;
    const char* page;
  };
  // NO_SUCH_ITEM maps to 404, PERMISSION_DENIED to 403, and other failures such as TMV_FAILURE and
  // TMV_ERROR_TIMEOUT to 500. A null page means the row checks only the status line and content
  // type.
  const Row rows[] = {
      {__LINE__, TMV_ERROR_NO_SUCH_ITEM, "HTTP/1.1 404 Not Found",
       "<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1><p>The requested "
       "URL was not found on this server.</p></html>"},
      {__LINE__, TMV_ERROR_PERMISSION_DENIED, "HTTP/1.1 403 Forbidden",
       "<html><head><title>403 Forbidden</title></head><body><h1>Forbidden</h1><p>Access to this "
       "URL is forbidden.</p></html>"},
      {__LINE__, TMV_FAILURE, "HTTP/1.1 500 Internal Error",
       "<html><head><title>500 Internal Error</title></head><body><h1>Internal Error</h1><p>The "
       "server encountered an unexpected condition which prevented it from fulfilling the "
       "request.</p></html>"},
      {__LINE__, TMV_ERROR_TIMEOUT, "HTTP/1.1 500 Internal Error", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    TMV_HttpResponse response(200, "OK", "HTTP/1.1");
    ASSERT_EQ(TMV_SUCCESS, response.GetHeaders().AddHeader("X-Kept", "yes"));
    Prepare(response, Body::kText);
    ASSERT_EQ(TMV_SUCCESS, FRW_HttpServerFraming::SetErrorPage(response, row.failure));
    const std::string head = HeadOf(response);
    // The handler's X-Kept must directly follow the new status line, so the error page keeps the
    // headers while replacing the body.
    EXPECT_EQ(0u, head.find(std::string(row.statusLine) + "\r\nX-Kept: yes\r\n"));
    ASSERT_NE(nullptr, response.GetEntity());
    EXPECT_STREQ("text/html", response.GetEntity()->GetContentType().GetChars());
    if (row.page == nullptr) continue;
    // The declared length must equal the page's bytes exactly, e.g. the 404 page's strlen.
    EXPECT_EQ(std::strlen(row.page), response.GetEntity()->GetContentLength());
    TMV_String body;
    TMV_InputStreamReference stream;
    ASSERT_EQ(TMV_SUCCESS, response.GetEntity()->GetInputStream(stream));
    // Zero-filled and read to at most 511 bytes, so the text stays terminated for EXPECT_STREQ;
    // one Read is expected to return the whole page.
    char text[512] = {};
    uint32_t got = 0;
    ASSERT_EQ(TMV_SUCCESS, stream->Read(text, sizeof(text) - 1, &got));
    EXPECT_STREQ(row.page, text);
  }
}

}  // namespace
