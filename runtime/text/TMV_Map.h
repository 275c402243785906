// Association list of owned key-value entries, kept in insertion order: a
// state variable's extra attributes, the connection pool's lists per client.
// Keys are compared with == (texts exactly, letter case counting; pointers
// and numbers by value).
// Not guarded: the owner locks around it. Distinct maps may be used on
// different threads at once.
#pragma once

#include <memory>

#include "runtime/TMV_Result.h"
#include "runtime/text/TMV_List.h"

template <typename K, typename V>
class TMV_MapEntry {
 public:
  TMV_MapEntry(const K& key, const V& value) : m_key(key), m_value(value) {}

  const K& GetKey() const { return m_key; }
  V& GetValue() { return m_value; }
  const V& GetValue() const { return m_value; }

 private:
  template <typename, typename>
  friend class TMV_Map;

  K m_key;
  V m_value;
};

template <typename K, typename V>
class TMV_Map {
 public:
  using Entry = TMV_MapEntry<K, V>;

  TMV_Map() = default;
  // Delegating to the default constructor makes the destructor free the
  // entries already copied when a later copy throws.
  TMV_Map(const TMV_Map& other) : TMV_Map() {
    for (const Entry* entry : other.m_entries) Append(entry->m_key, entry->m_value);
  }
  TMV_Map(TMV_Map&& other) noexcept { m_entries.Swap(other.m_entries); }
  ~TMV_Map() { Clear(); }

  TMV_Map& operator=(const TMV_Map& other) {
    if (this != &other) {
      TMV_Map copy(other);
      m_entries.Swap(copy.m_entries);
    }
    return *this;
  }
  TMV_Map& operator=(TMV_Map&& other) noexcept {
    if (this != &other) {
      Clear();
      m_entries.Swap(other.m_entries);
    }
    return *this;
  }

  // Replaces the value of the entry with the key, else appends a new entry
  // with copies of both. Always 0.
  TMV_Result Put(const K& key, const V& value) {
    Entry* entry = GetEntry(key);
    if (entry != nullptr) {
      entry->m_value = value;
    } else {
      Append(key, value);
    }
    return TMV_SUCCESS;
  }

  // The value of the entry with the key; when there is none, an entry with
  // the key and an empty (value-initialised) value is appended first.
  V& Get(const K& key) {
    Entry* entry = GetEntry(key);
    if (entry == nullptr) entry = Append(key, V());
    return entry->m_value;
  }

  // The entry with the key, or null; never adds one.
  Entry* GetEntry(const K& key) const {
    for (Entry* entry : m_entries) {
      if (entry->m_key == key) return entry;
    }
    return nullptr;
  }
  bool HasKey(const K& key) const { return GetEntry(key) != nullptr; }

  // Deletes the entry with the key; TMV_ERROR_NO_SUCH_ITEM when there is none.
  TMV_Result Erase(const K& key) {
    for (auto* node = m_entries.GetFirstNode(); node != nullptr; node = node->GetNext()) {
      Entry* entry = node->GetItem();
      if (entry->m_key == key) {
        // Unlink first: the key given may be the entry's own.
        (void)m_entries.Erase(node);  // a node of this list: cannot fail
        delete entry;
        return TMV_SUCCESS;
      }
    }
    return TMV_ERROR_NO_SUCH_ITEM;
  }

  // Deletes every entry (key and value destroyed) and every node.
  void Clear() {
    for (Entry* entry : m_entries) delete entry;
    m_entries.Clear();
  }

  int32_t GetEntryCount() const { return m_entries.GetItemCount(); }
  // The entries in insertion order.
  const TMV_List<Entry*>& GetEntries() const { return m_entries; }

 private:
  Entry* Append(const K& key, const V& value) {
    std::unique_ptr<Entry> entry(new Entry(key, value));
    (void)m_entries.Add(entry.get());  // always 0
    return entry.release();
  }

  TMV_List<Entry*> m_entries;  // entries owned
};
