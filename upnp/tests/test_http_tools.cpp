/*
 * Tests the body and header helpers of FRW_HttpTools against TMV_HttpRequest and TMV_HttpResponse.
 * Bodies are set from text, C text, bytes or a stream, then read back as text or as a parsed XML
 * tree through the message's entity. Reads come from the entity's input stream and stop at the
 * length the entity states. The Host, Content-Type and Content-Length headers are read and written
 * on their own. Each test builds its own messages, and failure cases check both the returned code
 * and what is left in the output argument.
 */
#include "upnp/http/FRW_HttpTools.h"

// The header under test comes first, so it is seen to compile on its own.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "runtime/http/TMV_HttpEntity.h"
#include "runtime/tests/support/TestStreams.h"

namespace {

using quorbel_test::TestInputStream;

// All three setters take empty input as success and create no entity, so the optional out-pointer
// stays null.
TEST(HttpTools, an_empty_body_text_sets_no_entity) {
  TMV_HttpResponse response(200, "OK");
  TMV_HttpEntity* entity = nullptr;
  EXPECT_EQ(TMV_SUCCESS, FRW_HttpTools::SetBodyText(response, TMV_String(), &entity));
  // A null C string counts as empty, just as a null pointer with zero length does in the next
  // call.
  EXPECT_EQ(TMV_SUCCESS, FRW_HttpTools::SetBodyCText(response, nullptr, &entity));
  EXPECT_EQ(TMV_SUCCESS, FRW_HttpTools::SetBodyBytes(response, nullptr, 0, &entity));
  EXPECT_EQ(nullptr, response.GetEntity());
  EXPECT_EQ(nullptr, entity);

  // Nor does it touch a body already set.
  ASSERT_EQ(TMV_SUCCESS, FRW_HttpTools::SetBodyCText(response, "<a/>"));
  // Empty text after a real body returns success but leaves "<a/>" in place, so empty input means
  // "leave as is", not "clear".
  ASSERT_EQ(TMV_SUCCESS, FRW_HttpTools::SetBodyText(response, TMV_String()));
  TMV_String text;
  ASSERT_EQ(TMV_SUCCESS, FRW_HttpTools::GetBodyText(response, text));
  EXPECT_STREQ("<a/>", text.GetChars());
}

// The entity handed back is the one the request now holds.
TEST(HttpTools, a_body_text_reads_back_with_its_length) {
  TMV_HttpRequest request("http://10.77.0.1:49494/ctl", "POST");
  TMV_HttpEntity* entity = nullptr;
  ASSERT_EQ(TMV_SUCCESS, FRW_HttpTools::SetBodyText(request, TMV_String("h\xC3\xA9llo"), &entity));
  ASSERT_NE(nullptr, entity);
  EXPECT_EQ(request.GetEntity(), entity);
  EXPECT_TRUE(entity->IsContentLengthKnown());
  // The content length counts encoded bytes: h, the two escaped bytes and llo make 6.
  EXPECT_EQ(6u, entity->GetContentLength());  // bytes, not characters

  // GetBodyText appends to what the string already holds, which is why the expected result keeps
  // the "kept:" prefix.
  TMV_String text("kept:");
  ASSERT_EQ(TMV_SUCCESS, FRW_HttpTools::GetBodyText(request, text));
  EXPECT_STREQ("kept:h\xC3\xA9llo", text.GetChars());

  // A second body replaces the first in the same entity.
  TMV_HttpEntity* again = nullptr;
  // Setting bytes after text reuses the entity, so the earlier pointer stays valid and both
  // pointers name one object.
  ASSERT_EQ(TMV_SUCCESS, FRW_HttpTools::SetBodyBytes(request, "abc", 3, &again));
  EXPECT_EQ(entity, again);
  // Cleared because GetBodyText appends.
  text.Clear();
  ASSERT_EQ(TMV_SUCCESS, FRW_HttpTools::GetBodyText(request, text));
  EXPECT_STREQ("abc", text.GetChars());
}

TEST(HttpTools, reading_a_missing_or_short_body_fails) {
  TMV_HttpRequest request("http://10.77.0.1:49494/ctl", "POST");
  TMV_String text("untouched");
  // With no entity at all the read fails and the output text is not touched.
  EXPECT_EQ(TMV_FAILURE, FRW_HttpTools::GetBodyText(request, text));
  EXPECT_STREQ("untouched", text.GetChars());

  ASSERT_EQ(TMV_SUCCESS, request.SetEntity(new TMV_HttpEntity()));
  // An entity with no input stream fails the same way and also leaves the text alone.
  EXPECT_EQ(TMV_FAILURE, FRW_HttpTools::GetBodyText(request, text));
  EXPECT_STREQ("untouched", text.GetChars());

  // A stream that ends before the stated length is no whole body.
  TMV_InputStreamReference stream(new TestInputStream(std::string("<s:Env")));
  // The stream holds 6 bytes but the entity claims 100, so the read runs out and the stream's
  // end-of-stream code comes back unchanged.
  ASSERT_EQ(TMV_SUCCESS, request.GetEntity()->SetInputStream(stream));
  request.GetEntity()->SetContentLength(100);
  text.Clear();
  EXPECT_EQ(TMV_ERROR_END_OF_STREAM, FRW_HttpTools::GetBodyText(request, text));
}

TEST(HttpTools, body_xml_is_the_parsed_tree_or_the_parser_failure) {
  TMV_HttpRequest request("http://10.77.0.1:49494/ctl", "POST");
  ASSERT_EQ(TMV_SUCCESS, FRW_HttpTools::SetBodyCText(request, "<a><b>t</b></a>"));
  TMV_XmlElementNode* root = nullptr;
  ASSERT_EQ(TMV_SUCCESS, FRW_HttpTools::GetBodyXml(request, root));
  // The caller owns the returned tree, so the unique_ptr frees it when the test ends.
  std::unique_ptr<TMV_XmlElementNode> owned(root);
  ASSERT_NE(nullptr, root);
  EXPECT_STREQ("a", root->GetTag().GetChars());

  ASSERT_EQ(TMV_SUCCESS, FRW_HttpTools::SetBodyCText(request, "<a><b>t</a>"));
  // The root still aliases the tree that owned holds, so the failing call can reset root without
  // leaking or freeing anything twice.
  root = owned.get();  // must be reset to null
  // A mismatched closing tag returns the parser's own error code, not a generic failure.
  EXPECT_EQ(TMV_ERROR_XML_TAG_MISMATCH, FRW_HttpTools::GetBodyXml(request, root));
  EXPECT_EQ(nullptr, root);

  TMV_HttpRequest empty("http://10.77.0.1:49494/ctl", "POST");
  root = owned.get();
  // A request with no body gives plain failure and still nulls the root.
  EXPECT_EQ(TMV_FAILURE, FRW_HttpTools::GetBodyXml(empty, root));
  EXPECT_EQ(nullptr, root);
}

// The body is read from its stream, as far as its length says, and its
// parse holds no more than the limit: the largest SOAP request of this
// system passes, a few KiB of empty attributes or a long text do not.
TEST(HttpTools, body_xml_is_read_from_the_stream_within_the_parse_limit) {
  // Builds a fresh request whose entity streams body but states length, then returns only the
  // result code and deletes any tree it got.
  auto parse = [](const std::string& body, uint64_t length) {
    TMV_HttpRequest request("http://10.77.0.1:49494/ctl", "POST");
    EXPECT_EQ(TMV_SUCCESS, request.SetEntity(new TMV_HttpEntity()));
    EXPECT_EQ(TMV_SUCCESS, request.GetEntity()->SetInputStream(
                               TMV_InputStreamReference(new TestInputStream(body))));
    request.GetEntity()->SetContentLength(length);
    TMV_XmlElementNode* root = nullptr;
    const TMV_Result result = FRW_HttpTools::GetBodyXml(request, root);
    delete root;
    return result;
  };
  std::string attributes;
  // Each attribute string takes 1890 bytes: 10 names of 6 characters, 90 of 7 and 150 of 8.
  for (int i = 0; i < 250; ++i) attributes += " a" + std::to_string(i) + "=''";
  std::string elements;
  // Each element is 1894 bytes, so the twenty elements make 37,880 bytes.
  for (int i = 0; i < 20; ++i) elements += "<e" + attributes + "/>";
  std::string metadata;
  while (metadata.size() < 65536) metadata += "&lt;upnp:actor&gt;A. Actor&lt;/upnp:actor&gt;";
  // The escaped markup is at least 65536 bytes of entity-filled text, plus 8192 'u' characters.
  // This is the largest body expected to pass.
  const std::string cast = "<a><m>" + metadata + "</m><u>" + std::string(8192, 'u') + "</u></a>";
  // A single text run of 200,000 characters goes past the limit even though its markup is trivial.
  const std::string text = "<a>" + std::string(200000, 't') + "</a>";
  EXPECT_EQ(TMV_SUCCESS, parse(cast, cast.size()));
  EXPECT_EQ(TMV_ERROR_INVALID_SYNTAX, parse("<a>" + elements + "</a>", 0));
  EXPECT_EQ(TMV_ERROR_INVALID_SYNTAX, parse(text, text.size()));
  // Bytes past the length are not the body's.
  EXPECT_EQ(TMV_SUCCESS, parse("<a/>" + elements, 4));
}

// A stream that knows its size gives the entity a known length, here the 12 characters of "twelve
// bytes", and the body counts as rewindable.
TEST(HttpTools, a_body_stream_gives_its_size_when_it_knows_it) {
  TMV_HttpResponse response(200, "OK");
  TMV_HttpEntity* entity = nullptr;
  TMV_InputStreamReference sized(new TestInputStream(std::string("twelve bytes")));
  ASSERT_EQ(TMV_SUCCESS, FRW_HttpTools::SetBodyStream(response, sized, &entity));
  ASSERT_NE(nullptr, entity);
  EXPECT_TRUE(entity->IsContentLengthKnown());
  EXPECT_EQ(12u, entity->GetContentLength());
  EXPECT_TRUE(FRW_HttpTools::BodyIsRewindable(response));

  TMV_HttpResponse socketLike(200, "OK");
  // Both flags of the test stream are switched off to stand for a socket before ownership passes
  // to the reference.
  TestInputStream* unsized = new TestInputStream(std::string("bytes"));
  unsized->sized = false;
  unsized->seekable = false;
  ASSERT_EQ(TMV_SUCCESS,
            FRW_HttpTools::SetBodyStream(socketLike, TMV_InputStreamReference(unsized), &entity));
  // Without a size the entity's length stays unknown, and without seeking the body is not
  // rewindable.
  EXPECT_FALSE(entity->IsContentLengthKnown());
  EXPECT_FALSE(FRW_HttpTools::BodyIsRewindable(socketLike));

  TMV_HttpResponse none(200, "OK");
  // A response with no body at all reports rewindable.
  EXPECT_TRUE(FRW_HttpTools::BodyIsRewindable(none));
}

TEST(HttpTools, host_is_set_once_and_headers_read_back) {
  TMV_HttpRequest request("http://10.77.0.1:49494/", "NOTIFY");
  TMV_String text("stale");
  // When the header is missing, GetHost fails with invalid parameters and empties the string
  // rather than leaving "stale".
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, FRW_HttpTools::GetHost(request, text));
  EXPECT_STREQ("", text.GetChars());
  ASSERT_EQ(TMV_SUCCESS, FRW_HttpTools::SetHost(request, "239.255.255.250:1900"));
  // A second SetHost replaces the first value instead of adding a header, so the count stays at 1.
  // A bracketed IPv6 literal with a port is stored exactly as given.
  ASSERT_EQ(TMV_SUCCESS, FRW_HttpTools::SetHost(request, "[FF02::C]:1900"));
  EXPECT_EQ(1, request.GetHeaders().GetHeaderCount());
  ASSERT_EQ(TMV_SUCCESS, FRW_HttpTools::GetHost(request, text));
  EXPECT_STREQ("[FF02::C]:1900", text.GetChars());

