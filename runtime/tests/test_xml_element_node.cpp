/*
 * Tests the element node: how it splits qualified tags, owns mixed element and text children in
 * order, handles attributes, and above all resolves namespaces. An element either declares
 * prefixes in its own map or points to a namespace parent, the nearest ancestor holding
 * declarations, and lookups walk that chain. The tests check that the chain stays right when
 * declarations come after children are added, when a prebuilt subtree is attached, or when a scope
 * is set directly. Searches by tag or attribute match both the local name and the resolved
 * namespace, with "*" meaning any namespace.
 */
#include "runtime/xml/TMV_XmlElementNode.h"

// The header under test comes first, so it is seen to compile on its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Turns an optional string into a char pointer so EXPECT_STREQ can compare null results, which it
// treats as equal only to null.
const char* Chars(const TMV_String* text) { return text != nullptr ? text->GetChars() : nullptr; }

// Adds an element built from the qualified tag and returns it.
TMV_XmlElementNode* AddElement(TMV_XmlElementNode& parent, const char* qualifiedTag) {
  // Allocated with new because the parent takes ownership in AddChild; tests never delete these
  // children themselves.
  auto* child = new TMV_XmlElementNode(qualifiedTag);
  EXPECT_EQ(TMV_SUCCESS, parent.AddChild(child));
  return child;
}

// Rebuilds prefix:tag, or "(none)" for a null result, so row tables can name the expected child as
// a plain string.
std::string QualifiedName(const TMV_XmlElementNode* element) {
  if (element == nullptr) return "(none)";
  std::string name = element->GetPrefix().GetChars();
  if (!name.empty()) name += ":";
  return name + element->GetTag().GetChars();
}

TEST(XmlElementNodeConstruction, splits_the_qualified_tag_at_the_first_colon) {
  struct Row {
    int line;
    const char* qualified;
    const char* prefix;
    const char* tag;
  };
  const Row rows[] = {
      {__LINE__, "s:Envelope", "s", "Envelope"},
      {__LINE__, "Envelope", "", "Envelope"},
      {__LINE__, "a:b:c", "a", "b:c"},
      {__LINE__, "", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    TMV_XmlElementNode element(row.qualified);
    EXPECT_STREQ(row.prefix, element.GetPrefix().GetChars());
    EXPECT_STREQ(row.tag, element.GetTag().GetChars());
  }
  // The two-argument constructor takes prefix and tag as given: a null prefix becomes empty and a
  // colon in the tag is kept.
  TMV_XmlElementNode fromParts(nullptr, "root");
  EXPECT_TRUE(fromParts.GetPrefix().IsEmpty());
  EXPECT_STREQ("root", fromParts.GetTag().GetChars());
  TMV_XmlElementNode keepsColon("u", "a:b");
  EXPECT_STREQ("a:b", keepsColon.GetTag().GetChars());
}

TEST(XmlElementNodeChildren, are_owned_in_order_and_know_their_parent) {
  TMV_XmlElementNode root("root");
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, root.AddChild(nullptr));
  TMV_XmlElementNode* first = AddElement(root, "first");
  EXPECT_EQ(TMV_SUCCESS, root.AddText("between"));
  TMV_XmlElementNode* second = AddElement(root, "second");
  // Null text is accepted and still adds a text node, which is why the count below is four.
  EXPECT_EQ(TMV_SUCCESS, root.AddText(nullptr));

  ASSERT_EQ(4, root.GetChildren().GetItemCount());
  auto* node = root.GetChildren().GetFirstNode();
  EXPECT_EQ(first, node->GetItem());
  node = node->GetNext();
  // Text children are nodes too: AsTextNode is non-null only for them, and they get the same
  // parent link as elements.
  ASSERT_NE(nullptr, node->GetItem()->AsTextNode());
  EXPECT_STREQ("between", node->GetItem()->AsTextNode()->GetText().GetChars());
  EXPECT_EQ(&root, node->GetItem()->GetParent());
  EXPECT_EQ(second, node->GetNext()->GetItem());
  EXPECT_EQ(&root, first->GetParent());
  EXPECT_EQ(&root, second->GetParent());
  EXPECT_EQ(nullptr, root.GetParent());
}

