/*
 * Writes an element tree through a TMV_XmlSerializer by walking it with WalkTree, a loop over an
 * explicit stack that calls a visitor's Enter, Text and Leave in document order. PlainVisitor
 * writes each element's attributes in list order and then every declaration in its namespace map.
 * CanonicalVisitor writes only the declarations that the element's own prefix and its attributes'
 * prefixes need, and sorts the attributes. It keeps the declarations it wrote in m_written, and
 * m_marks holds that vector's size at each Enter so that Leave can drop them again. Each Serialize
 * overload rejects null pointers, builds a serializer for the stream or text, and calls
 * WriteDocument, which starts the document before the walk.
 */
#include "runtime/xml/TMV_XmlTreeWriter.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "runtime/xml/TMV_XmlSerializer.h"

namespace {

// Walks the tree in document order with an explicit stack, calling the
// visitor's Enter and Leave for elements and Text for text nodes. Stops at
// the first failure and returns it.
template <typename Visitor>
TMV_Result WalkTree(const TMV_XmlElementNode& root, Visitor& visitor) {
  // One open element; next is null once all its children are visited, and then its Leave is due.
  struct Frame {
    const TMV_XmlElementNode* element;
    const TMV_List<TMV_XmlNode*>::Node* next;  // next child to visit
  };
  std::vector<Frame> stack;
  // If the root's Enter fails, the loop never runs and Leave is not called for it.
  TMV_Result result = visitor.Enter(root);
  stack.push_back({&root, root.GetChildren().GetFirstNode()});
  while (result == TMV_SUCCESS && !stack.empty()) {
    // A reference into the vector: it is not used after the push_back below, which may move the
    // vector's storage.
    Frame& top = stack.back();
    if (top.next == nullptr) {
      result = visitor.Leave(*top.element);
      stack.pop_back();
      continue;
    }
    const TMV_XmlNode* node = top.next->GetItem();
    // Advanced before a child is entered, so the parent resumes at the following sibling once the
    // child's frame is popped. Example: root with children a, "t", b gives Enter root, Enter a,
    // Leave a, Text t, Enter b, Leave b, Leave root.
    top.next = top.next->GetNext();
    const TMV_XmlElementNode* element = node->AsElementNode();
    if (element != nullptr) {
      result = visitor.Enter(*element);
      // Pushed even when Enter failed; the loop's check then stops before this element's Leave.
      stack.push_back({element, element->GetChildren().GetFirstNode()});
    } else if (node->AsTextNode() != nullptr) {
      result = visitor.Text(node->AsTextNode()->GetText().GetChars());
    }
  }
  return result;
}

class PlainVisitor {
 public:
  explicit PlainVisitor(TMV_XmlSerializer& serializer) : m_serializer(serializer) {}

  TMV_Result Enter(const TMV_XmlElementNode& element) {
    TMV_Result result =
        m_serializer.StartElement(element.GetPrefix().GetChars(), element.GetTag().GetChars());
    for (const TMV_XmlAttribute* attribute : element.GetAttributes()) {
      // Checked before each write, so a failed start tag or attribute stops the rest and that
      // failure is returned.
      if (result != TMV_SUCCESS) return result;
      result =
          m_serializer.Attribute(attribute->GetPrefix().GetChars(), attribute->GetName().GetChars(),
                                 attribute->GetValue().GetChars());
    }
    // An element without a namespace map writes no declarations.
    if (element.GetNamespaceMap() == nullptr) return result;
    for (const TMV_XmlNamespaceMap::Entry* entry : element.GetNamespaceMap()->GetEntries()) {
      if (result != TMV_SUCCESS) return result;
      result = WriteDeclaration(m_serializer, entry->GetPrefix(), entry->GetUri());
    }
    return result;
  }
  TMV_Result Leave(const TMV_XmlElementNode& element) {
    return m_serializer.EndElement(element.GetPrefix().GetChars(), element.GetTag().GetChars());
  }
  TMV_Result Text(const char* text) { return m_serializer.Text(text); }

