/*
 * Builds the element of one variable (named by it, filled by FillLastChangeElement) and appends it
 * under the InstanceID element; null variables and those for which IsSendingEvents(true) is false
 * are skipped with 0.
 */
#include "upnp/eventing/FRW_LastChangeXMLIterator.h"

#include <memory>

#include "upnp/core/FRW_StateVariable.h"

TMV_Result FRW_LastChangeXMLIterator::operator()(FRW_StateVariable* const& variable) const {
  if (variable == nullptr || !variable->IsSendingEvents(true)) return TMV_SUCCESS;
  if (m_instance == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  std::unique_ptr<TMV_XmlElementNode> element(
      new TMV_XmlElementNode(nullptr, variable->GetName().GetChars()));
  const TMV_Result filled = variable->FillLastChangeElement(element.get());
  // On a failed fill or a failed append, unique_ptr deletes the element, since only a successful
  // AddChild takes it.
  if (TMV_Failed(filled)) return filled;
  const TMV_Result added = m_instance->AddChild(element.get());
  // The document owns the element once it is appended.
  if (TMV_Succeeded(added)) (void)element.release();
  return added;
}
