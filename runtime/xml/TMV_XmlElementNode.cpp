#include "runtime/xml/TMV_XmlElementNode.h"

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace {

bool IsEmptyText(const char* text) { return text == nullptr || *text == '\0'; }

bool IsAnyNamespace(const char* namespaceUri) {
  return namespaceUri[0] == '*' && namespaceUri[1] == '\0';
}

}  // namespace

TMV_XmlElementNode::TMV_XmlElementNode(const char* qualifiedTag)
    : TMV_XmlElementNode(qualifiedTag, qualifiedTag != nullptr ? strlen(qualifiedTag) : 0) {}

TMV_XmlElementNode::TMV_XmlElementNode(const char* qualifiedTag, size_t length)
    : TMV_XmlNode(ELEMENT) {
  TMV_XmlSplitQualifiedName(qualifiedTag, length, m_prefix, m_tag);
}

TMV_XmlElementNode::TMV_XmlElementNode(const char* prefix, const char* tag)
    : TMV_XmlNode(ELEMENT), m_prefix(prefix), m_tag(tag) {}

TMV_XmlElementNode::~TMV_XmlElementNode() {
  // Frees the subtree leaf first without recursion: descend to an element
  // whose first child is a leaf, delete that child, and climb back up once an
  // element is empty. Each element deleted here has no children left, so its
  // own destructor does not walk again. The path down is remembered in the
  // parent pointers, which are set on the way so the walk never depends on
  // what a caller did with them.
  TMV_XmlElementNode* current = this;
  for (;;) {
    TMV_List<TMV_XmlNode*>::Node* first = current->m_children.GetFirstNode();
    if (first != nullptr) {
      TMV_XmlNode* child = first->GetItem();
      TMV_XmlElementNode* element = child->AsElementNode();
      if (element != nullptr && element->m_children.GetItemCount() != 0) {
        element->m_parent = current;
        current = element;
        continue;
      }
      (void)current->m_children.Erase(first);  // a node of the list: cannot fail
      delete child;
      continue;
    }
    if (current == this) break;
    TMV_XmlElementNode* parent = current->m_parent;
    (void)parent->m_children.Erase(parent->m_children.GetFirstNode());  // never null here
    delete current;
    current = parent;
  }
  for (TMV_XmlAttribute* attribute : m_attributes) delete attribute;
  delete m_namespaceMap;
}

void TMV_XmlElementNode::SetParent(TMV_XmlElementNode* parent) {
  m_parent = parent;
  TMV_XmlElementNode* namespaceParent = parent != nullptr ? parent->GetScopeForChildren() : nullptr;
  if (namespaceParent != m_namespaceParent) {
    m_namespaceParent = namespaceParent;
    RepairNamespaceParents();
  }
}

void TMV_XmlElementNode::RepairNamespaceParents() {
  // Most calls come from the parser adding a fresh element: nothing below.
  if (m_children.GetItemCount() == 0) return;
  std::vector<TMV_XmlElementNode*> pending;
  pending.push_back(this);
  while (!pending.empty()) {
    TMV_XmlElementNode* element = pending.back();
    pending.pop_back();
    TMV_XmlElementNode* scope = element->GetScopeForChildren();
    for (TMV_XmlNode* node : element->m_children) {
      TMV_XmlElementNode* child = node->AsElementNode();
      if (child == nullptr) continue;
      child->m_namespaceParent = scope;
      if (child->m_children.GetItemCount() != 0) pending.push_back(child);
    }
  }
}

