// An element of an XML tree: prefix, tag, children, attributes and the
// namespaces it declares.
//
// Namespaces follow the Namespaces in XML recommendation in a simple form: an
// element keeps the declarations it makes in its own map, and a pointer to
// the nearest ancestor that has a map (its namespace parent), so a lookup
// walks only the declaring elements. Invariant: an element's namespace parent
// is its parent when the parent has a map, else the parent's namespace parent
// (null for a root). AddChild, SetNamespaceUri and SetNamespaceParent keep it.
//
// Namespace arguments of the lookups (GetChild, GetAttribute): null or empty
// asks for no namespace, "*" for any, anything else for that URI.
//
// Every walk over a subtree (destruction, namespace repair) is iterative, so
// a tree of any depth built through these operations can be freed and
// repaired without deep recursion.
// Not guarded: a tree belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/text/TMV_List.h"
#include "runtime/text/TMV_String.h"
#include "runtime/xml/TMV_XmlAttribute.h"
#include "runtime/xml/TMV_XmlNamespaceMap.h"
#include "runtime/xml/TMV_XmlNode.h"

class TMV_XmlElementNode : public TMV_XmlNode {
 public:
  // Splits the qualified tag at its first ":" into prefix and tag ("a:b:c"
  // gives prefix "a" and tag "b:c"); without a ":" the prefix is empty.
  explicit TMV_XmlElementNode(const char* qualifiedTag);
  // The same from counted bytes (which must hold no NUL).
  TMV_XmlElementNode(const char* qualifiedTag, size_t length);
  // Both copied; a null prefix gives the empty prefix.
  TMV_XmlElementNode(const char* prefix, const char* tag);
  // Deletes the children, the attributes and the namespace map.
  ~TMV_XmlElementNode() override;

  TMV_XmlElementNode* AsElementNode() override { return this; }
  const TMV_XmlElementNode* AsElementNode() const override { return this; }
  TMV_XmlTextNode* AsTextNode() override { return nullptr; }
  const TMV_XmlTextNode* AsTextNode() const override { return nullptr; }
  // Stores the parent and recomputes the namespace parent from it; when that
  // changes, the namespace parents of the whole subtree are recomputed.
  void SetParent(TMV_XmlElementNode* parent) override;

  // ---- Building ----

  // Appends the node as last child; this element owns it from then on.
  // TMV_ERROR_INVALID_PARAMETERS for a null node.
  TMV_Result AddChild(TMV_XmlNode* node);
  // Appends a text child holding a copy of the text (null counts as empty).
  TMV_Result AddText(const char* text);
  // Replaces the value of the attribute with the same prefix (null counts as
  // empty) and name, else appends a new one. TMV_ERROR_INVALID_PARAMETERS
  // when name or value is null.
  TMV_Result SetAttribute(const char* prefix, const char* name, const char* value);
  TMV_Result SetAttribute(const char* name, const char* value) {
    return SetAttribute(nullptr, name, value);
  }
  // Appends an attribute built from a qualified name and a value without
  // looking for an existing one. TMV_ERROR_INVALID_PARAMETERS for a null name
  // or value.
  TMV_Result AddAttribute(const char* qualifiedName, const char* value);
  // Appends the attribute and takes ownership of it.
  // TMV_ERROR_INVALID_PARAMETERS for null.
  TMV_Result AddAttribute(TMV_XmlAttribute* attribute);
  // Declares a namespace on this element; an empty (or null) prefix declares
  // the default namespace, an empty URI removes a binding inherited from
  // above. The first declaration creates the map and repairs the namespace
  // parents below.
  TMV_Result SetNamespaceUri(const char* prefix, const char* uri);
  // Sets the namespace parent directly and repairs the subtree below.
  void SetNamespaceParent(TMV_XmlElementNode* namespaceParent);
  // Makes this element stand on its own: declares on it every prefix that it,
  // its attributes or its descendants use whose binding comes from outside
  // this subtree, with the URI bound there ("xml" with the XML namespace when
  // undeclared). Prefixes that resolve to nothing are left alone.
  TMV_Result MakeSelfContained();

  // ---- Lookups ----

  // The n-th (from 0) child element with this tag (exact) in the namespace.
  TMV_XmlElementNode* GetChild(const char* tag, const char* namespaceUri = nullptr,
                               uint32_t n = 0) const;
  // The value of the first attribute with this name in the namespace; an
  // attribute without prefix has no namespace.
  const TMV_String* GetAttribute(const char* name, const char* namespaceUri = nullptr) const;
  // The text of the n-th (from 0) text child, elements between texts not
  // counted; null when there are fewer.
  const TMV_String* GetText(uint32_t n = 0) const;
  // The URI that this element's own prefix (the empty prefix included)
  // resolves to, or null.
  const TMV_String* GetNamespace() const;
  // The URI declared for the prefix (null counts as empty) on this element or
  // its namespace ancestors; null when undeclared or declared empty. "xml"
  // resolves to the XML namespace unless declared.
  const TMV_String* GetNamespaceUri(const char* prefix) const;
  // The entry whose URI equals the URI, in this element's map, or in its
  // namespace parent's map when this element has none; null otherwise.
  const TMV_XmlNamespaceMap::Entry* GetNamespacePrefix(const char* uri) const;

  // ---- Accessors ----

  const TMV_String& GetPrefix() const { return m_prefix; }
  const TMV_String& GetTag() const { return m_tag; }
  // Owned nodes in document order.
  const TMV_List<TMV_XmlNode*>& GetChildren() const { return m_children; }
  // Owned attributes in the order added; namespace declarations are not
  // among them.
  const TMV_List<TMV_XmlAttribute*>& GetAttributes() const { return m_attributes; }
  // Null until the element declares a namespace.
  const TMV_XmlNamespaceMap* GetNamespaceMap() const { return m_namespaceMap; }
  TMV_XmlElementNode* GetNamespaceParent() const { return m_namespaceParent; }

 private:
  // The element whose map a child of this element looks in first.
  TMV_XmlElementNode* GetScopeForChildren() {
    return m_namespaceMap != nullptr ? this : m_namespaceParent;
  }
  // Recomputes the namespace parent of every element below this one.
  void RepairNamespaceParents();
  // Whether the child counts as being in the namespace of a lookup.
  static bool ChildMatches(const TMV_XmlElementNode& child, const char* namespaceUri);
  bool AttributeMatches(const TMV_XmlAttribute& attribute, const char* namespaceUri) const;

  TMV_String m_prefix;                            // empty for none
  TMV_String m_tag;                               // the local name
  TMV_List<TMV_XmlNode*> m_children;              // owned
  TMV_List<TMV_XmlAttribute*> m_attributes;       // owned
  TMV_XmlNamespaceMap* m_namespaceMap = nullptr;  // owned; null until a declaration
  // Not owned: an ancestor, which outlives this element since it owns it.
  TMV_XmlElementNode* m_namespaceParent = nullptr;
};