TEST(XmlElementNodeAttributes, set_replaces_by_prefix_and_name_while_add_appends) {
  TMV_XmlElementNode element("item");
  // SetAttribute replaces an attribute with the same prefix and name and keeps its place, so "id"
  // ends as 4 without a prefix and 3 under dlna. The one-name call and the explicit empty prefix
  // hit the same entry. AddAttribute appends even though dlna:id exists, giving a second dlna|id
  // entry.
  EXPECT_EQ(TMV_SUCCESS, element.SetAttribute("id", "1"));
  EXPECT_EQ(TMV_SUCCESS, element.SetAttribute("id", "2"));
  EXPECT_EQ(TMV_SUCCESS, element.SetAttribute("dlna", "id", "3"));
  EXPECT_EQ(TMV_SUCCESS, element.SetAttribute("", "id", "4"));
  EXPECT_EQ(TMV_SUCCESS, element.AddAttribute("dlna:id", "5"));
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, element.SetAttribute(nullptr, "v"));
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, element.SetAttribute("n", nullptr));
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, element.AddAttribute("n", nullptr));
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, element.AddAttribute(nullptr, "v"));
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, element.AddAttribute(nullptr));

  std::vector<std::string> attributes;
  for (const TMV_XmlAttribute* attribute : element.GetAttributes()) {
    attributes.push_back(std::string(attribute->GetPrefix().GetChars()) + "|" +
                         attribute->GetName().GetChars() + "=" + attribute->GetValue().GetChars());
  }
  EXPECT_EQ((std::vector<std::string>{"|id=4", "dlna|id=3", "dlna|id=5"}), attributes);
}

TEST(XmlElementNodeText, counts_only_text_children) {
  TMV_XmlElementNode element("a");
  EXPECT_EQ(TMV_SUCCESS, element.AddText("one"));
  AddElement(element, "b");
  EXPECT_EQ(TMV_SUCCESS, element.AddText("two"));
  // GetText(n) counts only text children and skips element b, so index 1 is "two"; an index past
  // the last text node, or an element with no text, gives null.
  EXPECT_STREQ("one", Chars(element.GetText()));
  EXPECT_STREQ("two", Chars(element.GetText(1)));
  EXPECT_EQ(nullptr, element.GetText(2));
  TMV_XmlElementNode empty("e");
  EXPECT_EQ(nullptr, empty.GetText());
}

TEST(XmlElementNodeNamespaces, resolve_through_the_nearest_declaring_ancestors) {
  TMV_XmlElementNode root("s:Envelope");
  EXPECT_EQ(TMV_SUCCESS, root.SetNamespaceUri("s", "http://schemas.xmlsoap.org/soap/envelope/"));
  TMV_XmlElementNode* body = AddElement(root, "s:Body");
  TMV_XmlElementNode* action = AddElement(*body, "u:Play");
  EXPECT_EQ(TMV_SUCCESS,
            action->SetNamespaceUri("u", "urn:schemas-upnp-org:service:AVTransport:1"));
  TMV_XmlElementNode* argument = AddElement(*action, "InstanceID");

  // body declares nothing, so its namespace parent is root. action declares "u", yet its own
  // namespace parent still skips body to root, while argument's is action, the nearest declaring
  // ancestor.
  EXPECT_EQ(&root, body->GetNamespaceParent());
  EXPECT_EQ(&root, action->GetNamespaceParent());
  EXPECT_EQ(action, argument->GetNamespaceParent());
  EXPECT_STREQ("http://schemas.xmlsoap.org/soap/envelope/", Chars(body->GetNamespace()));
  EXPECT_STREQ("urn:schemas-upnp-org:service:AVTransport:1", Chars(action->GetNamespace()));
  // argument has no prefix and no default namespace is declared on its chain, so GetNamespace is
  // null; a prefixed lookup such as "s" still climbs to root.
  EXPECT_EQ(nullptr, argument->GetNamespace());
  EXPECT_STREQ("http://schemas.xmlsoap.org/soap/envelope/", Chars(argument->GetNamespaceUri("s")));
  EXPECT_EQ(nullptr, argument->GetNamespaceUri("q"));

  // "xml" is bound without a declaration; a prefix declared empty is unbound.
  EXPECT_STREQ(TMV_XML_NAMESPACE_URI, Chars(argument->GetNamespaceUri("xml")));
  // Declaring "s" as empty on action hides root's binding for everything below action, while body,
  // above it, still sees root's binding. "xml" can be redeclared too, overriding the built-in
  // binding.
  EXPECT_EQ(TMV_SUCCESS, action->SetNamespaceUri("s", ""));
  EXPECT_EQ(nullptr, argument->GetNamespaceUri("s"));
  EXPECT_STREQ("http://schemas.xmlsoap.org/soap/envelope/", Chars(body->GetNamespaceUri("s")));
  EXPECT_EQ(TMV_SUCCESS, action->SetNamespaceUri("xml", "urn:other"));
  EXPECT_STREQ("urn:other", Chars(argument->GetNamespaceUri("xml")));
}

