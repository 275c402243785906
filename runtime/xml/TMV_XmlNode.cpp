#include "runtime/xml/TMV_XmlNode.h"

// Out of line so that the node classes' virtual tables live in this unit.
TMV_XmlNode::~TMV_XmlNode() = default;

TMV_XmlTextNode::~TMV_XmlTextNode() = default;
