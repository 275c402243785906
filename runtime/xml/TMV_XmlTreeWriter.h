// Writes an element tree as XML text through a TMV_XmlSerializer: every
// document the device sends is written this way.
//
// TMV_XmlTreeWriter writes the tree as it is: attributes in list order, then
// the element's namespace declarations in the order declared (the default
// namespace as xmlns, others as xmlns:prefix), then the children; elements
// without content end in "/>"; nothing follows the root's end tag.
//
// TMV_XmlCanonicalWriter writes a canonical form in the manner of exclusive
// XML canonicalization: no indentation, empty elements as a start and an end
// tag, on each element only the namespace declarations that its own prefix
// and its attributes' prefixes need and that differ from those already
// written above it (in order of prefix), then the attributes without prefix
// in order of name and the others in order of namespace URI and name.
//
// Both walk the tree without recursion, so any depth is written. Both are
// built on the stack; one call writes one document.
// Any thread may call them on a tree that thread holds.
#pragma once

#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/text/TMV_String.h"
#include "runtime/xml/TMV_XmlElementNode.h"

class TMV_OutputStream;

class TMV_XmlTreeWriter {
 public:
  // Spaces per level; 0 writes the document on one line.
  explicit TMV_XmlTreeWriter(uint32_t indentation = 0) : m_indentation(indentation) {}

  // Writes the tree below the element to the stream, after the declaration
  // when asked for. TMV_ERROR_INVALID_PARAMETERS for a null element;
  // otherwise 0 or the first failure of the stream, after which nothing more
  // is written.
  TMV_Result Serialize(const TMV_XmlElementNode* element, TMV_OutputStream& stream,
                       bool addDeclaration) const;
  // The same, appending to the text (TMV_ERROR_INVALID_PARAMETERS for null).
  TMV_Result Serialize(const TMV_XmlElementNode* element, TMV_String* text,
                       bool addDeclaration) const;

 private:
  uint32_t m_indentation;
};

class TMV_XmlCanonicalWriter {
 public:
  // As TMV_XmlTreeWriter::Serialize, in the canonical form.
  TMV_Result Serialize(const TMV_XmlElementNode* element, TMV_OutputStream& stream,
                       bool addDeclaration) const;
  TMV_Result Serialize(const TMV_XmlElementNode* element, TMV_String* text,
                       bool addDeclaration) const;
};
