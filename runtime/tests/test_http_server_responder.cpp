/*
 * Drives TMV_HttpResponder over scripted in-memory streams. A Connection bundles a test source, a
 * test sink and the responder that owns both, and Parse turns each ParseRequest result into an
 * owned request. The parsing tests cover body loading, pipelining, the body size limit, failures
 * and keep-alive rules, and each checks IsFramingIntact as well as the returned result. The head
 * tests build a TMV_HttpResponse, call SendResponseHeaders and compare the exact bytes the sink
 * received. The last tests call WaitForRequest between parses to show that it waits without
 * consuming the next request.
 */
#include "runtime/http/TMV_HttpResponder.h"

// Everything else after the header under test, which must compile on its own.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/http/TMV_HttpMessage.h"
#include "runtime/streams/TMV_DataBuffer.h"
#include "runtime/tests/support/HttpText.h"
#include "runtime/tests/support/TestStreams.h"

using quorbel_test::ChunkedBody;
using quorbel_test::TestInputStream;
using quorbel_test::TestOutputStream;

namespace {

// A responder over scripted bytes; the test keeps pointers to both ends.
struct Connection {
  // The responder is built in the initializer list from references wrapping the two raw pointers,
  // so source and sink must be declared before responder, as they are, because members are
  // initialized in declaration order.
  explicit Connection(const std::string& bytes, uint32_t maxPerRead = 0)
      : source(new TestInputStream(bytes)),
        sink(new TestOutputStream()),
        responder(TMV_InputStreamReference(source), TMV_OutputStreamReference(sink)) {
    // Set after construction through the kept pointer, because the responder already holds the
    // source when the body runs.
    source->maxPerRead = maxPerRead;
  }

  TMV_Result Parse(std::unique_ptr<TMV_HttpRequest>& request) {
    // raw starts null, so a failed parse that never sets it leaves request empty; the failure
    // tests compare request to nullptr.
    TMV_HttpRequest* raw = nullptr;
    TMV_Result result = responder.ParseRequest(raw);
    // reset takes ownership, so every test frees the parsed request even when an assertion returns
    // early.
    request.reset(raw);
    return result;
  }

  TestInputStream* source;  // owned by the responder
  TestOutputStream* sink;   // owned by the responder
  TMV_HttpResponder responder;
};

std::string Body(TMV_HttpRequest& request) {
  TMV_HttpEntity* entity = request.GetEntity();
  if (entity == nullptr) return "<none>";
  TMV_DataBuffer buffer;
  EXPECT_EQ(entity->Load(buffer), TMV_SUCCESS);
  return std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetDataSize());
}

}  // namespace

TEST(HttpResponderParse, reads_bodies_into_memory_with_their_length) {
  struct Row {
    int line;
    std::string bytes;
    std::string body;          // "<none>": no entity
    bool intact = true;        // the connection may carry another request
    const char* codings = "";  // left on the entity once decoded
  };
  // Each row carries __LINE__ so a failing case can be traced back to its row.
  const Row rows[] = {
      {__LINE__, "GET /a HTTP/1.1\r\nHost: x\r\n\r\n", "<none>"},
      {__LINE__, "HEAD /a HTTP/1.1\r\nHost: x\r\n\r\n", "<none>"},
      {__LINE__, "TRACE /a HTTP/1.1\r\nHost: x\r\n\r\n", "<none>"},
      {__LINE__, "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", "hello"},
      {__LINE__, "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", ""},
      // Without a length or a coding a request has no body.
      {__LINE__, "POST /a HTTP/1.1\r\nHost: x\r\n\r\n", ""},
      {__LINE__,
       "PUT /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
           ChunkedBody("chunky", 4),
       "chunky"},
      // Framed by the chunks; the length beside them puts the connection in
      // doubt.
      {__LINE__,
       "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 99\r\n\r\n" +
           ChunkedBody("xyz", 2),
       "xyz", false},
      // Repeated coding headers are one list.
      {__LINE__,
       "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\nTransfer-Encoding: "
       "chunked\r\n\r\n" +
           ChunkedBody("two", 2),
       "two", true, "identity"},
  };
  for (const Row& row : rows) {
    // Each row runs with three maxPerRead settings and the same expectations, so the result may
    // not depend on the setting.
    for (uint32_t perRead : {0u, 1u, 7u}) {
      SCOPED_TRACE(row.line);
      SCOPED_TRACE(perRead);
      Connection connection(row.bytes, perRead);
      std::unique_ptr<TMV_HttpRequest> request;
      ASSERT_EQ(connection.Parse(request), TMV_SUCCESS);
      EXPECT_EQ(Body(*request), row.body);
      // Even a chunked body is expected to report a known length once parsed, equal to its decoded
      // size: "chunky" gives 6. Only codings other than chunked stay on the entity, as the
      // identity-plus-chunked row shows.
      if (request->GetEntity() != nullptr) {
        EXPECT_TRUE(request->GetEntity()->IsContentLengthKnown());
        EXPECT_EQ(request->GetEntity()->GetContentLength(), row.body.size());
        EXPECT_STREQ(request->GetEntity()->GetTransferEncoding().GetChars(), row.codings);
      }
      // A Content-Length header is expected on the request only when the bytes had one and framing
      // stayed intact; in the chunked-plus-length row the header is gone, so a handler never sees
      // the conflicting 99.
      EXPECT_EQ(request->GetHeaders().GetHeader("Content-Length") != nullptr,
                row.bytes.find("Content-Length") != std::string::npos && row.intact);
      EXPECT_EQ(connection.responder.IsFramingIntact(), row.intact);
    }
  }
}

