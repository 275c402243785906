/*
 * Tests TMV_List, a list whose nodes link both to the next and to the previous node. Items walks
 * the list both ways and compares the result with GetItemCount, so every test that reads contents
 * through it also checks the links and the count. Tracked counts live instances in a static field,
 * which lets Clear, Remove and destruction be checked for leaked or doubly destroyed items. Each
 * test that uses Tracked ends with the count back at 0, so the next one starts clean.
 */
#include "runtime/text/TMV_List.h"

// The header under test comes first, so it is seen to compile on its own.
#include <gtest/gtest.h>

#include <vector>

namespace {

// The items from the head, checked against the walk from the tail so a broken
// previous link shows up as well.
std::vector<int> Items(const TMV_List<int>& list) {
  std::vector<int> forward;
  for (auto* node = list.GetFirstNode(); node != nullptr; node = node->GetNext()) {
    forward.push_back(node->GetItem());
  }
  std::vector<int> backward;
  for (auto* node = list.GetLastNode(); node != nullptr; node = node->GetPrevious()) {
    // Inserting at the front turns the tail-to-head walk back into head-to-tail order, so the two
    // vectors must match exactly.
    backward.insert(backward.begin(), node->GetItem());
  }
  EXPECT_EQ(forward, backward);
  EXPECT_EQ(static_cast<int32_t>(forward.size()), list.GetItemCount());
  return forward;
}

TMV_List<int> ListOf(std::initializer_list<int> items) {
  TMV_List<int> list;
  // Every Add is checked, so a failed append shows up as a failure in the caller's test.
  for (int item : items) EXPECT_EQ(TMV_SUCCESS, list.Add(item));
  return list;
}

// Counts live instances so destruction of items can be checked.
struct Tracked {
  // Shared by all Tracked objects: it rises in both constructors and falls in the destructor.
  static int live;
  int value;
  explicit Tracked(int v) : value(v) { ++live; }
  // Counts copies too, because Add(Tracked(5)) makes a temporary plus the list's own copy, and
  // both are destroyed.
  Tracked(const Tracked& other) : value(other.value) { ++live; }
  // Assignment creates no object, so it leaves the count alone.
  Tracked& operator=(const Tracked&) = default;
  ~Tracked() { --live; }
  bool operator==(const Tracked& other) const { return value == other.value; }
};
int Tracked::live = 0;

TEST(ListAdd, appends_at_the_tail_in_order) {
  TMV_List<int> list;
  EXPECT_EQ(0, list.GetItemCount());
  EXPECT_EQ(nullptr, list.GetFirstNode());
  EXPECT_EQ(nullptr, list.GetLastNode());
  EXPECT_EQ(TMV_SUCCESS, list.Add(1));
  EXPECT_EQ(TMV_SUCCESS, list.Add(2));
  EXPECT_EQ(TMV_SUCCESS, list.Add(3));
  EXPECT_EQ((std::vector<int>{1, 2, 3}), Items(list));
}

TEST(ListInsert, links_before_the_given_node_or_at_the_tail) {
  TMV_List<int> list = ListOf({2, 4});
  EXPECT_EQ(TMV_SUCCESS, list.Insert(1, list.GetFirstNode()));
  // Insert links before the given node, so 3 lands ahead of the tail 4. A null node appends at the
  // tail.
  EXPECT_EQ(TMV_SUCCESS, list.Insert(3, list.GetLastNode()));
  EXPECT_EQ(TMV_SUCCESS, list.Insert(5, nullptr));
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), Items(list));
}

TEST(ListRemove, removes_first_or_every_match_and_reports_no_match) {
  struct Row {
    int line;
    std::vector<int> before;
    int item;
    bool all;
    TMV_Result result;
    std::vector<int> after;
  };
  const Row rows[] = {
      {__LINE__, {1, 2, 1, 3, 1}, 1, false, TMV_SUCCESS, {2, 1, 3, 1}},
      {__LINE__, {1, 2, 1, 3, 1}, 1, true, TMV_SUCCESS, {2, 3}},
      {__LINE__, {1, 2, 3}, 3, false, TMV_SUCCESS, {1, 2}},
      {__LINE__, {1, 2, 3}, 9, false, TMV_ERROR_NO_SUCH_ITEM, {1, 2, 3}},
      {__LINE__, {1, 2, 3}, 9, true, TMV_ERROR_NO_SUCH_ITEM, {1, 2, 3}},
      {__LINE__, {}, 1, true, TMV_ERROR_NO_SUCH_ITEM, {}},
      {__LINE__, {7, 7}, 7, true, TMV_SUCCESS, {}},
  };
  for (const Row& row : rows) {
    TMV_List<int> list;
    for (int item : row.before) EXPECT_EQ(TMV_SUCCESS, list.Add(item));
    EXPECT_EQ(row.result, list.Remove(row.item, row.all)) << "line " << row.line;
    EXPECT_EQ(row.after, Items(list)) << "line " << row.line;
  }
}

