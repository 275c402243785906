// Lookups and writing over the runtime's XML tree, with the one namespace
// convention that every device-stack document is read with: descriptions,
// SCPDs, SOAP envelopes, LastChange documents and property sets.
//
// Namespace argument of the lookups (tags, names and URIs compared exactly):
//
//   given      ChildText, GetChild     AttributeValue         ChildElements
//   null       children without one    any attribute          children without one
//   ""         the element's own URI;  only attributes        the element's own URI
//              none: as for null       without a prefix       ("*" there: any);
//                                                             none: as for null
//   "*"        any namespace           the URI "*"            any namespace
//   a URI      children in it          attributes whose       children in it
//                                      prefix resolves to it
//
// All operations are static; any thread may call them on a tree it holds.
#pragma once

#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/text/TMV_Array.h"
#include "runtime/text/TMV_String.h"
#include "runtime/xml/TMV_XmlElementNode.h"

class FRW_XmlUtil {
 public:
  // The longest text the device stack reads from one element or attribute.
  static constexpr uint32_t MAX_TEXT_LENGTH = 1024;

  // Appends an element (prefix or null, tag) holding the text as its one
  // text child, also when the text is empty. TMV_FAILURE for a null parent;
  // otherwise the result of the append.
  static TMV_Result AppendTextChild(TMV_XmlElementNode* parent, const char* tag, const char* text,
                                    const char* prefix = nullptr);
  // Appends a new empty element (prefix or null, tag) and hands it out; the
  // parent owns it once appended. TMV_FAILURE for a null parent; otherwise
  // the result of the append (element null on failure).
  static TMV_Result AppendElement(TMV_XmlElementNode* parent, const char* tag,
                                  TMV_XmlElementNode*& element, const char* prefix = nullptr);

  // The first child element with the tag in the namespace, or null (also for
  // a null element).
  static TMV_XmlElementNode* GetChild(const TMV_XmlElementNode* element, const char* tag,
                                      const char* namespaceUri);

  // The first text of the first such child, cut to maxLength bytes; a child
  // without text gives the empty text. The text is emptied first.
  // TMV_FAILURE for a null element or when there is no such child.
  static TMV_Result ChildText(const TMV_XmlElementNode* element, const char* tag, TMV_String& text,
                              const char* namespaceUri, uint32_t maxLength = MAX_TEXT_LENGTH);

  // The value of the first attribute with the name in the namespace, cut to
  // maxLength bytes. The text is emptied first. TMV_FAILURE for a null
  // element or when there is no such attribute.
  static TMV_Result AttributeValue(const TMV_XmlElementNode* element, const char* name,
                                   TMV_String& text, const char* namespaceUri,
                                   uint32_t maxLength = MAX_TEXT_LENGTH);

  // Appends, in document order, every child element with the tag in the
  // namespace; the array is not emptied first. TMV_FAILURE for a null
  // element, else 0 (also when none matched).
  static TMV_Result ChildElements(const TMV_XmlElementNode* element,
                                  TMV_Array<TMV_XmlElementNode*>& children, const char* tag,
                                  const char* namespaceUri);

  // Appends the tree below the element to the text, after the XML
  // declaration when asked for, indenting by the given spaces per level (0:
  // one line). Returns the writer's result.
  static TMV_Result WriteToText(const TMV_XmlElementNode* element, TMV_String& text,
                                bool addDeclaration, uint32_t indentation);

 private:
  FRW_XmlUtil() = delete;
};