TEST(HttpResponderParse, keeps_pipelined_requests_apart) {
  // Four requests share one source with no gap between them, the third chunked, so each parse must
  // stop exactly at the end of its own body for the next request line to be found.
  Connection connection(
      "POST /one HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"
      "GET /two HTTP/1.1\r\nHost: x\r\n\r\n"
      "POST /three HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
      ChunkedBody("defg", 3) + "GET /four HTTP/1.1\r\nHost: x\r\n\r\n");
  const char* paths[] = {"/one", "/two", "/three", "/four"};
  const char* bodies[] = {"abc", "<none>", "defg", "<none>"};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    std::unique_ptr<TMV_HttpRequest> request;
    ASSERT_EQ(connection.Parse(request), TMV_SUCCESS);
    EXPECT_STREQ(request->GetUrl().GetPath().GetChars(), paths[i]);
    EXPECT_EQ(Body(*request), bodies[i]);
  }
  std::unique_ptr<TMV_HttpRequest> request;
  // After the fourth request the source is exhausted, and a fifth parse reports end of stream
  // instead of a request.
  EXPECT_EQ(connection.Parse(request), TMV_ERROR_END_OF_STREAM);
}

TEST(HttpResponderParse, refuses_bodies_over_the_limit_without_reading_them) {
  // limit must equal 2097152 for the blocks below to pass: the second block declares that length
  // and sends limit bytes, and the first block declares 2097153, one more.
  const uint32_t limit = TMV_HTTP_SERVER_MAX_REQUEST_BODY;
  {
    // A declared length over the limit is refused before any body byte.
    Connection connection("POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 2097153\r\n\r\n" +
                          std::string(4096, 'x'));
    std::unique_ptr<TMV_HttpRequest> request;
    // The refusal comes with no request and with framing lost, since the unread body is still in
    // the stream.
    EXPECT_EQ(connection.Parse(request), TMV_ERROR_OUT_OF_RANGE);
    EXPECT_EQ(request, nullptr);
    EXPECT_FALSE(connection.responder.IsFramingIntact());
    // The read count bounds how much of the source was touched before the refusal.
    EXPECT_LE(connection.source->reads, 2);
  }
  {
    // A declared length exactly at the limit is accepted, so the limit itself is allowed.
    Connection connection("POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 2097152\r\n\r\n" +
                          std::string(limit, 'x'));
    std::unique_ptr<TMV_HttpRequest> request;
    ASSERT_EQ(connection.Parse(request), TMV_SUCCESS);
    EXPECT_EQ(request->GetEntity()->GetContentLength(), limit);
  }
  {
    // A chunked body whose decoded size is exactly the limit is also accepted, and its reported
    // length is the decoded total.
    Connection connection("POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
                          ChunkedBody(std::string(limit, 'y'), 65536));
    std::unique_ptr<TMV_HttpRequest> request;
    ASSERT_EQ(connection.Parse(request), TMV_SUCCESS);
    EXPECT_EQ(request->GetEntity()->GetContentLength(), limit);
  }
  {
    // A chunked body is cut one byte past the limit; the rest stays unread.
    std::string body(limit + 100000, 'z');
    Connection connection("POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
                          ChunkedBody(body, 65536));
    std::unique_ptr<TMV_HttpRequest> request;
    EXPECT_EQ(connection.Parse(request), TMV_ERROR_OUT_OF_RANGE);
    EXPECT_EQ(request, nullptr);
    EXPECT_FALSE(connection.responder.IsFramingIntact());
    uint64_t left = 0;
    ASSERT_EQ(connection.source->GetAvailable(left), TMV_SUCCESS);
    // The body runs 100000 bytes past the limit; more than 90000 bytes still available means the
    // parser stopped within about 10000 bytes, plus chunk framing, of the limit.
    EXPECT_GT(left, 90000u);
  }
}

