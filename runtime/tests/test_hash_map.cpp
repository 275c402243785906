/*
 * Exercises TMV_HashMap<uint64_t, int>. Put replaces the value of a key already present, while Get
 * and Remove report TMV_ERROR_NO_SUCH_ITEM for an absent key. The slot table goes from 16 to 32
 * slots on the eighth entry and back to 16 when six remain, and it never drops below 16. Keys that
 * collide must stay distinct, and a removal inside a cluster that wraps past the end of the table
 * must leave every other key findable. A long random run is compared with std::map: the count
 * after every step, and all 256 possible keys every 97th step.
 */
#include "runtime/net/TMV_HashMap.h"

// Everything else after the header under test, which must compile on its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace {

using Map = TMV_HashMap<uint64_t, int>;

TEST(HashMap, finds_added_values_and_replaces_present_keys) {
  Map map;
  int value = 0;
  EXPECT_EQ(TMV_ERROR_NO_SUCH_ITEM, map.Get(42, value));
  EXPECT_EQ(TMV_SUCCESS, map.Put(42, 1));
  EXPECT_EQ(TMV_SUCCESS, map.Put(42, 2));
  EXPECT_EQ(1, map.GetCount());
  ASSERT_EQ(TMV_SUCCESS, map.Get(42, value));
  EXPECT_EQ(2, value);
  EXPECT_EQ(TMV_SUCCESS, map.Remove(42));
  EXPECT_EQ(TMV_ERROR_NO_SUCH_ITEM, map.Remove(42));
  EXPECT_EQ(TMV_ERROR_NO_SUCH_ITEM, map.Get(42, value));
  EXPECT_EQ(0, map.GetCount());
}

TEST(HashMap, keys_with_equal_low_bits_stay_distinct) {
  // Thread ids that differ only above bit 31 share their hash.
  Map map;
  // a and b differ from c only above bit 31. Per the comment above, all three share a hash, so the
  // map must compare whole keys to tell them apart, both on lookup and after a removal from the
  // shared cluster.
  const uint64_t a = 0x100000007u, b = 0x200000007u, c = 7;
  EXPECT_EQ(TMV_SUCCESS, map.Put(a, 1));
  EXPECT_EQ(TMV_SUCCESS, map.Put(b, 2));
  EXPECT_EQ(TMV_SUCCESS, map.Put(c, 3));
  int value = 0;
  ASSERT_EQ(TMV_SUCCESS, map.Get(b, value));
  EXPECT_EQ(2, value);
  EXPECT_EQ(TMV_SUCCESS, map.Remove(a));
  ASSERT_EQ(TMV_SUCCESS, map.Get(c, value));
  EXPECT_EQ(3, value);
  EXPECT_EQ(TMV_ERROR_NO_SUCH_ITEM, map.Get(a, value));
}

TEST(HashMap, grows_at_the_eighth_insertion_and_shrinks_when_six_remain) {
  Map map;
  // Keys 0 to 6 make seven entries, which still fit in 16 slots; the Put of key 7 below is the one
  // that doubles the table.
  for (int key = 0; key < 7; ++key) EXPECT_EQ(TMV_SUCCESS, map.Put(key, key));
  EXPECT_EQ(16, map.GetSlotCount());
  EXPECT_EQ(TMV_SUCCESS, map.Put(7, 7));
  EXPECT_EQ(32, map.GetSlotCount());
  EXPECT_EQ(TMV_SUCCESS, map.Remove(0));
  EXPECT_EQ(32, map.GetSlotCount()) << "7 entries still need the larger table";
  // Six entries remain after this removal, so the table halves to 16. The loop after it checks
  // that each of keys 2 to 7 survived the rehash with its value.
  EXPECT_EQ(TMV_SUCCESS, map.Remove(1));
  EXPECT_EQ(16, map.GetSlotCount());
  for (int key = 2; key < 8; ++key) {
    int value = -1;
    ASSERT_EQ(TMV_SUCCESS, map.Get(key, value)) << key;
    EXPECT_EQ(key, value);
  }
  for (int key = 2; key < 8; ++key) EXPECT_EQ(TMV_SUCCESS, map.Remove(key));
  EXPECT_EQ(16, map.GetSlotCount()) << "16 slots is the floor";
}

TEST(HashMap, removal_inside_a_wrapping_cluster_keeps_every_other_key_findable) {
  // Keys homed at slots 14 and 15 spill over the end of the 16-slot table.
  const std::vector<uint64_t> keys = {14, 15, 30, 31, 46, 0};
  // Each run fills a fresh map with all six keys and removes a different one. It then expects only
  // that key to be missing, so every position in the cluster, including those past the wrap, is
  // tried as the removed entry.
  for (size_t removed = 0; removed < keys.size(); ++removed) {
    Map map;
    for (uint64_t key : keys) EXPECT_EQ(TMV_SUCCESS, map.Put(key, static_cast<int>(key)));
    ASSERT_EQ(16, map.GetSlotCount());
    ASSERT_EQ(TMV_SUCCESS, map.Remove(keys[removed]));
    for (size_t i = 0; i < keys.size(); ++i) {
      int value = -1;
      const TMV_Result expected = i == removed ? TMV_ERROR_NO_SUCH_ITEM : TMV_SUCCESS;
      EXPECT_EQ(expected, map.Get(keys[i], value))
          << "removed " << keys[removed] << ", key " << keys[i];
    }
  }
}

TEST(HashMap, random_insertions_and_removals_agree_with_std_map) {
  // Fixed seed, so the step number printed on a failure names the same operation on every run.
  std::mt19937_64 random(20240611);
  Map map;
  std::map<uint64_t, int> reference;
  for (int step = 0; step < 20000; ++step) {
    // A small key range with colliding low bits forces clusters, growth and
    // shrinking over and over.
    const uint64_t key = (random() % 64) | ((random() % 4) << 32);
    if (random() % 2 == 0) {
      const int value = static_cast<int>(random() % 1000);
      EXPECT_EQ(TMV_SUCCESS, map.Put(key, value));
      reference[key] = value;
    } else {
      // std::map::erase returns how many entries it removed. A result of 1 means the key was
      // present, so Remove must succeed; 0 means it must report TMV_ERROR_NO_SUCH_ITEM.
      const TMV_Result expected = reference.erase(key) ? TMV_SUCCESS : TMV_ERROR_NO_SUCH_ITEM;
      ASSERT_EQ(expected, map.Remove(key)) << "step " << step;
    }
    ASSERT_EQ(static_cast<int32_t>(reference.size()), map.GetCount());
    // Every 97th step, step 0 included, sweeps all 256 possible keys. Absent keys are checked as
    // well as present ones.
    if (step % 97 == 0) {
      for (uint64_t probe = 0; probe < 64; ++probe) {
        for (uint64_t high = 0; high < 4; ++high) {
          const uint64_t k = probe | (high << 32);
          int value = -1;
          auto found = reference.find(k);
          if (found == reference.end()) {
            ASSERT_EQ(TMV_ERROR_NO_SUCH_ITEM, map.Get(k, value)) << "step " << step;
          } else {
            ASSERT_EQ(TMV_SUCCESS, map.Get(k, value)) << "step " << step;
            ASSERT_EQ(found->second, value);
          }
        }
      }
    }
  }
  // Load stays under half, so lookups of absent keys always meet an empty slot.
  EXPECT_LT(map.GetCount() * 2, map.GetSlotCount());
}

}  // namespace
