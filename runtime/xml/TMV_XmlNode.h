// Nodes of an XML tree: the abstract node and its text leaf. Elements are in
// TMV_XmlElementNode.h. Every document the system reads or writes is held as
// a tree of these nodes; a node is owned by its parent element and a tree is
// freed by deleting its root.
// Not guarded: a tree belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/text/TMV_String.h"

class TMV_XmlElementNode;
class TMV_XmlTextNode;

class TMV_XmlNode {
 public:
  enum Type : int32_t { ELEMENT = 1, TEXT = 2 };

  TMV_XmlNode(const TMV_XmlNode&) = delete;
  TMV_XmlNode& operator=(const TMV_XmlNode&) = delete;
  virtual ~TMV_XmlNode();

  // This node as an element or as text; null when it is the other kind.
  virtual TMV_XmlElementNode* AsElementNode() = 0;
  virtual const TMV_XmlElementNode* AsElementNode() const = 0;
  virtual TMV_XmlTextNode* AsTextNode() = 0;
  virtual const TMV_XmlTextNode* AsTextNode() const = 0;
  // Called by TMV_XmlElementNode::AddChild; elements also repair their
  // namespace scope here.
  virtual void SetParent(TMV_XmlElementNode* parent) = 0;

  Type GetType() const { return m_type; }
  // Null for a root.
  TMV_XmlElementNode* GetParent() const { return m_parent; }

 protected:
  explicit TMV_XmlNode(Type type) : m_type(type) {}

  Type m_type;
  TMV_XmlElementNode* m_parent = nullptr;  // not owned: the parent owns this node
};

// Character data inside an element.
class TMV_XmlTextNode : public TMV_XmlNode {
 public:
  // Character data is the only kind this system makes.
  enum Kind : int32_t { CHARACTER_DATA = 0 };

  TMV_XmlTextNode(Kind kind, const char* text) : TMV_XmlNode(TEXT), m_kind(kind), m_text(text) {}
  // The same from counted bytes (which must hold no NUL).
  TMV_XmlTextNode(Kind kind, const char* text, size_t length)
      : TMV_XmlNode(TEXT), m_kind(kind), m_text(text, length) {}
  ~TMV_XmlTextNode() override;

  TMV_XmlElementNode* AsElementNode() override { return nullptr; }
  const TMV_XmlElementNode* AsElementNode() const override { return nullptr; }
  TMV_XmlTextNode* AsTextNode() override { return this; }
  const TMV_XmlTextNode* AsTextNode() const override { return this; }
  void SetParent(TMV_XmlElementNode* parent) override { m_parent = parent; }

  Kind GetKind() const { return m_kind; }
  const TMV_String& GetText() const { return m_text; }
  TMV_String& UseText() { return m_text; }

 private:
  Kind m_kind;
  TMV_String m_text;
};
