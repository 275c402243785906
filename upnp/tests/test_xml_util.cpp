/*
 * Tests for FRW_XmlUtil: each test parses a document with FRW_HttpTools::ParseXmlText or builds a
 * node by hand, then checks child lookup, attribute lookup, text truncation, appending to arrays,
 * and writing a tree back to text. The lookup tests run tables of cases, and each row records its
 * source line so that SCOPED_TRACE names the failing row. Output strings start as "stale", which
 * shows that a failed lookup clears them to "" rather than leaving them as they were.
 */
#include "upnp/core/FRW_XmlUtil.h"

// The header under test comes first, so it is seen to compile on its own.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "upnp/http/FRW_HttpTools.h"

namespace {

// A default namespace, a prefixed one, one bound to the URI "*", a child
// that leaves every namespace, and attributes with and without prefix.
const char kDocument[] =
    "<root xmlns=\"urn:d\" xmlns:x=\"urn:x\" xmlns:s=\"*\" x:a=\"prefixed\" a=\"plain\" "
    "s:b=\"star\">"
    "<item xmlns=\"\">none</item><x:item>x</x:item><item>own</item><device>dev</device>"
    "<empty/><plain xmlns=\"\"><item>p</item><x:item>q</x:item></plain>"
    "</root>";

// Returns the parsed root as an owned pointer. EXPECT_EQ is used because gtest's ASSERT macros
// need a void function; if parsing fails the root stays null and the test's own checks fail.
std::unique_ptr<TMV_XmlElementNode> Parse(const char* text) {
  TMV_XmlElementNode* root = nullptr;
  EXPECT_EQ(TMV_SUCCESS, FRW_HttpTools::ParseXmlText(TMV_String(text), root));
  return std::unique_ptr<TMV_XmlElementNode>(root);
}

TEST(XmlUtil, child_lookups_read_the_namespace_argument_by_the_table) {
  const std::unique_ptr<TMV_XmlElementNode> root = Parse(kDocument);
  const TMV_XmlElementNode* plain = FRW_XmlUtil::GetChild(root.get(), "plain", nullptr);
  ASSERT_NE(nullptr, plain);
  struct Case {
    int line;
    const TMV_XmlElementNode* element;
    const char* tag;
    const char* ns;
    const char* text;  // ChildText's text; null: not found
    uint32_t count;    // ChildElements' matches
  };
  // By these rows, for child elements null matches only children with no namespace, "" matches
  // children in the parent's own namespace, "*" matches any namespace and any other value matches
  // that URI only. For example, device sits in urn:d, so null misses it. Tag names are compared
  // case-sensitively.
  const Case cases[] = {
      {__LINE__, root.get(), "item", nullptr, "none", 1},
      {__LINE__, root.get(), "item", "", "own", 1},
      {__LINE__, root.get(), "item", "*", "none", 3},
      {__LINE__, root.get(), "item", "urn:x", "x", 1},
      {__LINE__, root.get(), "item", "urn:other", nullptr, 0},
      {__LINE__, root.get(), "device", "", "dev", 1},
      {__LINE__, root.get(), "device", nullptr, nullptr, 0},
      {__LINE__, root.get(), "Device", "", nullptr, 0},
      // An element without a namespace of its own reads "" as null.
      {__LINE__, plain, "item", "", "p", 1},
      {__LINE__, plain, "item", nullptr, "p", 1},
      {__LINE__, plain, "item", "urn:x", "q", 1},
      {__LINE__, nullptr, "item", nullptr, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Preset so that the not-found rows prove ChildText empties its output.
    TMV_String text("stale");
    const TMV_Result result = FRW_XmlUtil::ChildText(c.element, c.tag, text, c.ns);
    const TMV_XmlElementNode* child = FRW_XmlUtil::GetChild(c.element, c.tag, c.ns);
    if (c.text == nullptr) {
      EXPECT_EQ(TMV_FAILURE, result);
      EXPECT_EQ(nullptr, child);
      EXPECT_STREQ("", text.GetChars());
    } else {
      EXPECT_EQ(TMV_SUCCESS, result);
      EXPECT_STREQ(c.text, text.GetChars());
      ASSERT_NE(nullptr, child);
      EXPECT_STREQ(c.text, child->GetText()->GetChars());
    }
    TMV_Array<TMV_XmlElementNode*> children;
    // ChildElements reports failure only for a null element; a tag with no matches still succeeds,
    // with a count of 0.
    EXPECT_EQ(c.element != nullptr ? TMV_SUCCESS : TMV_FAILURE,
              FRW_XmlUtil::ChildElements(c.element, children, c.tag, c.ns));
    EXPECT_EQ(c.count, children.GetItemCount());
  }
}

TEST(XmlUtil, attribute_lookup_reads_empty_as_unprefixed_and_star_as_a_uri) {
  const std::unique_ptr<TMV_XmlElementNode> root = Parse(kDocument);
  struct Case {
    int line;
    const char* name;
    const char* ns;
    const char* value;  // null: not found
  };
  // For attributes, the namespace argument has different meanings from the child lookups: null
  // means any namespace, "" means unprefixed only, and "*" is an ordinary URI.
  const Case cases[] = {
      {__LINE__, "a", nullptr, "prefixed"},  // any namespace: the first in order
      {__LINE__, "a", "", "plain"},          // only attributes without a prefix
      {__LINE__, "a", "urn:x", "prefixed"},
      {__LINE__, "a", "urn:d", nullptr},  // the default namespace is not an attribute's
      {__LINE__, "a", "*", nullptr},      // "*" is the URI "*", not a wildcard
      {__LINE__, "b", "*", "star"},
      {__LINE__, "b", "", nullptr},
      {__LINE__, "c", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TMV_String value("stale");
    const TMV_Result result = FRW_XmlUtil::AttributeValue(root.get(), c.name, value, c.ns);
    EXPECT_EQ(c.value != nullptr ? TMV_SUCCESS : TMV_FAILURE, result);
    // On failure the value is cleared rather than keeping "stale".
    EXPECT_STREQ(c.value != nullptr ? c.value : "", value.GetChars());
  }
  TMV_String value;
  EXPECT_EQ(TMV_FAILURE, FRW_XmlUtil::AttributeValue(nullptr, "a", value, nullptr));
}

TEST(XmlUtil, texts_are_cut_at_the_maximum_length) {
  // 1500 characters is longer than the 1024 limit passed below, so both the text and the attribute
  // must come back cut.
  const std::string long1500(1500, 'v');
  const std::string document = "<r a=\"" + long1500 + "\"><t>" + long1500 + "</t><e></e></r>";
  const std::unique_ptr<TMV_XmlElementNode> root = Parse(document.c_str());
  TMV_String text;
  ASSERT_EQ(TMV_SUCCESS, FRW_XmlUtil::ChildText(root.get(), "t", text, nullptr, 1024));
  EXPECT_EQ(std::string(1024, 'v'), text.GetChars());
  ASSERT_EQ(TMV_SUCCESS, FRW_XmlUtil::AttributeValue(root.get(), "a", text, nullptr, 1024));
  EXPECT_EQ(1024u, text.GetLength());
  // The same child read again with a limit of 3 returns "vvv", so the limit applies to each call.
  ASSERT_EQ(TMV_SUCCESS, FRW_XmlUtil::ChildText(root.get(), "t", text, nullptr, 3));
  EXPECT_STREQ("vvv", text.GetChars());
  // A child without text content is found, with the empty text.
  text = "stale";
  EXPECT_EQ(TMV_SUCCESS, FRW_XmlUtil::ChildText(root.get(), "e", text, nullptr));
  EXPECT_STREQ("", text.GetChars());
}

TEST(XmlUtil, child_elements_appends_without_emptying_the_array) {
  const std::unique_ptr<TMV_XmlElementNode> root = Parse(kDocument);
  TMV_Array<TMV_XmlElementNode*> children;
  ASSERT_EQ(TMV_SUCCESS, FRW_XmlUtil::ChildElements(root.get(), children, "item", "*"));
  // The second call adds the same three matches again. The array holds 6 items, and children[3],
  // the first item of the second batch, is the same node as children[0].
  ASSERT_EQ(TMV_SUCCESS, FRW_XmlUtil::ChildElements(root.get(), children, "item", "*"));
  ASSERT_EQ(6u, children.GetItemCount());
  EXPECT_EQ(children[0], children[3]);
  EXPECT_STREQ("x", children[1]->GetText()->GetChars());  // document order
}

TEST(XmlUtil, appended_text_children_are_written_with_their_content) {
  TMV_XmlElementNode root("u", "R");
  ASSERT_EQ(TMV_SUCCESS, root.SetNamespaceUri("u", "urn:u"));
  // No namespace argument gives an unprefixed child. Its empty text is written as an open and
  // close tag pair, not as a self-closing tag.
  ASSERT_EQ(TMV_SUCCESS, FRW_XmlUtil::AppendTextChild(&root, "Empty", ""));
  ASSERT_EQ(TMV_SUCCESS, FRW_XmlUtil::AppendTextChild(&root, "T", "a<b&c", "u"));
  EXPECT_EQ(TMV_FAILURE, FRW_XmlUtil::AppendTextChild(nullptr, "T", "x"));

  TMV_String text("before:");
  // WriteToText appends to the existing string, so "before:" stays. true adds the XML declaration,
  // 0 writes everything on one line, and the text content has < and & escaped.
  ASSERT_EQ(TMV_SUCCESS, FRW_XmlUtil::WriteToText(&root, text, true, 0));
  EXPECT_STREQ(
      "before:<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
      "<u:R xmlns:u=\"urn:u\"><Empty></Empty><u:T>a&lt;b&amp;c</u:T></u:R>",
      text.GetChars());
  // Cleared because WriteToText appends and does not replace.
  text.Clear();
  ASSERT_EQ(TMV_SUCCESS, FRW_XmlUtil::WriteToText(&root, text, false, 2));
  EXPECT_TRUE(text.StartsWith("<u:R"));
  // An indent of 2 puts each child on a new line after CRLF, with two spaces.
  EXPECT_NE(-1, text.Find("\r\n  <Empty>"));
  // A null node gives TMV_ERROR_INVALID_PARAMETERS, unlike the lookups, which return TMV_FAILURE.
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, FRW_XmlUtil::WriteToText(nullptr, text, true, 0));
}

}  // namespace