TEST(ListRemove, accepts_an_item_held_by_the_list_itself) {
  // Without care the comparison would read the item of a deleted node (ASan).
  TMV_List<Tracked> list;
  EXPECT_EQ(TMV_SUCCESS, list.Add(Tracked(5)));
  EXPECT_EQ(TMV_SUCCESS, list.Add(Tracked(6)));
  EXPECT_EQ(TMV_SUCCESS, list.Add(Tracked(5)));
  EXPECT_EQ(TMV_SUCCESS, list.Add(Tracked(5)));
  // The argument refers to the head's own item, which is the first one deleted. The later 5s must
  // still be matched, leaving only 6.
  EXPECT_EQ(TMV_SUCCESS, list.Remove(list.GetFirstNode()->GetItem(), true));
  ASSERT_EQ(1, list.GetItemCount());
  EXPECT_EQ(6, list.GetFirstNode()->GetItem().value);
  list.Clear();
  // Zero shows that the temporaries, the removed items and the remaining one were each destroyed.
  EXPECT_EQ(0, Tracked::live);
}

TEST(ListErase, unlinks_head_middle_and_tail) {
  TMV_List<int> list = ListOf({1, 2, 3, 4, 5});
  // Erases the second node, then the head, then the tail three times, checking the links after
  // each step until the list is empty.
  EXPECT_EQ(TMV_SUCCESS, list.Erase(list.GetFirstNode()->GetNext()));
  EXPECT_EQ((std::vector<int>{1, 3, 4, 5}), Items(list));
  EXPECT_EQ(TMV_SUCCESS, list.Erase(list.GetFirstNode()));
  EXPECT_EQ((std::vector<int>{3, 4, 5}), Items(list));
  EXPECT_EQ(TMV_SUCCESS, list.Erase(list.GetLastNode()));
  EXPECT_EQ((std::vector<int>{3, 4}), Items(list));
  EXPECT_EQ(TMV_SUCCESS, list.Erase(list.GetLastNode()));
  EXPECT_EQ(TMV_SUCCESS, list.Erase(list.GetLastNode()));
  EXPECT_EQ(std::vector<int>{}, Items(list));
  // A null node is a parameter error.
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, list.Erase(nullptr));
}

TEST(ListClear, destroys_every_item_and_empties_the_list) {
  {
    TMV_List<Tracked> list;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(TMV_SUCCESS, list.Add(Tracked(i)));
    EXPECT_EQ(4, Tracked::live);
    list.Clear();
    EXPECT_EQ(0, Tracked::live);
    EXPECT_EQ(0, list.GetItemCount());
    EXPECT_EQ(nullptr, list.GetFirstNode());
    EXPECT_EQ(nullptr, list.GetLastNode());
    // Adding after Clear shows the list is still usable. The check after the scope shows the
    // destructor frees this new item.
    EXPECT_EQ(TMV_SUCCESS, list.Add(Tracked(9)));
  }
  EXPECT_EQ(0, Tracked::live);
}

TEST(ListCopy, assignment_replaces_the_items_with_copies_in_order) {
  TMV_List<int> source = ListOf({1, 2, 3});
  TMV_List<int> target = ListOf({8, 9});
  target = source;
  EXPECT_EQ((std::vector<int>{1, 2, 3}), Items(target));
  EXPECT_EQ(TMV_SUCCESS, source.Add(4));
  // The target holds its own copies, so adding 4 to the source does not reach it.
  EXPECT_EQ((std::vector<int>{1, 2, 3}), Items(target));
  TMV_List<int>& alias = target;
  // Assigning through an alias is self-assignment, and the items must survive it.
  target = alias;
  EXPECT_EQ((std::vector<int>{1, 2, 3}), Items(target));
  TMV_List<int> copied(source);
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), Items(copied));
  // Moving keeps the four items in order in the new list.
  TMV_List<int> moved(std::move(copied));
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), Items(moved));
}

TEST(ListFind, copies_out_the_first_match_or_reports_none) {
  TMV_List<int> list = ListOf({1, 4, 6, 8});
  int found = -1;
  // Finds the first match in order, 4 rather than 6 or 8.
  EXPECT_EQ(TMV_SUCCESS, list.Find([](int item) { return item % 2 == 0; }, found));
  EXPECT_EQ(4, found);
  found = -1;
  EXPECT_EQ(TMV_ERROR_NO_SUCH_ITEM, list.Find([](int item) { return item > 8; }, found));
  // On no match the output is left untouched at -1.
  EXPECT_EQ(-1, found);
}

TEST(ListApply, stops_at_the_first_failure_and_returns_it) {
  TMV_List<int> list = ListOf({1, 2, 3, 4});
  std::vector<int> seen;
  TMV_Result result = list.Apply([&](int item) {
    seen.push_back(item);
    // Returning a failure at item 3 stops the walk, so 4 is never seen and the timeout is
    // returned.
    return item == 3 ? TMV_ERROR_TIMEOUT : TMV_SUCCESS;
  });
  EXPECT_EQ(TMV_ERROR_TIMEOUT, result);
  EXPECT_EQ((std::vector<int>{1, 2, 3}), seen);
  seen.clear();
  // A callback taking int& changes the stored items in place.
  EXPECT_EQ(TMV_SUCCESS, list.Apply([&](int& item) {
    item *= 10;
    return TMV_SUCCESS;
  }));
  EXPECT_EQ((std::vector<int>{10, 20, 30, 40}), Items(list));
}

TEST(ListIteration, range_for_visits_items_from_the_head) {
  const TMV_List<int> list = ListOf({3, 1, 2});
  std::vector<int> seen;
  // Range-for works on a const list and visits the items from the head.
  for (int item : list) seen.push_back(item);
  EXPECT_EQ((std::vector<int>{3, 1, 2}), seen);
}

}  // namespace
