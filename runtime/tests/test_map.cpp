/*
 * Tests TMV_Map, whose entries keep insertion order and are reached through GetEntries, a list of
 * entry pointers. Entries flattens that list into key/value pairs and checks the count, so each
 * test can compare the whole contents in order. Get adds a value-initialized entry for a missing
 * key, while GetEntry and HasKey only look the key up.
 */
#include "runtime/text/TMV_Map.h"

// The header under test comes first, so it is seen to compile on its own.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "runtime/text/TMV_String.h"

namespace {

using Pairs = std::vector<std::pair<int, std::string>>;

Pairs Entries(const TMV_Map<int, std::string>& map) {
  Pairs pairs;
  for (const auto* entry : map.GetEntries()) {
    pairs.emplace_back(entry->GetKey(), entry->GetValue());
  }
  EXPECT_EQ(static_cast<int32_t>(pairs.size()), map.GetEntryCount());
  return pairs;
}

TEST(MapPut, replaces_an_existing_value_and_keeps_insertion_order) {
  TMV_Map<int, std::string> map;
  EXPECT_EQ(TMV_SUCCESS, map.Put(2, "two"));
  EXPECT_EQ(TMV_SUCCESS, map.Put(1, "one"));
  // Putting an existing key replaces its value in place, so key 2 stays first.
  EXPECT_EQ(TMV_SUCCESS, map.Put(2, "deux"));
  EXPECT_EQ((Pairs{{2, "deux"}, {1, "one"}}), Entries(map));
}

TEST(MapGet, appends_an_empty_value_for_a_missing_key) {
  TMV_Map<int, std::string> map;
  EXPECT_EQ(TMV_SUCCESS, map.Put(1, "one"));
  EXPECT_EQ("one", map.Get(1));
  // The missing key 5 is appended with an empty value. The returned reference can be assigned, as
  // with key 7 below.
  EXPECT_EQ("", map.Get(5));
  EXPECT_EQ((Pairs{{1, "one"}, {5, ""}}), Entries(map));
  map.Get(7) = "seven";
  EXPECT_EQ("seven", map.Get(7));

  TMV_Map<int, int*> pointers;
  // The value is value-initialized, so a pointer value comes back null.
  EXPECT_EQ(nullptr, pointers.Get(3));
}

TEST(MapGetEntry, looks_up_without_adding) {
  TMV_Map<int, std::string> map;
  EXPECT_EQ(TMV_SUCCESS, map.Put(1, "one"));
  ASSERT_NE(nullptr, map.GetEntry(1));
  EXPECT_EQ("one", map.GetEntry(1)->GetValue());
  EXPECT_EQ(nullptr, map.GetEntry(2));
  EXPECT_FALSE(map.HasKey(2));
  EXPECT_EQ(1, map.GetEntryCount());
}

TEST(MapErase, deletes_the_entry_or_reports_none) {
  TMV_Map<int, std::string> map;
  EXPECT_EQ(TMV_SUCCESS, map.Put(1, "one"));
  EXPECT_EQ(TMV_SUCCESS, map.Put(2, "two"));
  EXPECT_EQ(TMV_SUCCESS, map.Put(3, "three"));
  EXPECT_EQ(TMV_SUCCESS, map.Erase(2));
  EXPECT_EQ((Pairs{{1, "one"}, {3, "three"}}), Entries(map));
  EXPECT_EQ(TMV_ERROR_NO_SUCH_ITEM, map.Erase(2));
  // The key given may be the entry's own.
  EXPECT_EQ(TMV_SUCCESS, map.Erase(map.GetEntries().GetFirstNode()->GetItem()->GetKey()));
  EXPECT_EQ((Pairs{{3, "three"}}), Entries(map));
  map.Clear();
  EXPECT_EQ(Pairs{}, Entries(map));
}

TEST(MapCopy, copies_are_deep_and_independent) {
  TMV_Map<int, std::string> map;
  EXPECT_EQ(TMV_SUCCESS, map.Put(1, "one"));
  // The copy is deep: later changes to the map leave the copy at {1, "one"} until assignment
  // replaces its contents.
  TMV_Map<int, std::string> copy(map);
  EXPECT_EQ(TMV_SUCCESS, map.Put(1, "uno"));
  EXPECT_EQ(TMV_SUCCESS, map.Put(2, "two"));
  EXPECT_EQ((Pairs{{1, "one"}}), Entries(copy));
  copy = map;
  EXPECT_EQ((Pairs{{1, "uno"}, {2, "two"}}), Entries(copy));
  TMV_Map<int, std::string> moved(std::move(copy));
  EXPECT_EQ((Pairs{{1, "uno"}, {2, "two"}}), Entries(moved));
}

TEST(MapTextKeys, compare_exactly_with_letter_case) {
  TMV_Map<TMV_String, TMV_String> map;
  EXPECT_EQ(TMV_SUCCESS, map.Put("dt:dt", "ui4"));
  EXPECT_EQ(TMV_SUCCESS, map.Put("DT:DT", "string"));
  EXPECT_EQ(TMV_SUCCESS, map.Put("dt:dt", "i4"));
  EXPECT_EQ(2, map.GetEntryCount());
  // Keys compare with letter case, so "dt:dt" and "DT:DT" are two entries.
  EXPECT_TRUE(map.Get("dt:dt") == "i4");
  EXPECT_TRUE(map.Get("DT:DT") == "string");
  EXPECT_TRUE(map.Get("Dt:dt").IsEmpty());
  // Get on the missing "Dt:dt" added a third entry.
  EXPECT_EQ(3, map.GetEntryCount());
  EXPECT_EQ(TMV_SUCCESS, map.Erase("DT:DT"));
  EXPECT_EQ(TMV_ERROR_NO_SUCH_ITEM, map.Erase("DT:DT"));
}

}  // namespace
