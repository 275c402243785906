/*
 * Checks that an attribute built from one qualified name splits it at the first colon into prefix
 * and name. It also checks that the three-part constructor stores its parts as given, that
 * SetValue replaces the value, and that null name and value read back as empty strings.
 */
#include "runtime/xml/TMV_XmlAttribute.h"

// The header under test comes first, so it is seen to compile on its own.
#include <gtest/gtest.h>

namespace {

TEST(XmlAttribute, splits_a_qualified_name_at_the_first_colon) {
  struct Row {
    int line;
    const char* qualified;
    const char* prefix;
    const char* name;
  };
  // Edge rows: a second colon stays in the name, a leading colon leaves the prefix empty, and a
  // trailing colon leaves the name empty.
  const Row rows[] = {
      {__LINE__, "s:encodingStyle", "s", "encodingStyle"},
      {__LINE__, "val", "", "val"},
      {__LINE__, "a:b:c", "a", "b:c"},
      {__LINE__, ":x", "", "x"},
      {__LINE__, "x:", "x", ""},
      {__LINE__, "", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    TMV_XmlAttribute attribute(row.qualified, "v");
    EXPECT_STREQ(row.prefix, attribute.GetPrefix().GetChars());
    EXPECT_STREQ(row.name, attribute.GetName().GetChars());
    EXPECT_STREQ("v", attribute.GetValue().GetChars());
  }
}

TEST(XmlAttribute, takes_the_three_parts_as_given_and_null_as_empty) {
  TMV_XmlAttribute attribute("dlna", "profileID", "JPEG_TN");
  EXPECT_STREQ("dlna", attribute.GetPrefix().GetChars());
  EXPECT_STREQ("profileID", attribute.GetName().GetChars());
  EXPECT_STREQ("JPEG_TN", attribute.GetValue().GetChars());
  attribute.SetValue("PNG_TN");
  EXPECT_STREQ("PNG_TN", attribute.GetValue().GetChars());

  // Nulls come back as empty strings, so callers can use GetChars without a null check.
  TMV_XmlAttribute empty(nullptr, nullptr);
  EXPECT_TRUE(empty.GetName().IsEmpty());
  EXPECT_TRUE(empty.GetValue().IsEmpty());
}

}  // namespace
