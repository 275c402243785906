#include "runtime/http/TMV_HttpRequestHandler.h"

// Everything else after the header under test, which must compile on its own.
#include <gtest/gtest.h>

#include <string>

#include "runtime/http/TMV_HttpMessage.h"
#include "runtime/http/TMV_HttpRequestContext.h"
#include "runtime/tests/support/TestHandlers.h"
#include "runtime/tests/support/TestStreams.h"

using quorbel_test::TestInputStream;
using quorbel_test::TestOutputStream;

namespace {

// A response whose entity streams the bytes; a negative length leaves it
// unknown.
TMV_HttpResponse* ResponseWithBody(const std::string& bytes, int64_t length,
                                   const char* transferEncoding = "") {
  auto* response = new TMV_HttpResponse(200, "OK");
  auto* entity = new TMV_HttpEntity();
  entity->SetInputStream(TMV_InputStreamReference(new TestInputStream(bytes)));
  if (length >= 0) entity->SetContentLength(static_cast<uint64_t>(length));
  entity->SetTransferEncoding(transferEncoding);
  response->SetEntity(entity);
  return response;
}

}  // namespace

TEST(HttpRequestHandlerBody, sends_what_the_entity_declares) {
  struct Row {
    int line;
    std::string bytes;
    int64_t length;  // -1: unknown
    const char* transferEncoding;
    TMV_Result result;
    std::string written;
  };
  const Row rows[] = {
      {__LINE__, "hello world", 5, "", TMV_SUCCESS, "hello"},
      {__LINE__, "hello", -1, "", TMV_SUCCESS, "hello"},
      // A declared length of 0 sends nothing: more bytes would be read as
      // the start of the next response.
      {__LINE__, "stray", 0, "", TMV_SUCCESS, ""},
      // A stream shorter than its declared length is a failure, so the
      // connection is closed rather than left waiting for the rest.
      {__LINE__, "abc", 10, "", TMV_ERROR_END_OF_STREAM, "abc"},
      {__LINE__, "abcdefghijklmnopqrstuvwxyz", -1, "chunked", TMV_SUCCESS,
       "1A\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n"},
      {__LINE__, "abcdef", 4, "Chunked", TMV_SUCCESS, "4\r\nabcd\r\n0\r\n\r\n"},
      {__LINE__, "", -1, "chunked", TMV_SUCCESS, "0\r\n\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    std::unique_ptr<TMV_HttpResponse> response(
        ResponseWithBody(row.bytes, row.length, row.transferEncoding));
    TestOutputStream out;
    EXPECT_EQ(TMV_HttpRequestHandler::SendEntityBody(*response, out), row.result);
    EXPECT_EQ(out.written, row.written);
  }
}

TEST(HttpRequestHandlerBody, cut_chunked_body_gets_no_last_chunk) {
  std::unique_ptr<TMV_HttpResponse> response(ResponseWithBody("abcdef", -1, "chunked"));
  TestOutputStream out;
  out.failFromWrite = 1;  // the size line goes out, the data fails
  EXPECT_EQ(TMV_HttpRequestHandler::SendEntityBody(*response, out), TMV_ERROR_CONNECTION_RESET);
  EXPECT_EQ(out.written, "6\r\n");
}

TEST(HttpRequestHandlerBody, nothing_without_entity_or_stream) {
  TMV_HttpResponse bare(200, "OK");
  TestOutputStream out;
  EXPECT_EQ(TMV_HttpRequestHandler::SendEntityBody(bare, out), TMV_SUCCESS);
  bare.SetEntity(new TMV_HttpEntity());
  EXPECT_EQ(TMV_HttpRequestHandler::SendEntityBody(bare, out), TMV_SUCCESS);
  EXPECT_EQ(out.written, "");
}

TEST(HttpRequestHandler, default_body_sending_and_completion) {
  quorbel_test::AsIsHandler handler;
  std::unique_ptr<TMV_HttpResponse> response(ResponseWithBody("body", 4));
  TestOutputStream out;
  TMV_HttpRequestContext context;
  EXPECT_EQ(handler.SendResponseBody(context, *response, out), TMV_SUCCESS);
  EXPECT_EQ(out.written, "body");
  handler.Completed(TMV_FAILURE);  // does nothing by default
}
