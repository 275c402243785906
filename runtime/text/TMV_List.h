// Doubly linked list: the runtime's ordered collection of devices, tasks,
// listeners, headers, XML children and the like.
// Not guarded: the owner locks around it. Distinct lists may be used on
// different threads at once.
#pragma once

#include <cstdint>
#include <utility>

#include "runtime/TMV_Result.h"

template <typename T>
class TMV_List {
 public:
  // One link of the list. The item is the list's own copy; it is destroyed
  // with its node.
  class Node {
   public:
    Node* GetNext() const { return m_next; }
    Node* GetPrevious() const { return m_previous; }
    T& GetItem() { return m_item; }
    const T& GetItem() const { return m_item; }

   private:
    friend class TMV_List;
    explicit Node(const T& item) : m_item(item) {}

    Node* m_next = nullptr;
    Node* m_previous = nullptr;
    T m_item;
  };

  template <typename NodeType, typename ItemType>
  class BasicIterator {
   public:
    explicit BasicIterator(NodeType* node) : m_node(node) {}
    ItemType& operator*() const { return m_node->GetItem(); }
    ItemType* operator->() const { return &m_node->GetItem(); }
    BasicIterator& operator++() {
      m_node = m_node->GetNext();
      return *this;
    }
    bool operator==(const BasicIterator& other) const { return m_node == other.m_node; }
    bool operator!=(const BasicIterator& other) const { return m_node != other.m_node; }

   private:
    NodeType* m_node;
  };
  using Iterator = BasicIterator<Node, T>;
  using ConstIterator = BasicIterator<const Node, const T>;

  TMV_List() = default;
  // Delegating to the default constructor makes the destructor free the
  // nodes already copied when a later copy throws.
  TMV_List(const TMV_List& other) : TMV_List() {
    for (const Node* node = other.m_head; node != nullptr; node = node->m_next) {
      (void)Add(node->m_item);  // always 0
    }
  }
  TMV_List(TMV_List&& other) noexcept { Swap(other); }
  ~TMV_List() { Clear(); }

  // Clears, then appends a copy of every item of the other list in order.
  // Copying into a fresh list first keeps this list unchanged when a copy
  // throws.
  TMV_List& operator=(const TMV_List& other) {
    if (this != &other) {
      TMV_List copy(other);
      Swap(copy);
    }
    return *this;
  }
  TMV_List& operator=(TMV_List&& other) noexcept {
    if (this != &other) {
      Clear();
      Swap(other);
    }
    return *this;
  }

  // Appends a copy of the item at the tail. Always 0; memory exhaustion throws
  // and leaves the list unchanged.
  TMV_Result Add(const T& item) { return Insert(item, nullptr); }

  // Links a copy of the item before the given node of this list, or at the
  // tail when the node is null. Always 0.
  TMV_Result Insert(const T& item, Node* before) {
    Node* node = new Node(item);
    if (before == nullptr) {
      node->m_previous = m_tail;
      if (m_tail != nullptr) {
        m_tail->m_next = node;
      } else {
        m_head = node;
      }
      m_tail = node;
    } else {
      node->m_next = before;
      node->m_previous = before->m_previous;
      if (before->m_previous != nullptr) {
        before->m_previous->m_next = node;
      } else {
        m_head = node;
      }
      before->m_previous = node;
    }
    ++m_count;
    return TMV_SUCCESS;
  }

  // Deletes the nodes whose item equals the given one (handles compare by
  // object), only the first unless all is set. TMV_ERROR_NO_SUCH_ITEM when
  // nothing matched, else 0. The item may be one held by this list: its node
  // is deleted last, so the comparison never reads a destroyed item.
  TMV_Result Remove(const T& item, bool all = false) {
    bool removed = false;
    Node* holder = nullptr;
    Node* node = m_head;
    while (node != nullptr) {
      Node* next = node->m_next;
      if (node->m_item == item) {
        removed = true;
        if (&node->m_item == &item) {
          Unlink(node);
          holder = node;
        } else {
          (void)Erase(node);  // a node of this list: cannot fail
        }
        if (!all) break;
      }
      node = next;
    }
    delete holder;
    return removed ? TMV_SUCCESS : TMV_ERROR_NO_SUCH_ITEM;
  }

  // Unlinks and deletes one node of this list, destroying its item. Take the
  // next node before erasing when iterating. TMV_ERROR_INVALID_PARAMETERS for
  // a null node.
  TMV_Result Erase(Node* node) {
    if (node == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
    Unlink(node);
    delete node;
    return TMV_SUCCESS;
  }

  // Deletes every node and destroys its item (texts freed, handles released).
  void Clear() {
    Node* node = m_head;
    m_head = nullptr;
    m_tail = nullptr;
    m_count = 0;
    while (node != nullptr) {
      Node* next = node->m_next;
      delete node;
      node = next;
    }
  }

  // Copies out the first item for which finder(item) answers true;
  // TMV_ERROR_NO_SUCH_ITEM when there is none (the out item is then left alone).
  template <typename Finder>
  TMV_Result Find(Finder&& finder, T& item) const {
    for (const Node* node = m_head; node != nullptr; node = node->m_next) {
      if (finder(node->m_item)) {
        item = node->m_item;
        return TMV_SUCCESS;
      }
    }
    return TMV_ERROR_NO_SUCH_ITEM;
  }

  // Calls functor(item) from the head, each call returning a TMV_Result; stops
  // at the first failure and returns it, else 0.
  template <typename Functor>
  TMV_Result Apply(Functor&& functor) {
    for (Node* node = m_head; node != nullptr; node = node->m_next) {
      TMV_Result result = functor(node->m_item);
      if (result != TMV_SUCCESS) return result;
    }
    return TMV_SUCCESS;
  }
  template <typename Functor>
  TMV_Result Apply(Functor&& functor) const {
    for (const Node* node = m_head; node != nullptr; node = node->m_next) {
      TMV_Result result = functor(node->m_item);
      if (result != TMV_SUCCESS) return result;
    }
    return TMV_SUCCESS;
  }

  int32_t GetItemCount() const { return m_count; }
  Node* GetFirstNode() const { return m_head; }
  Node* GetLastNode() const { return m_tail; }

  Iterator begin() { return Iterator(m_head); }
  Iterator end() { return Iterator(nullptr); }
  ConstIterator begin() const { return ConstIterator(m_head); }
  ConstIterator end() const { return ConstIterator(nullptr); }

  void Swap(TMV_List& other) noexcept {
    std::swap(m_count, other.m_count);
    std::swap(m_head, other.m_head);
    std::swap(m_tail, other.m_tail);
  }

 private:
  void Unlink(Node* node) {
    if (node->m_previous != nullptr) {
      node->m_previous->m_next = node->m_next;
    } else {
      m_head = node->m_next;
    }
    if (node->m_next != nullptr) {
      node->m_next->m_previous = node->m_previous;
    } else {
      m_tail = node->m_previous;
    }
    node->m_next = nullptr;
    node->m_previous = nullptr;
    --m_count;
  }

  int32_t m_count = 0;
  Node* m_head = nullptr;
  Node* m_tail = nullptr;
};
