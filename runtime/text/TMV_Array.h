// Growable array: a device's services and icons, an action's arguments, a
// subscriber's callback URLs, split results.
// Not guarded: the owner locks around it. Distinct arrays may be used on
// different threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <utility>

#include "runtime/TMV_Result.h"

template <typename T>
class TMV_Array {
 public:
  // The count and capacity are 32-bit; growth is computed in 64 bits and a
  // request past this many items fails instead of wrapping around.
  static constexpr uint64_t MAX_ITEMS = UINT32_MAX;

  // The first storage holds 128 bytes' worth of items (16 pointers, 4 counted
  // handles), so small arrays never grow twice in their first few adds.
  static constexpr uint32_t FIRST_CAPACITY = static_cast<uint32_t>(128 / sizeof(T));

  TMV_Array() = default;
  // Room for the given number of items by the growth rule. A 32-bit count is
  // never past MAX_ITEMS, so the reserve cannot fail.
  explicit TMV_Array(uint32_t capacity) { (void)Reserve(capacity); }
  // Delegating to the default constructor makes the destructor clean up when
  // a copy throws half-way.
  TMV_Array(const TMV_Array& other) : TMV_Array() { AppendAll(other); }
  TMV_Array(TMV_Array&& other) noexcept { Swap(other); }
  ~TMV_Array() { Clear(); }

  TMV_Array& operator=(const TMV_Array& other) {
    if (this != &other) {
      TMV_Array copy(other);
      Swap(copy);
    }
    return *this;
  }
  TMV_Array& operator=(TMV_Array&& other) noexcept {
    if (this != &other) {
      Clear();
      Swap(other);
    }
    return *this;
  }

  // Makes room for n items: nothing when the capacity suffices, otherwise the
  // larger of n and (FIRST_CAPACITY for no storage, else twice the capacity).
  // TMV_ERROR_OUT_OF_RANGE beyond MAX_ITEMS. Memory exhaustion throws and
  // leaves the array unchanged.
  TMV_Result Reserve(uint64_t n) {
    if (n <= m_capacity) return TMV_SUCCESS;
    if (n > MAX_ITEMS) return TMV_ERROR_OUT_OF_RANGE;
    uint64_t grown = m_capacity == 0 ? FIRST_CAPACITY : uint64_t{m_capacity} * 2;
    if (grown > MAX_ITEMS) grown = MAX_ITEMS;
    uint32_t capacity = static_cast<uint32_t>(n > grown ? n : grown);

    std::allocator<T> allocator;
    T* items = allocator.allocate(capacity);
    uint32_t built = 0;
    try {
      for (; built < m_count; ++built) {
        new (items + built) T(std::move_if_noexcept(m_items[built]));
      }
    } catch (...) {
      // A throwing copy leaves the old storage untouched: undo and pass on.
      DestroyRange(items, 0, built);
      allocator.deallocate(items, capacity);
      throw;
    }
    DestroyRange(m_items, 0, m_count);
    if (m_items != nullptr) allocator.deallocate(m_items, m_capacity);
    m_items = items;
    m_capacity = capacity;
    return TMV_SUCCESS;
  }

  // Appends a copy of the item (which may be one of this array's own).
  // TMV_ERROR_OUT_OF_RANGE when the array already holds MAX_ITEMS.
  TMV_Result Add(const T& item) {
    if (m_count == m_capacity && IsOwnItem(&item)) {
      // Growing frees the storage the item lives in: copy it out first.
      T copy(item);
      return Add(copy);
    }
    TMV_Result result = Reserve(uint64_t{m_count} + 1);
    if (result != TMV_SUCCESS) return result;
    new (m_items + m_count) T(item);
    ++m_count;
    return TMV_SUCCESS;
  }

  // Removes the items first to last inclusive; later items move down and the
  // count shrinks by last - first + 1. TMV_ERROR_INVALID_PARAMETERS unless
  // first <= last < count.
  TMV_Result Erase(uint32_t first, uint32_t last) {
    if (first >= m_count || last >= m_count || last < first) return TMV_ERROR_INVALID_PARAMETERS;
    uint32_t removed = last - first + 1;
    for (uint32_t to = first, from = last + 1; from < m_count; ++to, ++from) {
      m_items[to] = std::move(m_items[from]);
    }
    DestroyRange(m_items, m_count - removed, m_count);
    m_count -= removed;
    return TMV_SUCCESS;
  }
  TMV_Result Erase(uint32_t index) { return Erase(index, index); }

  // Destroys every item and frees the storage.
  void Clear() {
    DestroyRange(m_items, 0, m_count);
    if (m_items != nullptr) std::allocator<T>().deallocate(m_items, m_capacity);
    m_items = nullptr;
    m_capacity = 0;
    m_count = 0;
  }

  // Copies out the first item finder(item) accepts; TMV_ERROR_NO_SUCH_ITEM
  // when none does (the out item is then left alone).
  template <typename Finder>
  TMV_Result Find(Finder&& finder, T& item) const {
    for (uint32_t i = 0; i < m_count; ++i) {
      if (finder(m_items[i])) {
        item = m_items[i];
        return TMV_SUCCESS;
      }
    }
    return TMV_ERROR_NO_SUCH_ITEM;
  }

  // The index must be below the count.
  T& operator[](uint32_t index) { return m_items[index]; }
  const T& operator[](uint32_t index) const { return m_items[index]; }
  T& GetItem(uint32_t index) { return m_items[index]; }
  const T& GetItem(uint32_t index) const { return m_items[index]; }

  uint32_t GetItemCount() const { return m_count; }
  uint32_t GetCapacity() const { return m_capacity; }
  // Null while the array has no storage.
  T* GetItems() { return m_items; }
  const T* GetItems() const { return m_items; }

  T* begin() { return m_items; }
  T* end() { return m_items + m_count; }
  const T* begin() const { return m_items; }
  const T* end() const { return m_items + m_count; }

  void Swap(TMV_Array& other) noexcept {
    std::swap(m_capacity, other.m_capacity);
    std::swap(m_count, other.m_count);
    std::swap(m_items, other.m_items);
  }

 private:
  void AppendAll(const TMV_Array& other) {
    // Cannot fail: the other array already holds this many items.
    (void)Reserve(other.m_count);
    for (uint32_t i = 0; i < other.m_count; ++i) {
      new (m_items + i) T(other.m_items[i]);
      ++m_count;
    }
  }

  bool IsOwnItem(const T* item) const {
    // std::less gives a total order even for pointers into unrelated objects.
    std::less<const T*> before;
    return m_count > 0 && !before(item, m_items) && before(item, m_items + m_count);
  }

  static void DestroyRange(T* items, uint32_t from, uint32_t to) {
    for (uint32_t i = from; i < to; ++i) items[i].~T();
  }

  uint32_t m_capacity = 0;
  uint32_t m_count = 0;
  T* m_items = nullptr;
};