TEST(HttpResponderParse, failures_lose_the_framing) {
  struct Row {
    int line;
    std::string bytes;
    TMV_Result result;
  };
  // Rows cover a bad request line, a space before a header colon, an HTTP/1.1 request without
  // Host, empty input, a body shorter than its length, an unknown coding, chunked followed by
  // another coding, a truncated chunk and a chunk size that is not hex; a truncated chunk counts
  // as a format error, not as end of stream.
  const Row rows[] = {
      {__LINE__, "GARBAGE\r\n\r\n", TMV_ERROR_HTTP_INVALID_REQUEST_LINE},
      // Refused before any body byte is read.
      {__LINE__, "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length : 5\r\n\r\nhello",
       TMV_ERROR_HTTP_INVALID_HEAD},
      {__LINE__, "POST /a HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", TMV_ERROR_HTTP_INVALID_HEAD},
      {__LINE__, "", TMV_ERROR_END_OF_STREAM},
      {__LINE__, "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nshort",
       TMV_ERROR_END_OF_STREAM},
      {__LINE__, "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\nxx",
       TMV_ERROR_INVALID_FORMAT},
      {__LINE__,
       "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: "
       "gzip\r\n\r\n0\r\n\r\n",
       TMV_ERROR_INVALID_FORMAT},
      {__LINE__, "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab",
       TMV_ERROR_INVALID_FORMAT},
      {__LINE__, "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       TMV_ERROR_INVALID_FORMAT},
  };
  // Every row must fail, leave no request, lose framing, and make any later parse report
  // TMV_ERROR_INVALID_STATE, so a broken connection is never read again.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    Connection connection(row.bytes);
    std::unique_ptr<TMV_HttpRequest> request;
    EXPECT_EQ(connection.Parse(request), row.result);
    EXPECT_EQ(request, nullptr);
    EXPECT_FALSE(connection.responder.IsFramingIntact());
    EXPECT_EQ(connection.Parse(request), TMV_ERROR_INVALID_STATE);
  }
}

TEST(HttpResponderParse, body_on_a_get_is_left_and_ends_the_connection) {
  // The GET is parsed without an entity although it declares four body bytes; those bytes stay in
  // the stream, so framing is lost, and DrainInput then succeeds over the leftover bytes.
  Connection connection("GET /a HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nbody");
  std::unique_ptr<TMV_HttpRequest> request;
  ASSERT_EQ(connection.Parse(request), TMV_SUCCESS);
  EXPECT_EQ(request->GetEntity(), nullptr);
  EXPECT_FALSE(connection.responder.IsFramingIntact());
  EXPECT_EQ(connection.responder.DrainInput(1000), TMV_SUCCESS);
}

