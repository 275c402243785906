/*
 * Helpers over the runtime's XML tree that append elements, find children and attributes by
 * namespace, and write a subtree out as text. Before comparing, each lookup turns the caller's
 * namespace argument into what the tree or its own loop compares: "" becomes the element's own
 * URI. Every text it reads goes through AssignCut, so results are cut to maxLength bytes. Appends
 * keep the new node in a unique_ptr until the parent accepts it, so a failed append frees it.
 */
#include "upnp/core/FRW_XmlUtil.h"

#include <memory>

#include "runtime/xml/TMV_XmlTreeWriter.h"

namespace {

// Null is not empty here: a null namespace keeps its own meaning ("no namespace") and is not
// swapped for the element's URI.
bool IsEmptyText(const char* text) { return text != nullptr && text[0] == '\0'; }

// True only for the exact one-character text "*"; "**" or "*x" are ordinary URIs.
bool IsAny(const char* text) { return text != nullptr && text[0] == '*' && text[1] == '\0'; }

// The namespace a child lookup of the tree asks for when the caller gave the
// empty text: the element's own, or none (null) when it has none.
const char* OwnNamespace(const TMV_XmlElementNode& element) {
  const TMV_String* uri = element.GetNamespace();
  return uri != nullptr ? uri->GetChars() : nullptr;
}

// Copies at most maxLength bytes, e.g. a 1500-byte value with maxLength 1024 gives its first 1024
// bytes; a shorter value is copied whole.
TMV_Result AssignCut(TMV_String& text, const TMV_String& value, uint32_t maxLength) {
  const uint32_t length = value.GetLength() < maxLength ? value.GetLength() : maxLength;
  return text.Assign(value.GetChars(), length);
}

}  // namespace

TMV_Result FRW_XmlUtil::AppendElement(TMV_XmlElementNode* parent, const char* tag,
                                      TMV_XmlElementNode*& element, const char* prefix) {
  // Cleared first so that every failure path hands out null.
  element = nullptr;
  if (parent == nullptr) return TMV_FAILURE;
  std::unique_ptr<TMV_XmlElementNode> child(new TMV_XmlElementNode(prefix, tag));
  const TMV_Result result = parent->AddChild(child.get());
  // Released only on success; on failure the unique_ptr deletes the child the parent did not take.
  if (TMV_Succeeded(result)) element = child.release();
  return result;
}

TMV_Result FRW_XmlUtil::AppendTextChild(TMV_XmlElementNode* parent, const char* tag,
                                        const char* text, const char* prefix) {
  if (parent == nullptr) return TMV_FAILURE;
  std::unique_ptr<TMV_XmlElementNode> child(new TMV_XmlElementNode(prefix, tag));
  // The text is set before the append, so a failure here leaves the parent untouched.
  const TMV_Result result = child->AddText(text);
  if (TMV_Failed(result)) return result;
  // The parent owns the child once the append succeeds.
  const TMV_Result added = parent->AddChild(child.get());
  if (TMV_Succeeded(added)) (void)child.release();
  return added;
}

TMV_XmlElementNode* FRW_XmlUtil::GetChild(const TMV_XmlElementNode* element, const char* tag,
                                          const char* namespaceUri) {
  if (element == nullptr) return nullptr;
  // The element's own namespace may itself be null, which then asks the tree for children without
  // one, as a null argument would.
  if (IsEmptyText(namespaceUri)) namespaceUri = OwnNamespace(*element);
  return element->GetChild(tag, namespaceUri);
}

TMV_Result FRW_XmlUtil::ChildText(const TMV_XmlElementNode* element, const char* tag,
                                  TMV_String& text, const char* namespaceUri, uint32_t maxLength) {
  text.Clear();
  const TMV_XmlElementNode* child = GetChild(element, tag, namespaceUri);
  if (child == nullptr) return TMV_FAILURE;
  const TMV_String* value = child->GetText();
  // A child with no text node still counts as found: success with the emptied text.
  if (value == nullptr) return TMV_SUCCESS;
  return AssignCut(text, *value, maxLength);
}

TMV_Result FRW_XmlUtil::AttributeValue(const TMV_XmlElementNode* element, const char* name,
                                       TMV_String& text, const char* namespaceUri,
                                       uint32_t maxLength) {
  text.Clear();
  if (element == nullptr || name == nullptr) return TMV_FAILURE;
  for (const TMV_XmlAttribute* attribute : element->GetAttributes()) {
    if (attribute->GetName() != name) continue;
    bool matches;
    // Null matches on the name alone, whatever the attribute's prefix.
    if (namespaceUri == nullptr) {
      matches = true;
    } else if (namespaceUri[0] == '\0') {
      matches = attribute->GetPrefix().IsEmpty();
    } else if (attribute->GetPrefix().IsEmpty()) {
      // An attribute without a prefix is in no namespace, whatever its
      // element's default namespace.
      matches = false;
    } else {
      // "*" is a URI here like any other, not a wildcard.
      const TMV_String* uri = element->GetNamespaceUri(attribute->GetPrefix().GetChars());
      // The prefix is resolved from this element, so a prefix it cannot resolve (null URI) never
      // matches.
      matches = uri != nullptr && *uri == namespaceUri;
    }
    if (matches) return AssignCut(text, attribute->GetValue(), maxLength);
  }
  return TMV_FAILURE;
}

TMV_Result FRW_XmlUtil::ChildElements(const TMV_XmlElementNode* element,
                                      TMV_Array<TMV_XmlElementNode*>& children, const char* tag,
                                      const char* namespaceUri) {
  if (element == nullptr) return TMV_FAILURE;
  // Both null and an element without a namespace end as "", so the loop's test for children
  // without a namespace sees one value.
  if (IsEmptyText(namespaceUri)) {
    namespaceUri = OwnNamespace(*element);
    if (namespaceUri == nullptr) namespaceUri = "";
  } else if (namespaceUri == nullptr) {
    namespaceUri = "";
  }
  // Checked after the substitution, so an element whose own URI is "*" with "" asked makes every
  // namespace match.
  const bool any = IsAny(namespaceUri);
  for (TMV_XmlNode* node : element->GetChildren()) {
    TMV_XmlElementNode* child = node->AsElementNode();
    // A null tag matches no child, so the call succeeds with nothing appended.
    if (child == nullptr || tag == nullptr || child->GetTag() != tag) continue;
    const TMV_String* uri = child->GetNamespace();
    const bool matches = any || (uri == nullptr && namespaceUri[0] == '\0') ||
                         (uri != nullptr && *uri == namespaceUri);
    if (!matches) continue;
    const TMV_Result result = children.Add(child);
    // Children appended before a failed Add stay in the array.
    if (TMV_Failed(result)) return result;
  }
  return TMV_SUCCESS;
}

TMV_Result FRW_XmlUtil::WriteToText(const TMV_XmlElementNode* element, TMV_String& text,
                                    bool addDeclaration, uint32_t indentation) {
  // A writer is built for each call with the given indentation, so no state is shared between
  // calls.
  return TMV_XmlTreeWriter(indentation).Serialize(element, &text, addDeclaration);
}
