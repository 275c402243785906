#include "runtime/xml/TMV_XmlParser.h"

#include <cstring>
#include <memory>

#include "runtime/streams/TMV_InputStream.h"
#include "runtime/xml/TMV_XmlCharacters.h"

namespace {

bool IsBlank(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if ((TMV_XML_BYTE_CLASSES[static_cast<uint8_t>(text[i])] & TMV_XML_BYTE_BLANK) == 0) {
      return false;
    }
  }
  return true;
}

// Namespaces in XML gives a name no empty prefix. Such a name would split
// into an empty prefix and a local part that may hold a ":" or be "xmlns",
// and once written it would read back as a different name or as a
// namespace declaration.
bool StartsWithColon(const char* name, size_t length) { return length != 0 && name[0] == ':'; }

// "xmlns" is 5 bytes, "xmlns:" 6.
constexpr size_t kNamespaceAttributeLength = 5;

// Every block of the tree as the allowance counts a heap block.
constexpr uint64_t HeapBlock(uint64_t size) { return TMV_XmlByteAllowance::HeapBlock(size); }

// A TMV_String holds its characters after an 8-byte header, with a NUL;
// the empty one holds no block.
constexpr uint64_t StringBytes(size_t length) {
  return length == 0 ? 0 : HeapBlock(8 + uint64_t{length} + 1);
}

// The node of the list that holds a child, an attribute or a declaration.
constexpr uint64_t kListNodeBytes = HeapBlock(3 * sizeof(void*));

// The two strings a qualified name splits into at its first ":".
uint64_t QualifiedNameBytes(const char* name, size_t length) {
  const void* colon = length != 0 ? memchr(name, ':', length) : nullptr;
  if (colon == nullptr) return StringBytes(length);
  const size_t prefix = static_cast<size_t>(static_cast<const char*>(colon) - name);
  return StringBytes(prefix) + StringBytes(length - prefix - 1);
}

}  // namespace

TMV_XmlParser::TMV_XmlParser(bool keepWhitespace)
    : m_tokenizer(this), m_keepWhitespace(keepWhitespace) {
  m_tokenizer.SetAllowance(&m_allowance);
}

TMV_XmlParser::~TMV_XmlParser() { DeletePartialTree(); }

void TMV_XmlParser::DeletePartialTree() {
  if (m_current == nullptr) return;
  TMV_XmlElementNode* top = m_current;
  while (top->GetParent() != nullptr) top = top->GetParent();
  m_current = nullptr;
  delete top;
}

void TMV_XmlParser::Reset() {
  DeletePartialTree();
  m_tokenizer.Reset();
  // The collectors' storage stays, and counts for the next document too.
  m_allowance.Restart(m_tokenizer.GetCollectorBytes());
  m_rootFinished = false;
  m_depth = 0;
  m_elementCount = 0;
  m_attributeCount = 0;
  m_nodeCount = 0;
}

TMV_Result TMV_XmlParser::Parse(const char* text, TMV_XmlElementNode*& tree, bool incremental) {
  return Parse(text, text != nullptr ? strlen(text) : 0, tree, incremental);
}

TMV_Result TMV_XmlParser::Parse(const char* bytes, size_t size, TMV_XmlElementNode*& tree,
                                bool incremental) {
  tree = nullptr;
  m_finishedRoot = nullptr;
  if (!incremental) Reset();
  return Finish(m_tokenizer.Feed(bytes, size), tree, incremental);
}

TMV_Result TMV_XmlParser::Parse(TMV_InputStream& stream, TMV_XmlElementNode*& tree,
                                bool incremental) {
  uint64_t size = 0;
  return Parse(stream, size, tree, incremental);
}

TMV_Result TMV_XmlParser::Parse(TMV_InputStream& stream, uint64_t& size, TMV_XmlElementNode*& tree,
                                bool incremental) {
  tree = nullptr;
  m_finishedRoot = nullptr;
  if (!incremental) Reset();
  const uint64_t limit = size;
  size = 0;
  char piece[READ_SIZE];
  TMV_Result result = TMV_SUCCESS;
  while (result == TMV_SUCCESS && (limit == 0 || size < limit)) {
    uint32_t wanted = READ_SIZE;
    if (limit != 0 && limit - size < wanted) wanted = static_cast<uint32_t>(limit - size);
    uint32_t got = 0;
    result = stream.Read(piece, wanted, &got);
    if (result == TMV_ERROR_END_OF_STREAM) {
      result = TMV_SUCCESS;
      break;
    }
    if (result != TMV_SUCCESS) break;
    // A stream that reports success without bytes would keep this loop
    // going for ever.
    if (got == 0) {
      result = TMV_ERROR_INTERNAL;
      break;
    }
    size += got;
    result = m_tokenizer.Feed(piece, got);
  }
  return Finish(result, tree, incremental);
}

TMV_Result TMV_XmlParser::Finish(TMV_Result result, TMV_XmlElementNode*& tree, bool incremental) {
  // A document that ends inside a UTF-8 sequence is cut.
  if (!incremental && result == TMV_SUCCESS && m_tokenizer.InCharacter()) {
    result = TMV_ERROR_INVALID_SYNTAX;
  }
  tree = m_finishedRoot;
  if (incremental) return result;
  if (result == TMV_SUCCESS) return m_finishedRoot != nullptr ? TMV_SUCCESS : TMV_ERROR_XML_NO_ROOT;
  delete m_finishedRoot;
  m_finishedRoot = nullptr;
  tree = nullptr;
  return result;
}

