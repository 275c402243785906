#include "runtime/xml/TMV_XmlNamespaceMap.h"

#include <memory>

namespace {

// A namespace-scope object so that it exists before main and goes with the
// other statics at exit; it is only read after start-up.
const TMV_String g_xmlNamespaceUri(TMV_XML_NAMESPACE_URI);

}  // namespace

const TMV_String& TMV_XmlNamespaceMap::GetXmlNamespaceUri() { return g_xmlNamespaceUri; }

TMV_XmlNamespaceMap::~TMV_XmlNamespaceMap() {
  for (Entry* entry : m_entries) delete entry;
}

TMV_Result TMV_XmlNamespaceMap::SetNamespaceUri(const char* prefix, const char* uri) {
  for (Entry* entry : m_entries) {
    if (entry->m_prefix == (prefix != nullptr ? prefix : "")) {
      // A block of exactly the URI's size, not one grown from the old by
      // doubling: the parser counts a redeclaration as the URI's bytes.
      entry->m_uri = TMV_String(uri);
      return TMV_SUCCESS;
    }
  }
  std::unique_ptr<Entry> entry(new Entry(prefix, uri));
  (void)m_entries.Add(entry.get());  // a list add cannot fail
  entry.release();
  return TMV_SUCCESS;
}

const TMV_XmlNamespaceMap::Entry* TMV_XmlNamespaceMap::GetEntry(const char* prefix) const {
  if (prefix == nullptr) prefix = "";
  for (const Entry* entry : m_entries) {
    if (entry->m_prefix == prefix) return entry;
  }
  return nullptr;
}

const TMV_String* TMV_XmlNamespaceMap::GetNamespaceUri(const char* prefix) const {
  const Entry* entry = GetEntry(prefix);
  return entry != nullptr ? &entry->m_uri : nullptr;
}

const TMV_XmlNamespaceMap::Entry* TMV_XmlNamespaceMap::GetNamespacePrefix(const char* uri) const {
  if (uri == nullptr) uri = "";
  for (const Entry* entry : m_entries) {
    if (entry->m_uri == uri) return entry;
  }
  return nullptr;
}
