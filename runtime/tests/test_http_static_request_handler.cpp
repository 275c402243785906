/*
 * Checks that a static request handler answers any GET with the bytes and media type it was built
 * with: from text, from a pointer and size that hold a zero byte, or from an empty string. Serve
 * runs SetupResponse on a response that already has an empty entity, then loads that entity and
 * checks that its known length matches the loaded bytes. A third constructor argument chooses
 * between copying the data and viewing the caller's memory, and a response without an entity is
 * refused.
 */
#include "runtime/http/TMV_HttpStaticRequestHandler.h"

// Everything else after the header under test, which must compile on its own.
#include <gtest/gtest.h>

#include <string>

#include "runtime/http/TMV_HttpMessage.h"
#include "runtime/http/TMV_HttpRequestContext.h"
#include "runtime/streams/TMV_DataBuffer.h"

namespace {

std::string Serve(TMV_HttpStaticRequestHandler& handler, std::string* mediaType = nullptr) {
  TMV_HttpRequest request("http://localhost/", "GET");
  TMV_HttpResponse response(200, "OK", "HTTP/1.0");
  EXPECT_EQ(TMV_SUCCESS, response.SetEntity(new TMV_HttpEntity()));
  TMV_HttpRequestContext context;
  EXPECT_EQ(handler.SetupResponse(request, context, response), TMV_SUCCESS);
  TMV_HttpEntity* entity = response.GetEntity();
  EXPECT_TRUE(entity->IsContentLengthKnown());
  if (mediaType != nullptr) *mediaType = entity->GetContentType().GetChars();
  TMV_DataBuffer body;
  EXPECT_EQ(entity->Load(body), TMV_SUCCESS);
  EXPECT_EQ(entity->GetContentLength(), body.GetDataSize());
  return std::string(reinterpret_cast<const char*>(body.GetData()), body.GetDataSize());
}

}  // namespace

TEST(HttpStaticRequestHandler, answers_every_request_with_its_bytes_and_type) {
  TMV_HttpStaticRequestHandler handler("<p>hi</p>", "text/html");
  std::string mediaType;
  EXPECT_EQ(Serve(handler, &mediaType), "<p>hi</p>");
  EXPECT_EQ(mediaType, "text/html");
  EXPECT_EQ(Serve(handler), "<p>hi</p>");

  // The size is passed explicitly because the data holds a zero byte.
  const char bytes[] = {'\x89', 'P', 'N', 'G', '\0', '\x01'};
  TMV_HttpStaticRequestHandler binary(bytes, sizeof bytes, "image/png");
  EXPECT_EQ(Serve(binary, &mediaType), std::string(bytes, sizeof bytes));
  EXPECT_EQ(mediaType, "image/png");

  TMV_HttpStaticRequestHandler empty("", "text/plain");
  EXPECT_EQ(Serve(empty), "");
}

TEST(HttpStaticRequestHandler, copies_or_views_the_data_as_asked) {
  char text[] = "before";
  TMV_HttpStaticRequestHandler copied(text, "text/plain", true);
  TMV_HttpStaticRequestHandler viewed(text, "text/plain", false);
  // Changing the source after both handlers exist shows the difference: the copy still serves
  // "before" and the view serves "Before".
  text[0] = 'B';
  EXPECT_EQ(Serve(copied), "before");
  EXPECT_EQ(Serve(viewed), "Before");
}

TEST(HttpStaticRequestHandler, needs_an_entity_on_the_response) {
  TMV_HttpStaticRequestHandler handler("x", "text/plain");
  TMV_HttpRequest request("http://localhost/", "GET");
  TMV_HttpResponse response(200, "OK");
  TMV_HttpRequestContext context;
  EXPECT_EQ(handler.SetupResponse(request, context, response), TMV_ERROR_INVALID_STATE);
}