TEST(XmlElementNodeNamespaces, follow_a_declaration_made_after_the_children_were_added) {
  TMV_XmlElementNode root("root");
  TMV_XmlElementNode* device = AddElement(root, "device");
  TMV_XmlElementNode* list = AddElement(*device, "serviceList");
  TMV_XmlElementNode* service = AddElement(*list, "service");
  // With no declarations anywhere the chain is empty; a later declaration on root must repoint
  // every existing descendant, including ones three levels down.
  EXPECT_EQ(nullptr, service->GetNamespaceParent());

  EXPECT_EQ(TMV_SUCCESS, root.SetNamespaceUri("", "urn:schemas-upnp-org:device-1-0"));
  EXPECT_EQ(&root, device->GetNamespaceParent());
  EXPECT_EQ(&root, service->GetNamespaceParent());
  EXPECT_STREQ("urn:schemas-upnp-org:device-1-0", Chars(service->GetNamespace()));

  // A new declaration in the middle becomes the namespace parent for nodes below it, and lookups
  // of prefixes it does not declare, here the default, carry on up to root.
  EXPECT_EQ(TMV_SUCCESS, list->SetNamespaceUri("x", "urn:x"));
  EXPECT_EQ(list, service->GetNamespaceParent());
  EXPECT_EQ(&root, list->GetNamespaceParent());
  EXPECT_STREQ("urn:schemas-upnp-org:device-1-0", Chars(service->GetNamespace()));
}

TEST(XmlElementNodeNamespaces, are_repaired_when_a_subtree_built_first_is_added) {
  // Built bottom-up, as the device writers do for parts of a document.
  auto* property = new TMV_XmlElementNode("e:property");
  TMV_XmlElementNode* lastChange = AddElement(*property, "LastChange");
  auto* inner = new TMV_XmlElementNode("Event");
  EXPECT_EQ(TMV_SUCCESS, inner->SetNamespaceUri("", "urn:schemas-upnp-org:metadata-1-0/AVT/"));
  TMV_XmlElementNode* instance = AddElement(*inner, "InstanceID");
  EXPECT_EQ(TMV_SUCCESS, lastChange->AddChild(inner));
  // Before the subtree is attached, nothing above property declares "e", so its namespace is null.
  EXPECT_EQ(nullptr, property->GetNamespace());

  TMV_XmlElementNode root("e:propertyset");
  EXPECT_EQ(TMV_SUCCESS, root.SetNamespaceUri("e", "urn:schemas-upnp-org:event-1-0"));
  // Attaching the subtree repoints each node in it that had no declaring ancestor to root, while
  // instance keeps inner, which declares its own default namespace.
  EXPECT_EQ(TMV_SUCCESS, root.AddChild(property));
  EXPECT_EQ(&root, property->GetNamespaceParent());
  EXPECT_EQ(&root, lastChange->GetNamespaceParent());
  EXPECT_EQ(&root, inner->GetNamespaceParent());
  EXPECT_EQ(inner, instance->GetNamespaceParent());
  EXPECT_STREQ("urn:schemas-upnp-org:event-1-0", Chars(property->GetNamespace()));
  EXPECT_STREQ("urn:schemas-upnp-org:metadata-1-0/AVT/", Chars(instance->GetNamespace()));
}

TEST(XmlElementNodeNamespaces, can_be_pointed_at_another_scope_directly) {
  TMV_XmlElementNode scope("scope");
  EXPECT_EQ(TMV_SUCCESS, scope.SetNamespaceUri("p", "urn:p"));
  TMV_XmlElementNode element("p:a");
  TMV_XmlElementNode* child = AddElement(element, "p:b");
  // Gives a scope to an element that has no parent at all; descendants without declarations follow
  // it.
  element.SetNamespaceParent(&scope);
  EXPECT_EQ(&scope, element.GetNamespaceParent());
  EXPECT_EQ(&scope, child->GetNamespaceParent());
  EXPECT_STREQ("urn:p", Chars(child->GetNamespace()));
}