TMV_Result TMV_XmlElementNode::AddChild(TMV_XmlNode* node) {
  if (node == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  node->SetParent(this);
  return m_children.Add(node);
}

TMV_Result TMV_XmlElementNode::AddText(const char* text) {
  std::unique_ptr<TMV_XmlTextNode> node(new TMV_XmlTextNode(TMV_XmlTextNode::CHARACTER_DATA, text));
  TMV_Result result = AddChild(node.get());
  node.release();
  return result;
}

TMV_Result TMV_XmlElementNode::SetAttribute(const char* prefix, const char* name,
                                            const char* value) {
  if (name == nullptr || value == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  if (prefix == nullptr) prefix = "";
  for (TMV_XmlAttribute* attribute : m_attributes) {
    if (attribute->GetPrefix() == prefix && attribute->GetName() == name) {
      attribute->SetValue(value);
      return TMV_SUCCESS;
    }
  }
  return AddAttribute(new TMV_XmlAttribute(prefix, name, value));
}

TMV_Result TMV_XmlElementNode::AddAttribute(const char* qualifiedName, const char* value) {
  if (qualifiedName == nullptr || value == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  return AddAttribute(new TMV_XmlAttribute(qualifiedName, value));
}

TMV_Result TMV_XmlElementNode::AddAttribute(TMV_XmlAttribute* attribute) {
  if (attribute == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  std::unique_ptr<TMV_XmlAttribute> owned(attribute);
  (void)m_attributes.Add(owned.get());  // a list add cannot fail
  owned.release();
  return TMV_SUCCESS;
}

TMV_Result TMV_XmlElementNode::SetNamespaceUri(const char* prefix, const char* uri) {
  if (m_namespaceMap == nullptr) {
    m_namespaceMap = new TMV_XmlNamespaceMap();
    RepairNamespaceParents();
  }
  return m_namespaceMap->SetNamespaceUri(prefix, uri);
}

void TMV_XmlElementNode::SetNamespaceParent(TMV_XmlElementNode* namespaceParent) {
  m_namespaceParent = namespaceParent;
  RepairNamespaceParents();
}

TMV_Result TMV_XmlElementNode::MakeSelfContained() {
  // A prefix used below is bound inside this subtree when a declaring
  // element on its scope chain comes before the first element outside. That
  // first element is this one when it declares anything, else its namespace
  // parent; this element's own declarations need nothing added anyway.
  const TMV_XmlElementNode* outside = GetScopeForChildren();
  std::vector<std::pair<TMV_String, TMV_String>> needed;

  auto consider = [&](const TMV_XmlElementNode& user, const TMV_String& prefix) {
    if (m_namespaceMap != nullptr && m_namespaceMap->GetEntry(prefix.GetChars()) != nullptr) return;
    for (const auto& declaration : needed) {
      if (declaration.first == prefix) return;
    }
    for (const TMV_XmlElementNode* scope = &user; scope != nullptr && scope != outside;
         scope = scope->m_namespaceParent) {
      if (scope->m_namespaceMap != nullptr &&
          scope->m_namespaceMap->GetEntry(prefix.GetChars()) != nullptr) {
        return;
      }
    }
    const TMV_String* uri = GetNamespaceUri(prefix.GetChars());
    if (uri != nullptr) needed.emplace_back(prefix, *uri);
  };

  std::vector<const TMV_XmlElementNode*> pending;
  pending.push_back(this);
  while (!pending.empty()) {
    const TMV_XmlElementNode* element = pending.back();
    pending.pop_back();
    consider(*element, element->m_prefix);
    for (const TMV_XmlAttribute* attribute : element->m_attributes) {
      if (!attribute->GetPrefix().IsEmpty()) consider(*element, attribute->GetPrefix());
    }
    // Children go on the stack last first, so they are visited in document
    // order and the declarations come out in the order of first use.
    for (auto* node = element->m_children.GetLastNode(); node != nullptr;
         node = node->GetPrevious()) {
      const TMV_XmlElementNode* child = node->GetItem()->AsElementNode();
      if (child != nullptr) pending.push_back(child);
    }
  }
  for (const auto& declaration : needed) {
    TMV_Result result =
        SetNamespaceUri(declaration.first.GetChars(), declaration.second.GetChars());
    if (result != TMV_SUCCESS) return result;
  }
  return TMV_SUCCESS;
}

TMV_XmlElementNode* TMV_XmlElementNode::GetChild(const char* tag, const char* namespaceUri,
                                                 uint32_t n) const {
  if (tag == nullptr) return nullptr;
  for (TMV_XmlNode* node : m_children) {
    TMV_XmlElementNode* child = node->AsElementNode();
    if (child == nullptr || child->m_tag != tag || !ChildMatches(*child, namespaceUri)) continue;
    if (n == 0) return child;
    --n;
  }
  return nullptr;
}

bool TMV_XmlElementNode::ChildMatches(const TMV_XmlElementNode& child, const char* namespaceUri) {
  if (IsEmptyText(namespaceUri)) {
    // "xml" is bound without any declaration, so it is never "no namespace".
    return child.m_prefix != "xml" && child.GetNamespace() == nullptr;
  }
  if (IsAnyNamespace(namespaceUri)) return true;
  const TMV_String* uri = child.GetNamespace();
  return uri != nullptr && *uri == namespaceUri;
}

const TMV_String* TMV_XmlElementNode::GetAttribute(const char* name,
                                                   const char* namespaceUri) const {
  if (name == nullptr) return nullptr;
  for (const TMV_XmlAttribute* attribute : m_attributes) {
    if (attribute->GetName() == name && AttributeMatches(*attribute, namespaceUri)) {
      return &attribute->GetValue();
    }
  }
  return nullptr;
}

bool TMV_XmlElementNode::AttributeMatches(const TMV_XmlAttribute& attribute,
                                          const char* namespaceUri) const {
  if (IsEmptyText(namespaceUri)) return attribute.GetPrefix().IsEmpty();
  if (IsAnyNamespace(namespaceUri)) return true;
  if (attribute.GetPrefix().IsEmpty()) return false;
  const TMV_String* uri = GetNamespaceUri(attribute.GetPrefix().GetChars());
  return uri != nullptr && *uri == namespaceUri;
}

const TMV_String* TMV_XmlElementNode::GetText(uint32_t n) const {
  for (const TMV_XmlNode* node : m_children) {
    const TMV_XmlTextNode* text = node->AsTextNode();
    if (text == nullptr) continue;
    if (n == 0) return &text->GetText();
    --n;
  }
  return nullptr;
}

const TMV_String* TMV_XmlElementNode::GetNamespace() const {
  return GetNamespaceUri(m_prefix.GetChars());
}

const TMV_String* TMV_XmlElementNode::GetNamespaceUri(const char* prefix) const {
  if (prefix == nullptr) prefix = "";
  for (const TMV_XmlElementNode* scope = this; scope != nullptr; scope = scope->m_namespaceParent) {
    if (scope->m_namespaceMap == nullptr) continue;
    const TMV_String* uri = scope->m_namespaceMap->GetNamespaceUri(prefix);
    if (uri != nullptr) return uri->IsEmpty() ? nullptr : uri;
  }
  if (strcmp(prefix, "xml") == 0) return &TMV_XmlNamespaceMap::GetXmlNamespaceUri();
  return nullptr;
}

const TMV_XmlNamespaceMap::Entry* TMV_XmlElementNode::GetNamespacePrefix(const char* uri) const {
  const TMV_XmlNamespaceMap* map =
      m_namespaceMap != nullptr
          ? m_namespaceMap
          : (m_namespaceParent != nullptr ? m_namespaceParent->m_namespaceMap : nullptr);
  return map != nullptr ? map->GetNamespacePrefix(uri) : nullptr;
}