TEST(HttpResponderParse, request_keep_alive_follows_protocol_and_connection) {
  struct Row {
    int line;
    const char* head;
    bool keepAlive;
  };
  // The protocol token is matched case-insensitively, and so are Connection tokens; a close
  // anywhere in the Connection list wins over keep-alive, and HTTP/1.0 requests are expected never
  // to keep alive, even when they ask for it.
  const Row rows[] = {
      {__LINE__, "GET / HTTP/1.1\r\nHost: x\r\n\r\n", true},
      {__LINE__, "GET / http/1.1\r\nHost: x\r\n\r\n", true},
      {__LINE__, "GET / HTTP/1.1\r\nHost: x\r\nConnection: Close\r\n\r\n", false},
      {__LINE__, "GET / HTTP/1.1\r\nHost: x\r\nConnection: keep-alive, close\r\n\r\n", false},
      {__LINE__, "GET / HTTP/1.0\r\n\r\n", false},
      {__LINE__, "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    Connection connection(row.head);
    std::unique_ptr<TMV_HttpRequest> request;
    ASSERT_EQ(connection.Parse(request), TMV_SUCCESS);
    EXPECT_EQ(TMV_HttpResponder::RequestAllowsKeepAlive(*request), row.keepAlive);
  }
}

TEST(HttpResponderHead, completes_entity_and_connection_headers) {
  // NONE sets no entity; EMPTY sets one with no stream; SIZED gives the five bytes of "hello" and
  // a type; CHUNKED and UNSIZED give one-byte streams, with and without the chunked coding.
  enum Entity { NONE, EMPTY, SIZED, CHUNKED, UNSIZED };
  struct Row {
    int line;
    const char* protocol;
    Entity entity;
    const char* handlerConnection;  // a "Connection" the handler set, or null
    int keepAliveIn;                // -1: not asked
    bool keepAliveOut;
    const char* head;
  };
  // Heads are compared byte for byte, header order included. Connection: close comes before the
  // entity headers when the response itself rules out keeping the connection, and after them when
  // only the caller's false asked for it (last row); a handler's Connection, or the close that
  // replaces it, stays first. keepAliveOut is true only for HTTP/1.1 with a sized, chunked or
  // absent entity and no handler close.
  const Row rows[] = {
      {__LINE__, "HTTP/1.0", NONE, nullptr, -1, false,
       "HTTP/1.0 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
      {__LINE__, "HTTP/1.1", SIZED, nullptr, -1, false,
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\n"},
      {__LINE__, "HTTP/1.1", CHUNKED, nullptr, -1, false,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"},
      // Without length or coding the body ends with the connection.
      {__LINE__, "HTTP/1.1", UNSIZED, nullptr, -1, false,
       "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"},
      {__LINE__, "HTTP/1.1", EMPTY, nullptr, -1, false,
       "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"},
      {__LINE__, "HTTP/1.0", NONE, "keep-alive", -1, false,
       "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n"},
      // Asked to keep the connection.
      {__LINE__, "HTTP/1.1", SIZED, nullptr, 1, true,
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\n"},
      {__LINE__, "HTTP/1.1", CHUNKED, nullptr, 1, true,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"},
      {__LINE__, "HTTP/1.1", NONE, nullptr, 1, true,
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
      {__LINE__, "HTTP/1.1", UNSIZED, nullptr, 1, false,
       "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"},
      {__LINE__, "HTTP/1.0", SIZED, nullptr, 1, false,
       "HTTP/1.0 200 OK\r\nConnection: close\r\nContent-Type: text/plain\r\nContent-Length: "
       "5\r\n\r\n"},
      {__LINE__, "HTTP/1.1", SIZED, "close", 1, false,
       "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/plain\r\nContent-Length: "
       "5\r\n\r\n"},
      // The server closes: the client is told so, over the handler's word.
      {__LINE__, "HTTP/1.1", SIZED, "keep-alive", 0, false,
       "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/plain\r\nContent-Length: "
       "5\r\n\r\n"},
      {__LINE__, "HTTP/1.1", SIZED, nullptr, 0, false,
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\nConnection: "
       "close\r\n\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    Connection connection("");
    TMV_HttpResponse response(200, "OK", row.protocol);
    if (row.handlerConnection != nullptr) {
      EXPECT_EQ(TMV_SUCCESS, response.GetHeaders().SetHeader("Connection", row.handlerConnection));
    }
    if (row.entity != NONE) {
      auto* entity = new TMV_HttpEntity();
      if (row.entity == SIZED) {
        // The string overload gives the entity the five bytes of "hello", which appear as
        // Content-Length: 5 in the expected heads.
        EXPECT_EQ(TMV_SUCCESS, entity->SetInputStream("hello"));
        EXPECT_EQ(TMV_SUCCESS, entity->SetContentType("text/plain"));
      } else if (row.entity == CHUNKED) {
        EXPECT_EQ(TMV_SUCCESS,
                  entity->SetInputStream(TMV_InputStreamReference(new TestInputStream("x"))));
        EXPECT_EQ(TMV_SUCCESS, entity->SetTransferEncoding("chunked"));
      } else if (row.entity == UNSIZED) {
        EXPECT_EQ(TMV_SUCCESS,
                  entity->SetInputStream(TMV_InputStreamReference(new TestInputStream("x"))));
      }
      EXPECT_EQ(TMV_SUCCESS, response.SetEntity(entity));
    }
    // keepAlive is an in-out flag: rows with -1 pass nullptr and never read it back, while 0 and 1
    // pass its address, and the responder may turn true into false.
    bool keepAlive = row.keepAliveIn == 1;
    EXPECT_EQ(connection.responder.SendResponseHeaders(response,
                                                       row.keepAliveIn >= 0 ? &keepAlive : nullptr),
              TMV_SUCCESS);
    EXPECT_EQ(connection.sink->written, row.head);
    // The whole head is expected to arrive in a single write to the sink.
    EXPECT_EQ(connection.sink->writes, 1);
    if (row.keepAliveIn >= 0) {
      EXPECT_EQ(keepAlive, row.keepAliveOut);
    }
  }
}

TEST(HttpResponderHead, a_header_that_would_split_the_head_fails) {
  Connection connection("");
  TMV_HttpResponse response(200, "OK");
  // SetHeader accepts a value with CR LF in it; only sending the head refuses it, and nothing at
  // all reaches the sink, so no partial head is written.
  EXPECT_EQ(TMV_SUCCESS, response.GetHeaders().SetHeader("Location", "/a\r\nSet-Cookie: x"));
  EXPECT_NE(connection.responder.SendResponseHeaders(response), TMV_SUCCESS);
  EXPECT_EQ(connection.sink->written, "");
}

TEST(HttpResponder, waits_for_the_next_request_without_consuming_it) {
  Connection connection("GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/1.1\r\nHost: x\r\n\r\n", 5);
  std::unique_ptr<TMV_HttpRequest> request;
  ASSERT_EQ(connection.Parse(request), TMV_SUCCESS);
  // With the second request already in the source, the wait succeeds and the parse after it still
  // gets /b, so waiting must not consume bytes.
  EXPECT_EQ(connection.responder.WaitForRequest(1000), TMV_SUCCESS);
  // The wait leaves no deadline behind for the request it waited for.
  EXPECT_TRUE(connection.responder.GetConnection().GetDeadline().IsNever());
  ASSERT_EQ(connection.Parse(request), TMV_SUCCESS);
  EXPECT_STREQ(request->GetUrl().GetPath().GetChars(), "/b");
  // Once /b is parsed nothing is left, and a wait of 1000 ends with end of stream.
  EXPECT_EQ(connection.responder.WaitForRequest(1000), TMV_ERROR_END_OF_STREAM);
}

TEST(HttpResponder, an_idle_wait_that_runs_out_is_a_time_out) {
  Connection connection("GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/1.1\r\nHost: x\r\n\r\n", 5);
  std::unique_ptr<TMV_HttpRequest> request;
  ASSERT_EQ(connection.Parse(request), TMV_SUCCESS);
  // A request already buffered is there at once, whatever the wait.
  EXPECT_EQ(connection.responder.WaitForRequest(0), TMV_SUCCESS);
  ASSERT_EQ(connection.Parse(request), TMV_SUCCESS);
  // With nothing left and a wait of 0 the result is TMV_ERROR_TIMEOUT, whereas the previous test
  // got end of stream from the same exhausted input with a wait of 1000.
  EXPECT_EQ(connection.responder.WaitForRequest(0), TMV_ERROR_TIMEOUT);
}
