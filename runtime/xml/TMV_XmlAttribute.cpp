/*
 * Builds attributes from a qualified name and a value, splitting the name at its first colon into
 * prefix and local name with a splitter that element tags also use.
 */
#include "runtime/xml/TMV_XmlAttribute.h"

#include <cstring>

void TMV_XmlSplitQualifiedName(const char* qualifiedName, size_t length, TMV_String& prefix,
                               TMV_String& localName) {
  // Length 0 skips memchr, so a null name with length 0 is never read.
  const void* colon = length != 0 ? memchr(qualifiedName, ':', length) : nullptr;
  if (colon == nullptr) {
    prefix = TMV_String();
    localName = TMV_String(qualifiedName, length);
    return;
  }
  size_t prefixLength = static_cast<size_t>(static_cast<const char*>(colon) - qualifiedName);
  prefix = TMV_String(qualifiedName, prefixLength);
  // Only the first colon splits: "a:b:c" gives prefix "a" and local name "b:c", and a trailing
  // colon leaves the local name empty.
  localName = TMV_String(qualifiedName + prefixLength + 1, length - prefixLength - 1);
}

TMV_XmlAttribute::TMV_XmlAttribute(const char* qualifiedName, const char* value)
    : TMV_XmlAttribute(qualifiedName, qualifiedName != nullptr ? strlen(qualifiedName) : 0, value,
                       value != nullptr ? strlen(value) : 0) {}

TMV_XmlAttribute::TMV_XmlAttribute(const char* qualifiedName, size_t nameLength, const char* value,
                                   size_t valueLength)
    : m_value(value, valueLength) {
  TMV_XmlSplitQualifiedName(qualifiedName, nameLength, m_prefix, m_name);
}