  // The empty prefix is written as the namespace attribute itself, any other prefix as that
  // attribute's prefix with the prefix as its name.
  static TMV_Result WriteDeclaration(TMV_XmlSerializer& serializer, const TMV_String& prefix,
                                     const TMV_String& uri) {
    if (prefix.IsEmpty()) {
      return serializer.Attribute(nullptr, TMV_XML_NAMESPACE_ATTRIBUTE, uri.GetChars());
    }
    return serializer.Attribute(TMV_XML_NAMESPACE_ATTRIBUTE, prefix.GetChars(), uri.GetChars());
  }

 private:
  TMV_XmlSerializer& m_serializer;
};

// Orders texts by their bytes taken as unsigned, which is the order of code
// points for UTF-8.
bool TextBefore(const TMV_String& a, const TMV_String& b) {
  return strcmp(a.GetChars(), b.GetChars()) < 0;
}

class CanonicalVisitor {
 public:
  explicit CanonicalVisitor(TMV_XmlSerializer& serializer) : m_serializer(serializer) {}

  TMV_Result Enter(const TMV_XmlElementNode& element) {
    // The scope at entry: Leave truncates m_written back to it, so an element's declarations never
    // reach its siblings.
    m_marks.push_back(m_written.size());
    TMV_Result result =
        m_serializer.StartElement(element.GetPrefix().GetChars(), element.GetTag().GetChars());
    if (result == TMV_SUCCESS) result = WriteDeclarations(element);
    if (result == TMV_SUCCESS) result = WriteAttributes(element);
    return result;
  }
  TMV_Result Leave(const TMV_XmlElementNode& element) {
    m_written.resize(m_marks.back());
    m_marks.pop_back();
    return m_serializer.EndElement(element.GetPrefix().GetChars(), element.GetTag().GetChars());
  }
  TMV_Result Text(const char* text) { return m_serializer.Text(text); }

 private:
  // The URI last declared for the prefix on the written ancestors; the
  // default namespace starts out empty, other prefixes undeclared (null).
  const TMV_String* WrittenUri(const TMV_String& prefix) const {
    // Searched from the end, so the declaration of the nearest ancestor wins.
    for (auto it = m_written.rbegin(); it != m_written.rend(); ++it) {
      if (it->first == prefix) return &it->second;
    }
    static const TMV_String kEmpty;
    return prefix.IsEmpty() ? &kEmpty : nullptr;
  }

  TMV_Result WriteDeclarations(const TMV_XmlElementNode& element) {
    // The element's prefix, empty for the default namespace, and each non-empty attribute prefix;
    // sort and unique leave each once in byte order. Example: p:x with attributes q:a and p:b
    // gives p, q, p, then p, q.
    std::vector<TMV_String> used;
    used.push_back(element.GetPrefix());
    for (const TMV_XmlAttribute* attribute : element.GetAttributes()) {
      if (!attribute->GetPrefix().IsEmpty()) used.push_back(attribute->GetPrefix());
    }
    std::sort(used.begin(), used.end(), TextBefore);
    used.erase(std::unique(used.begin(), used.end()), used.end());

    for (const TMV_String& prefix : used) {
      const TMV_String* found = element.GetNamespaceUri(prefix.GetChars());
      // A prefix that does not resolve is taken as bound to the empty URI.
      TMV_String uri = found != nullptr ? *found : TMV_String();
      if (prefix == "xml" && uri == TMV_XML_NAMESPACE_URI) continue;
      // A prefix cannot be declared empty; an unbound one is left as it is.
      if (!prefix.IsEmpty() && uri.IsEmpty()) continue;
      const TMV_String* written = WrittenUri(prefix);
      // With no default namespace anywhere, the empty URI equals kEmpty and no xmlns="" is
      // written; below an ancestor that declared one, an empty URI differs and is written,
      // undeclaring it.
      if (written != nullptr && *written == uri) continue;
      TMV_Result result = PlainVisitor::WriteDeclaration(m_serializer, prefix, uri);
      if (result != TMV_SUCCESS) return result;
      // Recorded only once written, so Leave removes exactly what this element added.
      m_written.emplace_back(prefix, uri);
    }
    return TMV_SUCCESS;
  }

