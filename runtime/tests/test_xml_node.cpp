/*
 * Tests the node base type's kind queries and the text node. AsElementNode and AsTextNode return
 * the node itself when it is of that kind and null otherwise, in both const and non-const form. A
 * text node keeps its own copy of the text and a parent pointer that starts null.
 */
#include "runtime/xml/TMV_XmlNode.h"

// The header under test comes first, so it is seen to compile on its own.
#include <gtest/gtest.h>

#include "runtime/xml/TMV_XmlElementNode.h"

namespace {

TEST(XmlNodeKinds, answer_only_as_their_own_kind) {
  TMV_XmlElementNode element("a");
  TMV_XmlTextNode text(TMV_XmlTextNode::CHARACTER_DATA, "x");
  TMV_XmlNode& elementNode = element;
  TMV_XmlNode& textNode = text;

  EXPECT_EQ(TMV_XmlNode::ELEMENT, elementNode.GetType());
  EXPECT_EQ(&element, elementNode.AsElementNode());
  EXPECT_EQ(nullptr, elementNode.AsTextNode());
  EXPECT_EQ(TMV_XmlNode::TEXT, textNode.GetType());
  EXPECT_EQ(&text, textNode.AsTextNode());
  EXPECT_EQ(nullptr, textNode.AsElementNode());
  const TMV_XmlNode& constText = text;
  EXPECT_EQ(&text, constText.AsTextNode());
  EXPECT_EQ(nullptr, constText.AsElementNode());
}

TEST(XmlTextNode, holds_a_copy_of_its_text_and_its_parent) {
  char source[] = "Wire & capture";
  TMV_XmlTextNode text(TMV_XmlTextNode::CHARACTER_DATA, source);
  // Changing the source after construction shows that the node did not keep the caller's buffer.
  source[0] = 'X';
  EXPECT_STREQ("Wire & capture", text.GetText().GetChars());
  EXPECT_EQ(TMV_XmlTextNode::CHARACTER_DATA, text.GetKind());
  EXPECT_EQ(nullptr, text.GetParent());

  TMV_XmlElementNode parent("p");
  text.SetParent(&parent);
  EXPECT_EQ(&parent, text.GetParent());

  // The length argument takes only the first three characters, "abc".
  TMV_XmlTextNode counted(TMV_XmlTextNode::CHARACTER_DATA, "abcdef", 3);
  EXPECT_STREQ("abc", counted.GetText().GetChars());
}

}  // namespace
