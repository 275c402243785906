// One attribute of an XML element: prefix (empty for none), local name and
// value.
// Not guarded: an attribute belongs to its element's tree, used by one thread
// at a time.
#pragma once

#include <cstddef>

#include "runtime/text/TMV_String.h"

// Splits a qualified name of elements and attributes at its first ":" into
// prefix and local name; without a ":" the prefix is empty.
void TMV_XmlSplitQualifiedName(const char* qualifiedName, size_t length, TMV_String& prefix,
                               TMV_String& localName);

class TMV_XmlAttribute {
 public:
  // Splits the qualified name at its first ":" into prefix and name; without
  // a ":" the prefix is empty. Null texts count as empty.
  TMV_XmlAttribute(const char* qualifiedName, const char* value);
  // The same from counted bytes (which must hold no NUL).
  TMV_XmlAttribute(const char* qualifiedName, size_t nameLength, const char* value,
                   size_t valueLength);
  TMV_XmlAttribute(const char* prefix, const char* name, const char* value)
      : m_prefix(prefix), m_name(name), m_value(value) {}

  const TMV_String& GetPrefix() const { return m_prefix; }
  const TMV_String& GetName() const { return m_name; }
  const TMV_String& GetValue() const { return m_value; }
  void SetValue(const char* value) { m_value = value; }

 private:
  TMV_String m_prefix;
  TMV_String m_name;
  TMV_String m_value;
};
