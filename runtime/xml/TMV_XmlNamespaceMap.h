// Namespace declarations of one XML element: prefix to URI, in the order
// declared, at most one entry per prefix.
// Not guarded: a map belongs to its element's tree, used by one thread at a
// time.
#pragma once

#include "runtime/TMV_Result.h"
#include "runtime/text/TMV_List.h"
#include "runtime/text/TMV_String.h"

// The namespace that the prefix "xml" is bound to without any declaration.
constexpr const char* TMV_XML_NAMESPACE_URI = "http://www.w3.org/XML/1998/namespace";

// The attribute name that declares the default namespace, and the prefix of
// the attributes that declare other prefixes ("xmlns:p").
constexpr const char* TMV_XML_NAMESPACE_ATTRIBUTE = "xmlns";

class TMV_XmlNamespaceMap {
 public:
  // One declaration; the empty prefix stands for the default namespace and an
  // empty URI for a declaration that removes the binding.
  class Entry {
   public:
    const TMV_String& GetPrefix() const { return m_prefix; }
    const TMV_String& GetUri() const { return m_uri; }

   private:
    friend class TMV_XmlNamespaceMap;
    Entry(const char* prefix, const char* uri) : m_prefix(prefix), m_uri(uri) {}

    TMV_String m_prefix;
    TMV_String m_uri;
  };

  // TMV_XML_NAMESPACE_URI as a text; built before main runs, freed at exit.
  static const TMV_String& GetXmlNamespaceUri();

  TMV_XmlNamespaceMap() = default;
  TMV_XmlNamespaceMap(const TMV_XmlNamespaceMap&) = delete;
  TMV_XmlNamespaceMap& operator=(const TMV_XmlNamespaceMap&) = delete;
  ~TMV_XmlNamespaceMap();

  // Replaces the URI of the entry with an equal prefix (with a copy of
  // exactly its length), else appends one. A null prefix or URI counts as
  // empty. Always 0.
  TMV_Result SetNamespaceUri(const char* prefix, const char* uri);

  // The entry declaring the prefix (null counts as empty), or null.
  const Entry* GetEntry(const char* prefix) const;
  // The URI declared for the prefix, or null when the prefix is not declared
  // here. An entry with an empty URI gives the empty text.
  const TMV_String* GetNamespaceUri(const char* prefix) const;
  // The first entry whose URI equals the URI, or null.
  const Entry* GetNamespacePrefix(const char* uri) const;

  int32_t GetEntryCount() const { return m_entries.GetItemCount(); }
  // The entries in the order declared.
  const TMV_List<Entry*>& GetEntries() const { return m_entries; }

 private:
  TMV_List<Entry*> m_entries;  // owned
};
