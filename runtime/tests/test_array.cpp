/*
 * Checks TMV_Array's capacity policy, the results of Reserve, Add, Erase and Find, and its copy
 * and move. Capacity starts at as many items as fit in 128 bytes and then doubles, unless Reserve
 * asks for more than double. Helper types count live objects or throw from a copy, so destruction
 * and a failure during growth can be seen. Each table row carries its own line number, so a
 * failing row names itself.
 */
#include "runtime/text/TMV_Array.h"

// The header under test comes first, so it is seen to compile on its own.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "runtime/text/TMV_Reference.h"

namespace {

// The size of an icon record: 40 bytes, so three fit in the first 128.
struct IconLike {
  char bytes[40];
};

// The capacities seen while adding count items one by one, each recorded
// when it changes.
template <typename T>
std::vector<uint32_t> CapacitiesWhileAdding(int count) {
  TMV_Array<T> array;
  std::vector<uint32_t> seen;
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(TMV_SUCCESS, array.Add(T()));
    // Only a change is recorded, so 33 pointers give 16, 32, 64: the 17th add doubles 16 to 32 and
    // the 33rd doubles 32 to 64.
    if (seen.empty() || seen.back() != array.GetCapacity()) seen.push_back(array.GetCapacity());
  }
  EXPECT_EQ(static_cast<uint32_t>(count), array.GetItemCount());
  return seen;
}

std::vector<int> Items(const TMV_Array<int>& array) {
  return std::vector<int>(array.begin(), array.end());
}

// live counts constructions minus destructions over every copy, so it returns to 0 only if the
// array destroyed each item it held.
struct Tracked {
  static int live;
  int value;
  explicit Tracked(int v = 0) : value(v) { ++live; }
  Tracked(const Tracked& other) : value(other.value) { ++live; }
  Tracked& operator=(const Tracked&) = default;
  ~Tracked() { --live; }
};
int Tracked::live = 0;

// Its copy throws once the countdown reaches zero; it has no move, so growth
// must copy.
struct ThrowingCopy {
  static int countdown;
  int value;
  explicit ThrowingCopy(int v) : value(v) {}
  ThrowingCopy(const ThrowingCopy& other) : value(other.value) {
    // The post-decrement compares the old value: with countdown 1 the first copy succeeds and
    // leaves 0, and the second throws; from -1 it only goes further below 0.
    if (countdown-- == 0) throw std::runtime_error("copy");
  }
  ThrowingCopy& operator=(const ThrowingCopy&) = default;
};
int ThrowingCopy::countdown = -1;

TEST(ArrayGrowth, starts_with_128_bytes_of_items_then_doubles) {
  EXPECT_EQ((std::vector<uint32_t>{16, 32, 64}), CapacitiesWhileAdding<void*>(33));
  // 16 pointers, 4 references and 3 forty-byte records each make the first capacity, and every
  // later step doubles.
  EXPECT_EQ((std::vector<uint32_t>{4, 8, 16}), CapacitiesWhileAdding<TMV_Reference<int>>(9));
  EXPECT_EQ((std::vector<uint32_t>{3, 6, 12}), CapacitiesWhileAdding<IconLike>(7));
}

TEST(ArrayReserve, jumps_straight_to_a_request_past_double) {
  struct Row {
    int line;
    uint32_t initial;  // reserved first (0: none)
    uint64_t request;
    uint32_t capacity;
  };
  // With 4 reserved, asking for 5 doubles to 8, but asking for 9 (past double) gives exactly 9. A
  // request at or below the capacity never shrinks it, 3 from empty still gets the starting 4, and
  // 0 from empty allocates nothing.
  const Row rows[] = {
      {__LINE__, 0, 100, 100}, {__LINE__, 0, 3, 4}, {__LINE__, 4, 5, 8}, {__LINE__, 4, 9, 9},
      {__LINE__, 8, 8, 8},     {__LINE__, 8, 2, 8}, {__LINE__, 0, 0, 0},
  };
  for (const Row& row : rows) {
    TMV_Array<TMV_Reference<int>> array;
    if (row.initial != 0) {
      ASSERT_EQ(TMV_SUCCESS, array.Reserve(row.initial));
    }
    EXPECT_EQ(TMV_SUCCESS, array.Reserve(row.request)) << "line " << row.line;
    EXPECT_EQ(row.capacity, array.GetCapacity()) << "line " << row.line;
  }
}

TEST(ArrayReserve, refuses_more_than_32_bits_of_items_without_allocating) {
  TMV_Array<int> array;
  EXPECT_EQ(TMV_SUCCESS, array.Add(7));
  // 2^32 items cannot be counted in 32 bits, so both requests fail and the one int keeps its
  // capacity of 32 (128 / 4) and its value.
  EXPECT_EQ(TMV_ERROR_OUT_OF_RANGE, array.Reserve(uint64_t{UINT32_MAX} + 1));
  EXPECT_EQ(TMV_ERROR_OUT_OF_RANGE, array.Reserve(UINT64_MAX));
  EXPECT_EQ(32u, array.GetCapacity());
  EXPECT_EQ((std::vector<int>{7}), Items(array));
}