  text = "stale";
  // GetContentType empties the string on a missing header, the same way GetHost does.
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, FRW_HttpTools::GetContentType(request, text));
  EXPECT_STREQ("", text.GetChars());
  ASSERT_EQ(TMV_SUCCESS, request.GetHeaders().SetHeader("content-type", "text/xml"));
  ASSERT_EQ(TMV_SUCCESS, FRW_HttpTools::GetContentType(request, text));
  EXPECT_STREQ("text/xml", text.GetChars());

  struct Case {
    int line;
    const char* value;  // null: no header
    TMV_Result result;
    uint64_t length;
  };
  // Each row gives the header value or none, the expected code and the length left afterwards.
  // Parsing is lenient: leading space and trailing junk are allowed, so " 42abc" gives 42. The
  // largest 64-bit value parses, one more overflows, and every failing row expects 0.
  const Case cases[] = {
      {__LINE__, nullptr, TMV_ERROR_INVALID_PARAMETERS, 0},
      {__LINE__, "293", TMV_SUCCESS, 293},
      {__LINE__, " 42abc", TMV_SUCCESS, 42},  // read leniently
      {__LINE__, "18446744073709551615", TMV_SUCCESS, UINT64_MAX},
      {__LINE__, "18446744073709551616", TMV_ERROR_OVERFLOW, 0},
      {__LINE__, "abc", TMV_ERROR_INVALID_PARAMETERS, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TMV_HttpResponse response(200, "OK");
    if (c.value != nullptr) {
      ASSERT_EQ(TMV_SUCCESS, response.GetHeaders().SetHeader("Content-Length", c.value));
    }
    // Starting at 7 proves that every call writes the output, including the failing ones, which
    // set it to 0.
    uint64_t length = 7;
    EXPECT_EQ(c.result, FRW_HttpTools::GetContentLength(response, length));
    EXPECT_EQ(c.length, length);
  }
}

}  // namespace