  TMV_Result WriteAttributes(const TMV_XmlElementNode& element) {
    struct Item {
      const TMV_XmlAttribute* attribute;
      TMV_String uri;  // empty for an attribute without prefix
    };
    std::vector<Item> items;
    for (const TMV_XmlAttribute* attribute : element.GetAttributes()) {
      // Attributes without prefix are given no namespace URI and need no lookup.
      const TMV_String* uri = attribute->GetPrefix().IsEmpty()
                                  ? nullptr
                                  : element.GetNamespaceUri(attribute->GetPrefix().GetChars());
      items.push_back({attribute, uri != nullptr ? *uri : TMV_String()});
    }
    // Stable: unprefixed attributes first, then by URI, then by name, and equal keys keep list
    // order. Example: b, a, p:z with p bound to urn:b, q:y with q bound to urn:a gives a, b, q:y,
    // p:z.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
      bool aPlain = a.attribute->GetPrefix().IsEmpty();
      bool bPlain = b.attribute->GetPrefix().IsEmpty();
      if (aPlain != bPlain) return aPlain;
      if (a.uri != b.uri) return TextBefore(a.uri, b.uri);
      return TextBefore(a.attribute->GetName(), b.attribute->GetName());
    });
    for (const Item& item : items) {
      TMV_Result result = m_serializer.Attribute(item.attribute->GetPrefix().GetChars(),
                                                 item.attribute->GetName().GetChars(),
                                                 item.attribute->GetValue().GetChars());
      if (result != TMV_SUCCESS) return result;
    }
    return TMV_SUCCESS;
  }

  TMV_XmlSerializer& m_serializer;
  std::vector<std::pair<TMV_String, TMV_String>> m_written;  // declarations in scope
  std::vector<size_t> m_marks;  // size of m_written when each open element began
};

// Writes one document through the serializer with the visitor's walk.
template <typename Visitor>
TMV_Result WriteDocument(const TMV_XmlElementNode& element, TMV_XmlSerializer& serializer) {
  // A failure to start the document returns before any element is written.
  TMV_Result result = serializer.StartDocument();
  if (result != TMV_SUCCESS) return result;
  // A fresh visitor per document, so the canonical scope starts empty.
  Visitor visitor(serializer);
  return WalkTree(element, visitor);
}

}  // namespace

TMV_Result TMV_XmlTreeWriter::Serialize(const TMV_XmlElementNode* element, TMV_OutputStream& stream,
                                        bool addDeclaration) const {
  if (element == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  // The tree writer passes its indentation and true; the canonical writer passes 0 and false.
  TMV_XmlSerializer serializer(&stream, m_indentation, true, addDeclaration);
  return WriteDocument<PlainVisitor>(*element, serializer);
}

TMV_Result TMV_XmlTreeWriter::Serialize(const TMV_XmlElementNode* element, TMV_String* text,
                                        bool addDeclaration) const {
  if (element == nullptr || text == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  TMV_XmlSerializer serializer(text, m_indentation, true, addDeclaration);
  return WriteDocument<PlainVisitor>(*element, serializer);
}

TMV_Result TMV_XmlCanonicalWriter::Serialize(const TMV_XmlElementNode* element,
                                             TMV_OutputStream& stream, bool addDeclaration) const {
  if (element == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  TMV_XmlSerializer serializer(&stream, 0, false, addDeclaration);
  return WriteDocument<CanonicalVisitor>(*element, serializer);
}

TMV_Result TMV_XmlCanonicalWriter::Serialize(const TMV_XmlElementNode* element, TMV_String* text,
                                             bool addDeclaration) const {
  if (element == nullptr || text == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  TMV_XmlSerializer serializer(text, 0, false, addDeclaration);
  return WriteDocument<CanonicalVisitor>(*element, serializer);
}