TEST(ArrayReserve, keeps_the_array_unchanged_when_a_copy_throws) {
  TMV_Array<ThrowingCopy> array;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(TMV_SUCCESS, array.Add(ThrowingCopy(i)));
  // With capacity 32, Reserve(100) must copy all three items into new storage, and the throw on
  // the second copy must leave the old storage in place.
  ThrowingCopy::countdown = 1;  // the second item's copy fails
  EXPECT_THROW((void)array.Reserve(100), std::runtime_error);
  ThrowingCopy::countdown = -1;
  EXPECT_EQ(32u, array.GetCapacity());
  ASSERT_EQ(3u, array.GetItemCount());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(i, array[i].value);
}

TEST(ArrayAdd, copies_an_own_item_safely_while_growing) {
  TMV_Array<TMV_Reference<int>> array;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(TMV_SUCCESS, array.Add(TMV_Reference<int>(new int(i))));
  ASSERT_EQ(4u, array.GetCapacity());
  // array[0] refers into the storage that the 5th add replaces, so Add must take its copy before
  // the old items go.
  EXPECT_EQ(TMV_SUCCESS, array.Add(array[0]));
  EXPECT_EQ(8u, array.GetCapacity());
  EXPECT_TRUE(array[4] == array[0]);
  EXPECT_EQ(0, *array[4]);
}

TEST(ArrayErase, removes_an_inclusive_range_or_refuses_a_bad_one) {
  struct Row {
    int line;
    uint32_t first;
    uint32_t last;
    TMV_Result result;
    std::vector<int> after;
  };
  // Ranges are inclusive: (1, 2) removes two items and (4, 4) one. A first past the last, an index
  // at or past 5, or -1 cast to UINT32_MAX is refused and leaves all five items.
  const Row rows[] = {
      {__LINE__, 1, 2, TMV_SUCCESS, {0, 3, 4}},
      {__LINE__, 0, 4, TMV_SUCCESS, {}},
      {__LINE__, 4, 4, TMV_SUCCESS, {0, 1, 2, 3}},
      {__LINE__, 0, 0, TMV_SUCCESS, {1, 2, 3, 4}},
      {__LINE__, 3, 1, TMV_ERROR_INVALID_PARAMETERS, {0, 1, 2, 3, 4}},
      {__LINE__, 5, 5, TMV_ERROR_INVALID_PARAMETERS, {0, 1, 2, 3, 4}},
      {__LINE__, 2, 5, TMV_ERROR_INVALID_PARAMETERS, {0, 1, 2, 3, 4}},
      {__LINE__, static_cast<uint32_t>(-1), 2, TMV_ERROR_INVALID_PARAMETERS, {0, 1, 2, 3, 4}},
  };
  for (const Row& row : rows) {
    TMV_Array<int> array;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(TMV_SUCCESS, array.Add(i));
    EXPECT_EQ(row.result, array.Erase(row.first, row.last)) << "line " << row.line;
    EXPECT_EQ(row.after, Items(array)) << "line " << row.line;
  }
}

TEST(ArrayErase, destroys_the_vacated_items) {
  {
    TMV_Array<Tracked> array;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(TMV_SUCCESS, array.Add(Tracked(i)));
    EXPECT_EQ(5, Tracked::live);
    // Erasing 1 and 2 shifts 3 and 4 down and destroys two objects, so live falls from 5 to 3 and
    // slot 1 holds 3.
    EXPECT_EQ(TMV_SUCCESS, array.Erase(1, 2));
    EXPECT_EQ(3, Tracked::live);
    EXPECT_EQ(3, array[1].value);
  }
  EXPECT_EQ(0, Tracked::live);
}

TEST(ArrayErase, releases_erased_handles) {
  TMV_Reference<int> kept(new int(1));
  TMV_Reference<int> erased(new int(2));
  TMV_Array<TMV_Reference<int>> array;
  EXPECT_EQ(TMV_SUCCESS, array.Add(erased));
  EXPECT_EQ(TMV_SUCCESS, array.Add(kept));
  // With this handle cleared, the array holds the only reference to the 2, so Erase(0) is what
  // releases it.
  erased = nullptr;
  EXPECT_EQ(TMV_SUCCESS, array.Erase(0));
  ASSERT_EQ(1u, array.GetItemCount());
  EXPECT_TRUE(array[0] == kept);
}

TEST(ArrayFind, copies_out_the_first_accepted_item) {
  TMV_Array<int> array;
  for (int i : {5, 8, 10}) EXPECT_EQ(TMV_SUCCESS, array.Add(i));
  int found = 0;
  EXPECT_EQ(TMV_SUCCESS, array.Find([](int item) { return item % 2 == 0; }, found));
  EXPECT_EQ(8, found);
  // On no match Find leaves the output as it was, so found keeps the 8 from the first call.
  EXPECT_EQ(TMV_ERROR_NO_SUCH_ITEM, array.Find([](int item) { return item > 10; }, found));
  EXPECT_EQ(8, found);
}

TEST(ArrayCopy, copies_are_independent) {
  TMV_Array<int> source;
  for (int i : {1, 2, 3}) EXPECT_EQ(TMV_SUCCESS, source.Add(i));
  TMV_Array<int> copy(source);
  source[0] = 9;
  EXPECT_EQ((std::vector<int>{1, 2, 3}), Items(copy));
  // Assignment copies the source's current items, including the 9 written after the first copy.
  copy = source;
  EXPECT_EQ((std::vector<int>{9, 2, 3}), Items(copy));
  TMV_Array<int> moved(std::move(copy));
  EXPECT_EQ((std::vector<int>{9, 2, 3}), Items(moved));
  EXPECT_EQ(0u, copy.GetItemCount());  // NOLINT: moved-from state is defined
}

}  // namespace
