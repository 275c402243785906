#include "runtime/xml/TMV_XmlAttribute.h"

#include <cstring>

namespace {

// The length of the prefix of a qualified name, or SIZE_MAX without a ":".
size_t PrefixLength(const char* qualifiedName, size_t length) {
  if (length == 0) return SIZE_MAX;
  const void* colon = memchr(qualifiedName, ':', length);
  return colon != nullptr ? static_cast<size_t>(static_cast<const char*>(colon) - qualifiedName)
                          : SIZE_MAX;
}

}  // namespace

TMV_XmlAttribute::TMV_XmlAttribute(const char* qualifiedName, const char* value)
    : TMV_XmlAttribute(qualifiedName, qualifiedName != nullptr ? strlen(qualifiedName) : 0, value,
                       value != nullptr ? strlen(value) : 0) {}

TMV_XmlAttribute::TMV_XmlAttribute(const char* qualifiedName, size_t nameLength, const char* value,
                                   size_t valueLength)
    : m_value(value, valueLength) {
  size_t prefixLength = PrefixLength(qualifiedName, nameLength);
  if (prefixLength == SIZE_MAX) {
    m_name = TMV_String(qualifiedName, nameLength);
  } else {
    m_prefix = TMV_String(qualifiedName, prefixLength);
    m_name = TMV_String(qualifiedName + prefixLength + 1, nameLength - prefixLength - 1);
  }
}
