// A small hash map with open addressing and linear probing, keyed on an
// integer whose low 32 bits are its hash. It serves the socket blocker map,
// keyed on thread ids, where few entries live at once and each lookup must be
// cheap under a lock.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

#include "runtime/TMV_Result.h"

// Not thread-safe: one thread at a time, or every call under the owner's lock.
template <typename Key, typename Value>
class TMV_HashMap {
  static_assert(std::is_integral<Key>::value, "TMV_HashMap keys are integers");

 public:
  TMV_HashMap() : m_bits(kMinimumBits), m_slots(new Entry*[SlotCount()]()), m_count(0) {}
  ~TMV_HashMap() { DeleteEntries(); }
  TMV_HashMap(const TMV_HashMap&) = delete;
  TMV_HashMap& operator=(const TMV_HashMap&) = delete;

  // Copies the key's value into value; TMV_ERROR_NO_SUCH_ITEM when absent.
  TMV_Result Get(Key key, Value& value) const {
    const int32_t slot = FindSlot(key);
    if (slot < 0) return TMV_ERROR_NO_SUCH_ITEM;
    value = m_slots[slot]->value;
    return TMV_SUCCESS;
  }

  // Replaces the value of a present key, or adds the key. Only memory
  // exhaustion can stop it, as std::bad_alloc, and then no entry is added.
  TMV_Result Put(Key key, const Value& value) {
    const int32_t slot = FindSlot(key);
    if (slot >= 0) {
      m_slots[slot]->value = value;
      return TMV_SUCCESS;
    }
    // Grown first, so the table stays below half full and every probe meets
    // an empty slot.
    if (m_count * 2 + 2 >= SlotCount()) Rehash(m_bits + 1, RehashMode::kMustSucceed);
    Place(m_slots.get(), Mask(), new Entry{HashOf(key), key, value});
    ++m_count;
    return TMV_SUCCESS;
  }

  // Removes the key; TMV_ERROR_NO_SUCH_ITEM when absent. Never throws.
  TMV_Result Remove(Key key) {
    int32_t hole = FindSlot(key);
    if (hole < 0) return TMV_ERROR_NO_SUCH_ITEM;
    Entry* removed = m_slots[hole];
    m_slots[hole] = nullptr;
    // Backward-shift deletion: an entry after the hole whose home slot does
    // not lie cyclically in (hole, its slot] would become unreachable, so it
    // moves into the hole and leaves a new hole behind. No tombstones remain.
    const uint32_t mask = Mask();
    for (uint32_t slot = (hole + 1) & mask; m_slots[slot] != nullptr; slot = (slot + 1) & mask) {
      const uint32_t home = m_slots[slot]->hash & mask;
      const uint32_t fromHome = (slot - home) & mask;
      const uint32_t fromHole = (slot - static_cast<uint32_t>(hole)) & mask;
      if (fromHome >= fromHole) {
        m_slots[hole] = m_slots[slot];
        m_slots[slot] = nullptr;
        hole = static_cast<int32_t>(slot);
      }
    }
    delete removed;
    --m_count;
    // Shrinking is only thrift: when memory is short the larger table stays.
    if (m_bits > kMinimumBits && m_count * 5 < SlotCount())
      Rehash(m_bits - 1, RehashMode::kMayFail);
    return TMV_SUCCESS;
  }

  int32_t GetCount() const { return m_count; }

  // The number of slots, a power of two, at least 16.
  int32_t GetSlotCount() const { return SlotCount(); }

 private:
  struct Entry {
    uint32_t hash;
    Key key;
    Value value;
  };

  enum class RehashMode { kMustSucceed, kMayFail };

  static constexpr int32_t kMinimumBits = 4;

  static uint32_t HashOf(Key key) { return static_cast<uint32_t>(key); }

  int32_t SlotCount() const { return int32_t{1} << m_bits; }
  uint32_t Mask() const { return static_cast<uint32_t>(SlotCount() - 1); }

  // The slot holding the key, or -1.
  int32_t FindSlot(Key key) const {
    const uint32_t hash = HashOf(key);
    const uint32_t mask = Mask();
    for (uint32_t slot = hash & mask; m_slots[slot] != nullptr; slot = (slot + 1) & mask) {
      if (m_slots[slot]->hash == hash && m_slots[slot]->key == key) {
        return static_cast<int32_t>(slot);
      }
    }
    return -1;
  }

  // Stores the entry in the first empty slot from its home slot on.
  static void Place(Entry** slots, uint32_t mask, Entry* entry) {
    uint32_t slot = entry->hash & mask;
    while (slots[slot] != nullptr) slot = (slot + 1) & mask;
    slots[slot] = entry;
  }

  void Rehash(int32_t bits, RehashMode mode) {
    const int32_t count = int32_t{1} << bits;
    Entry** fresh =
        mode == RehashMode::kMayFail ? new (std::nothrow) Entry*[count]() : new Entry*[count]();
    if (fresh == nullptr) return;
    const uint32_t mask = static_cast<uint32_t>(count - 1);
    for (int32_t slot = 0; slot < SlotCount(); ++slot) {
      if (m_slots[slot] != nullptr) Place(fresh, mask, m_slots[slot]);
    }
    m_slots.reset(fresh);
    m_bits = bits;
  }

  void DeleteEntries() {
    for (int32_t slot = 0; slot < SlotCount(); ++slot) delete m_slots[slot];
  }

  int32_t m_bits;                     // log2 of the slot count
  std::unique_ptr<Entry*[]> m_slots;  // owns the array and, through it, each entry
  int32_t m_count;                    // entries in the table
};
