// The step of the LastChange builder that writes one variable: the document
// is an "Event" element holding one "InstanceID" element, and each member
// changed since the last publication becomes an empty element inside it,
// named by the variable, carrying its extra attributes and then "val".
#pragma once

#include "runtime/TMV_Result.h"
#include "runtime/xml/TMV_XmlElementNode.h"

class FRW_StateVariable;

// Used by one thread at a time, with the service's lock held (the values it
// reads are guarded by it).
class FRW_LastChangeXMLIterator {
 public:
  // The element is not owned: it belongs to the document being built, which
  // outlives the iterator.
  explicit FRW_LastChangeXMLIterator(TMV_XmlElementNode* instance) : m_instance(instance) {}
  virtual ~FRW_LastChangeXMLIterator() = default;

  // Appends the variable's element when it is a LastChange member and skips
  // any other variable (0). The first failure of the tree otherwise.
  TMV_Result operator()(FRW_StateVariable* const& variable) const;

 private:
  TMV_XmlElementNode* const m_instance;
};