TMV_Result TMV_XmlParser::OnStartElement(const char* name, size_t length) {
  if (++m_depth > MAX_DEPTH) return TMV_ERROR_INVALID_SYNTAX;
  if (StartsWithColon(name, length)) return TMV_ERROR_INVALID_SYNTAX;
  if (m_rootFinished) return TMV_ERROR_XML_MULTIPLE_ROOTS;
  if (++m_elementCount > MAX_ELEMENTS || !CountNode()) return TMV_ERROR_INVALID_SYNTAX;
  if (!m_allowance.Take(HeapBlock(sizeof(TMV_XmlElementNode)) + kListNodeBytes +
                        QualifiedNameBytes(name, length))) {
    return TMV_ERROR_INVALID_SYNTAX;
  }
  std::unique_ptr<TMV_XmlElementNode> element(new TMV_XmlElementNode(name, length));
  if (m_current != nullptr) {
    TMV_Result result = m_current->AddChild(element.get());
    if (result != TMV_SUCCESS) return result;
  }
  m_current = element.release();
  m_attributeCount = 0;
  return TMV_SUCCESS;
}

TMV_Result TMV_XmlParser::OnElementAttribute(const char* name, size_t nameLength, const char* value,
                                             size_t valueLength) {
  if (m_current == nullptr) return TMV_ERROR_INVALID_SYNTAX;
  if (++m_attributeCount > MAX_ATTRIBUTES || !CountNode()) return TMV_ERROR_INVALID_SYNTAX;
  if (StartsWithColon(name, nameLength)) return TMV_ERROR_INVALID_SYNTAX;
  if (nameLength >= kNamespaceAttributeLength &&
      memcmp(name, TMV_XML_NAMESPACE_ATTRIBUTE, kNamespaceAttributeLength) == 0 &&
      (nameLength == kNamespaceAttributeLength || name[kNamespaceAttributeLength] == ':')) {
    const bool prefixed = nameLength != kNamespaceAttributeLength;
    const size_t prefixLength = prefixed ? nameLength - kNamespaceAttributeLength - 1 : 0;
    // A redeclared prefix replaces its entry's URI, but is counted as a new
    // entry: the new URI is copied while the old is held, and the old stays
    // counted once freed.
    uint64_t bytes = HeapBlock(sizeof(TMV_XmlNamespaceMap::Entry)) + kListNodeBytes +
                     StringBytes(prefixLength) + StringBytes(valueLength);
    if (m_current->GetNamespaceMap() == nullptr) bytes += HeapBlock(sizeof(TMV_XmlNamespaceMap));
    if (!m_allowance.Take(bytes)) return TMV_ERROR_INVALID_SYNTAX;
    return m_current->SetNamespaceUri(prefixed ? name + kNamespaceAttributeLength + 1 : "", value);
  }
  if (!m_allowance.Take(HeapBlock(sizeof(TMV_XmlAttribute)) + kListNodeBytes +
                        QualifiedNameBytes(name, nameLength) + StringBytes(valueLength))) {
    return TMV_ERROR_INVALID_SYNTAX;
  }
  return m_current->AddAttribute(new TMV_XmlAttribute(name, nameLength, value, valueLength));
}

TMV_Result TMV_XmlParser::OnEndElement(const char* name, size_t length) {
  if (m_depth != 0) --m_depth;
  if (m_current == nullptr) return TMV_ERROR_XML_TAG_MISMATCH;
  // The end tag's name is split at its first ":" like the start tag's, so
  // that both name the element the same way.
  const TMV_String& prefix = m_current->GetPrefix();
  const TMV_String& tag = m_current->GetTag();
  const void* colon = length != 0 ? memchr(name, ':', length) : nullptr;
  size_t prefixLength =
      colon != nullptr ? static_cast<size_t>(static_cast<const char*>(colon) - name) : 0;
  const char* localName = colon != nullptr ? name + prefixLength + 1 : name;
  size_t localLength = colon != nullptr ? length - prefixLength - 1 : length;
  if (prefix.GetLength() != prefixLength || memcmp(prefix.GetChars(), name, prefixLength) != 0 ||
      tag.GetLength() != localLength || memcmp(tag.GetChars(), localName, localLength) != 0) {
    return TMV_ERROR_XML_TAG_MISMATCH;
  }
  return CloseCurrentElement();
}

TMV_Result TMV_XmlParser::OnEmptyElementEnd() {
  if (m_depth != 0) --m_depth;
  if (m_current == nullptr) return TMV_ERROR_XML_TAG_MISMATCH;
  return CloseCurrentElement();
}

TMV_Result TMV_XmlParser::CloseCurrentElement() {
  TMV_XmlElementNode* parent = m_current->GetParent();
  if (parent != nullptr) {
    m_current = parent;
    return TMV_SUCCESS;
  }
  if (m_rootFinished) {
    delete m_current;
    m_current = nullptr;
    return TMV_ERROR_XML_MULTIPLE_ROOTS;
  }
  m_rootFinished = true;
  m_finishedRoot = m_current;
  m_current = nullptr;
  return TMV_SUCCESS;
}

TMV_Result TMV_XmlParser::OnCharacterData(const char* text, size_t length) {
  if (m_current == nullptr) {
    return IsBlank(text, length) ? TMV_SUCCESS : TMV_ERROR_XML_TEXT_OUTSIDE_ROOT;
  }
  if (!m_keepWhitespace && IsBlank(text, length)) return TMV_SUCCESS;
  if (!CountNode()) return TMV_ERROR_INVALID_SYNTAX;
  if (!m_allowance.Take(HeapBlock(sizeof(TMV_XmlTextNode)) + kListNodeBytes +
                        StringBytes(length))) {
    return TMV_ERROR_INVALID_SYNTAX;
  }
  std::unique_ptr<TMV_XmlTextNode> node(
      new TMV_XmlTextNode(TMV_XmlTextNode::CHARACTER_DATA, text, length));
  TMV_Result result = m_current->AddChild(node.get());
  node.release();
  return result;
}