TEST(XmlElementNodeGetChild, matches_tag_and_namespace) {
  TMV_XmlElementNode root("root");
  EXPECT_EQ(TMV_SUCCESS, root.SetNamespaceUri("", "urn:d"));
  EXPECT_EQ(TMV_SUCCESS, root.SetNamespaceUri("p", "urn:p"));
  EXPECT_EQ(TMV_SUCCESS, root.SetNamespaceUri("z", ""));
  AddElement(root, "a");
  AddElement(root, "p:a");
  AddElement(root, "q:a");
  AddElement(root, "z:a");
  AddElement(root, "xml:a");
  AddElement(root, "other");
  EXPECT_EQ(TMV_SUCCESS, root.AddText("text"));

  struct Row {
    int line;
    const char* tag;
    const char* namespaceUri;
    uint32_t n;
    const char* found;
  };
  // n counts only matches and skips other children: with "*" the matches for "a" are a, p:a, q:a,
  // z:a and xml:a, so n = 2 is q:a and n = 5 is past the end. A null or empty namespace matches
  // q:a and z:a only. Tag matching is case-sensitive.
  const Row rows[] = {
      {__LINE__, "a", "*", 0, "a"},
      {__LINE__, "a", "*", 2, "q:a"},
      {__LINE__, "a", "*", 5, "(none)"},
      {__LINE__, "a", "urn:d", 0, "a"},
      {__LINE__, "a", "urn:d", 1, "(none)"},
      {__LINE__, "a", "urn:p", 0, "p:a"},
      // No namespace: an undeclared prefix or one declared empty, never "xml".
      {__LINE__, "a", nullptr, 0, "q:a"},
      {__LINE__, "a", nullptr, 1, "z:a"},
      {__LINE__, "a", nullptr, 2, "(none)"},
      {__LINE__, "a", "", 0, "q:a"},
      {__LINE__, "a", TMV_XML_NAMESPACE_URI, 0, "xml:a"},
      {__LINE__, "A", "*", 0, "(none)"},
      {__LINE__, "other", "urn:d", 0, "other"},
      {__LINE__, "missing", "*", 0, "(none)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(row.found, QualifiedName(root.GetChild(row.tag, row.namespaceUri, row.n)));
  }
  // A null tag finds nothing rather than matching every child.
  EXPECT_EQ(nullptr, root.GetChild(nullptr));
}

TEST(XmlElementNodeGetChild, without_namespace_finds_a_prefixed_child_whose_prefix_is_undeclared) {
  TMV_XmlElementNode root("root");
  AddElement(root, "u:a");
  // The one-argument form searches for no namespace, and the undeclared prefix u counts as no
  // namespace, so u:a is found.
  EXPECT_EQ("u:a", QualifiedName(root.GetChild("a")));
}

TEST(XmlElementNodeGetAttribute, matches_name_and_prefix_namespace) {
  TMV_XmlElementNode element("res");
  EXPECT_EQ(TMV_SUCCESS, element.SetNamespaceUri("", "urn:d"));
  EXPECT_EQ(TMV_SUCCESS, element.SetNamespaceUri("dlna", "urn:schemas-dlna-org:metadata-1-0/"));
  EXPECT_EQ(TMV_SUCCESS, element.AddAttribute("dlna:profileID", "MP3"));
  EXPECT_EQ(TMV_SUCCESS, element.AddAttribute("profileID", "plain"));
  EXPECT_EQ(TMV_SUCCESS, element.AddAttribute("x:profileID", "undeclared"));

  // With no namespace argument or with "", the unprefixed "plain" matches; with "*" the first
  // attribute of that name, dlna:profileID, wins because it was added first.
  EXPECT_STREQ("plain", Chars(element.GetAttribute("profileID")));
  EXPECT_STREQ("plain", Chars(element.GetAttribute("profileID", "")));
  EXPECT_STREQ("MP3", Chars(element.GetAttribute("profileID", "*")));
  EXPECT_STREQ("MP3",
               Chars(element.GetAttribute("profileID", "urn:schemas-dlna-org:metadata-1-0/")));
  // An attribute without prefix is in no namespace, not in the default one.
  EXPECT_EQ(nullptr, element.GetAttribute("profileID", "urn:d"));
  EXPECT_EQ(nullptr, element.GetAttribute("missing", "*"));
  EXPECT_EQ(nullptr, element.GetAttribute(nullptr));
}

TEST(XmlElementNodeGetNamespacePrefix, looks_in_the_own_map_or_else_the_scope) {
  TMV_XmlElementNode root("root");
  EXPECT_EQ(TMV_SUCCESS, root.SetNamespaceUri("dc", "http://purl.org/dc/elements/1.1/"));
  TMV_XmlElementNode* item = AddElement(root, "item");
  // Item has no map of its own, so the search for the prefix bound to this URI climbs to root's dc
  // entry.
  const TMV_XmlNamespaceMap::Entry* entry =
      item->GetNamespacePrefix("http://purl.org/dc/elements/1.1/");
  ASSERT_NE(nullptr, entry);
  EXPECT_STREQ("dc", entry->GetPrefix().GetChars());

  EXPECT_EQ(TMV_SUCCESS, item->SetNamespaceUri("upnp", "urn:schemas-upnp-org:metadata-1-0/upnp/"));
  // Once item declares anything, only its own map is searched, so root's dc binding is no longer
  // found through item.
  EXPECT_EQ(nullptr, item->GetNamespacePrefix("http://purl.org/dc/elements/1.1/"));
  EXPECT_NE(nullptr, item->GetNamespacePrefix("urn:schemas-upnp-org:metadata-1-0/upnp/"));
}

TEST(XmlElementNodeMakeSelfContained, declares_what_the_subtree_borrows_from_outside) {
  TMV_XmlElementNode root("DIDL-Lite");
  EXPECT_EQ(TMV_SUCCESS, root.SetNamespaceUri("", "urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/"));
  EXPECT_EQ(TMV_SUCCESS, root.SetNamespaceUri("dc", "http://purl.org/dc/elements/1.1/"));
  EXPECT_EQ(TMV_SUCCESS, root.SetNamespaceUri("upnp", "urn:schemas-upnp-org:metadata-1-0/upnp/"));
  EXPECT_EQ(TMV_SUCCESS, root.SetNamespaceUri("unused", "urn:unused"));
  TMV_XmlElementNode* item = AddElement(root, "item");
  AddElement(*item, "dc:title");
  TMV_XmlElementNode* res = AddElement(*item, "res");
  EXPECT_EQ(TMV_SUCCESS, res->AddAttribute("xml:lang", "en"));
  EXPECT_EQ(TMV_SUCCESS, res->AddAttribute("q:x", "undeclared"));
  TMV_XmlElementNode* local = AddElement(*item, "sec:CaptionInfo");
  EXPECT_EQ(TMV_SUCCESS, local->SetNamespaceUri("sec", "http://www.sec.co.kr/"));

  // Copies into item's own map each outside binding the subtree uses: the default namespace for
  // item and res, dc for dc:title, and xml for xml:lang. Bindings made inside the subtree,
  // undeclared prefixes and unused ones are left out.
  EXPECT_EQ(TMV_SUCCESS, item->MakeSelfContained());
  std::vector<std::string> declared;
  ASSERT_NE(nullptr, item->GetNamespaceMap());
  for (const TMV_XmlNamespaceMap::Entry* entry : item->GetNamespaceMap()->GetEntries()) {
    declared.push_back(std::string(entry->GetPrefix().GetChars()) + "=" +
                       entry->GetUri().GetChars());
  }
  // "sec" is bound inside, "q" nowhere, "unused" is not used.
  EXPECT_EQ((std::vector<std::string>{"=urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/",
                                      "dc=http://purl.org/dc/elements/1.1/",
                                      std::string("xml=") + TMV_XML_NAMESPACE_URI}),
            declared);
  // Item now declares bindings, so it becomes the namespace parent below it; local declares sec
  // itself yet still reports item, because an element's namespace parent is an ancestor, never
  // itself.
  EXPECT_EQ(item, res->GetNamespaceParent());
  EXPECT_EQ(item, local->GetNamespaceParent());
}

TEST(XmlElementNodeDepth, a_very_deep_tree_is_repaired_and_freed_without_recursion) {
  // Deep enough that a recursive walk would exhaust the stack.
  const int depth = 300000;
  auto* root = new TMV_XmlElementNode("root");
  TMV_XmlElementNode* leaf = root;
  for (int i = 0; i < depth; ++i) {
    leaf = AddElement(*leaf, "n");
    if (i % 1000 == 0) {
      // Text nodes every thousand levels make the walks pass over non-element children as well.
      EXPECT_EQ(TMV_SUCCESS, leaf->AddText("t"));
    }
  }
  // Declaring on root must repoint all 300000 descendants, so the leaf ends with root as its
  // namespace parent; deleting root then frees the whole chain.
  EXPECT_EQ(TMV_SUCCESS, root->SetNamespaceUri("", "urn:deep"));
  EXPECT_EQ(root, leaf->GetNamespaceParent());
  EXPECT_STREQ("urn:deep", Chars(leaf->GetNamespace()));
  delete root;
}

}  // namespace
