/*
 * Unit tests for the namespace map: prefixes are declared with SetNamespaceUri, read back in
 * declaration order through GetEntries, and looked up by prefix or by URI. Entries flattens a map
 * into "prefix=uri" strings, so a whole map can be compared as one vector. The XML namespace name
 * is read through a static accessor, without any map.
 */
#include "runtime/xml/TMV_XmlNamespaceMap.h"

// The header under test comes first, so it is seen to compile on its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Walks GetEntries in its own order, so the vector also checks the order of declaration. A default
// declaration shows as "=uri".
std::vector<std::string> Entries(const TMV_XmlNamespaceMap& map) {
  std::vector<std::string> entries;
  for (const TMV_XmlNamespaceMap::Entry* entry : map.GetEntries()) {
    entries.push_back(std::string(entry->GetPrefix().GetChars()) + "=" +
                      entry->GetUri().GetChars());
  }
  return entries;
}

TEST(XmlNamespaceMapSet, replaces_the_uri_of_a_declared_prefix_and_keeps_declaration_order) {
  TMV_XmlNamespaceMap map;
  EXPECT_EQ(TMV_SUCCESS, map.SetNamespaceUri("s", "urn:one"));
  EXPECT_EQ(TMV_SUCCESS, map.SetNamespaceUri("", "urn:default"));
  // Redeclaring "s" replaces its URI in place. The null prefix on the next line reaches the same
  // entry as "", so two entries remain.
  EXPECT_EQ(TMV_SUCCESS, map.SetNamespaceUri("s", "urn:two"));
  EXPECT_EQ(TMV_SUCCESS, map.SetNamespaceUri(nullptr, "urn:default2"));
  EXPECT_EQ((std::vector<std::string>{"s=urn:two", "=urn:default2"}), Entries(map));
}

TEST(XmlNamespaceMapLookup, finds_by_prefix_and_by_uri) {
  TMV_XmlNamespaceMap map;
  EXPECT_EQ(TMV_SUCCESS, map.SetNamespaceUri("u", "urn:schemas-upnp-org:service:AVTransport:1"));
  EXPECT_EQ(TMV_SUCCESS, map.SetNamespaceUri("e", ""));
  ASSERT_NE(nullptr, map.GetNamespaceUri("u"));
  EXPECT_STREQ("urn:schemas-upnp-org:service:AVTransport:1", map.GetNamespaceUri("u")->GetChars());
  // A declaration with an empty URI is found here; the element's lookup turns
  // it into "no namespace".
  ASSERT_NE(nullptr, map.GetNamespaceUri("e"));
  EXPECT_TRUE(map.GetNamespaceUri("e")->IsEmpty());
  EXPECT_EQ(nullptr, map.GetNamespaceUri("x"));
  // No default was declared, so the empty prefix finds nothing, even though "e" maps to an empty
  // URI.
  EXPECT_EQ(nullptr, map.GetNamespaceUri(""));

  const TMV_XmlNamespaceMap::Entry* entry =
      map.GetNamespacePrefix("urn:schemas-upnp-org:service:AVTransport:1");
  ASSERT_NE(nullptr, entry);
  EXPECT_STREQ("u", entry->GetPrefix().GetChars());
  EXPECT_EQ(nullptr, map.GetNamespacePrefix("urn:other"));
}

TEST(XmlNamespaceMapXmlNamespace, is_the_recommendation_namespace_name) {
  EXPECT_STREQ("http://www.w3.org/XML/1998/namespace",
               TMV_XmlNamespaceMap::GetXmlNamespaceUri().GetChars());
}

}  // namespace
