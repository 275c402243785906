/*
 * Tests for TMV_DataBuffer that fix how it allocates, copies, compares and grows storage, and how
 * owned storage differs from memory lent to it. Each test builds a buffer and changes it through
 * SetData, SetDataSize, SetBufferSize, Reserve or Clear. It then checks the data size, the buffer
 * size and the data pointer. Owned storage grows either by doubling or to the exact size needed.
 * Lent memory refuses any growth past its length and stays untouched when a call fails.
 */
#include "runtime/streams/TMV_DataBuffer.h"

// Everything else after the header under test, which must compile on its own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/tests/support/TestStreams.h"

namespace {

using quorbel_test::Bytes;

TEST(DataBufferConstruction, sizes_and_ownership_follow_the_constructor) {
  // A default buffer holds no storage. A request for zero bytes also gives a null pointer rather
  // than an empty allocation.
  TMV_DataBuffer empty;
  EXPECT_EQ(nullptr, empty.GetData());
  EXPECT_EQ(0u, empty.GetBufferSize());
  EXPECT_EQ(0u, empty.GetDataSize());

  TMV_DataBuffer sized(32);
  EXPECT_NE(nullptr, sized.GetData());
  EXPECT_EQ(32u, sized.GetBufferSize());
  EXPECT_EQ(0u, sized.GetDataSize());
  EXPECT_EQ(nullptr, TMV_DataBuffer(0u).GetData());

  // With the third argument true the bytes are duplicated, so overwriting text[0] afterwards
  // leaves the buffer reading "hello". A zero length again allocates nothing.
  char text[] = "hello";
  TMV_DataBuffer copied(text, 5, true);
  text[0] = 'j';
  EXPECT_EQ("hello", Bytes(copied));
  EXPECT_EQ(5u, copied.GetBufferSize());
  EXPECT_EQ(nullptr, TMV_DataBuffer(text, 0, true).GetData());

  // With false the buffer points straight at text and treats all five bytes as valid data.
  TMV_DataBuffer lent(text, 5, false);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(text), lent.GetData());
  EXPECT_EQ(5u, lent.GetDataSize());
  // Lent memory cannot grow.
  EXPECT_EQ(TMV_ERROR_NOT_SUPPORTED, lent.Reserve(6));

  // The copy constructor sizes the new storage to the 3 valid bytes, not the 16 of capacity, and
  // gives it its own allocation.
  TMV_DataBuffer withSpare(16);
  ASSERT_EQ(TMV_SUCCESS, withSpare.SetData("abc", 3));
  TMV_DataBuffer copy(withSpare);
  EXPECT_EQ("abc", Bytes(copy));
  EXPECT_EQ(3u, copy.GetBufferSize());  // sized to the valid bytes only
  EXPECT_NE(withSpare.GetData(), copy.GetData());
}

// Assignment, unlike copy construction, keeps the source's full capacity of 16. It also replaces
// the lent 4-byte array with owned storage, which is why Reserve(64) then succeeds.
TEST(DataBufferConstruction, assignment_copies_the_whole_storage_and_owns_it) {
  TMV_DataBuffer source(16);
  ASSERT_EQ(TMV_SUCCESS, source.SetData("abc", 3));
  char lentMemory[4];
  TMV_DataBuffer target;
  target.SetBuffer(lentMemory, sizeof(lentMemory));
  target = source;
  EXPECT_EQ(16u, target.GetBufferSize());
  EXPECT_EQ("abc", Bytes(target));
  EXPECT_NE(reinterpret_cast<uint8_t*>(lentMemory), target.GetData());
  // Owned now, so it can grow.
  EXPECT_EQ(TMV_SUCCESS, target.Reserve(64));
  // Self-assignment through a reference must leave the contents intact.
  TMV_DataBuffer& alias = target;
  target = alias;
  EXPECT_EQ("abc", Bytes(target));
}

// Only the data size and the valid bytes take part in comparison. Capacities 8 and 64 still
// compare equal, "xy" differs from "xyz" by length, and two buffers with no data are equal.
TEST(DataBufferComparison, equal_means_same_valid_bytes_whatever_the_capacity) {
  TMV_DataBuffer a(8), b(64);
  ASSERT_EQ(TMV_SUCCESS, a.SetData("xyz", 3));
  ASSERT_EQ(TMV_SUCCESS, b.SetData("xyz", 3));
  EXPECT_TRUE(a == b);
  ASSERT_EQ(TMV_SUCCESS, b.SetData("xyZ", 3));
  EXPECT_FALSE(a == b);
  ASSERT_EQ(TMV_SUCCESS, b.SetData("xy", 2));
  EXPECT_TRUE(a != b);
  EXPECT_TRUE(TMV_DataBuffer() == TMV_DataBuffer(10));
}

// Reserve grows only when the request exceeds the current size, and then to the larger of twice
// the current size and the request. Starting from 0, doubling gives 0, so Reserve(5) lands on
// exactly 5.
TEST(DataBufferGrowth, reserve_doubles_unless_more_is_needed) {
  struct Row {
    int line;
    uint32_t start;
    uint32_t reserve;
    uint32_t expected;
  } rows[] = {
      {__LINE__, 8, 10, 16},  // doubled
      {__LINE__, 8, 40, 40},  // the need beats doubling
      {__LINE__, 8, 8, 8},    // enough already: nothing happens
      {__LINE__, 8, 0, 8},   {__LINE__, 0, 5, 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    TMV_DataBuffer buffer(row.start);
    EXPECT_EQ(TMV_SUCCESS, buffer.Reserve(row.reserve));
    EXPECT_EQ(row.expected, buffer.GetBufferSize());
  }
  // Growth compounds: 8 doubles to 16 for Reserve(10), then 40 exceeds 2*16=32, so 40 wins.
  TMV_DataBuffer buffer(8);
  buffer.Reserve(10);
  buffer.Reserve(40);
  EXPECT_EQ(40u, buffer.GetBufferSize());
}

// Reserve(5) on 4 bytes doubles to 8. SetDataSize(100) then allocates exactly 100, not a doubling.
// Every growth path copies the existing valid bytes across.
TEST(DataBufferGrowth, growing_keeps_the_valid_bytes) {
  TMV_DataBuffer buffer(4);
  ASSERT_EQ(TMV_SUCCESS, buffer.SetData("abcd", 4));
  ASSERT_EQ(TMV_SUCCESS, buffer.Reserve(5));
  EXPECT_EQ("abcd", Bytes(buffer));
  ASSERT_EQ(TMV_SUCCESS, buffer.SetDataSize(100));  // exactly, not doubled
  EXPECT_EQ(100u, buffer.GetBufferSize());
  EXPECT_EQ(0, std::memcmp(buffer.GetData(), "abcd", 4));
  ASSERT_EQ(TMV_SUCCESS, buffer.SetData("0123456789", 10));
  EXPECT_EQ(100u, buffer.GetBufferSize());  // fits: no reallocation
  // SetBufferSize may shrink down to the data size but not below it. Asking for 9 with 10 valid
  // bytes fails and keeps the data.
  ASSERT_EQ(TMV_SUCCESS, buffer.SetBufferSize(10));
  EXPECT_EQ("0123456789", Bytes(buffer));
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, buffer.SetBufferSize(9));
  EXPECT_EQ("0123456789", Bytes(buffer));
}

// Writes go straight into the lent array. Every attempt to outgrow its 16 bytes fails and leaves
// pointer, size and contents as they were. SetData reports INVALID_STATE where the other calls
// report NOT_SUPPORTED.
TEST(DataBufferLentMemory, growing_past_it_fails_and_changes_nothing) {
  uint8_t memory[16] = {};
  TMV_DataBuffer buffer;
  ASSERT_EQ(TMV_SUCCESS, buffer.SetBuffer(memory, sizeof(memory)));
  ASSERT_EQ(TMV_SUCCESS, buffer.SetData("lent", 4));
  EXPECT_EQ(0, std::memcmp(memory, "lent", 4));  // written in place

  EXPECT_EQ(TMV_ERROR_NOT_SUPPORTED, buffer.SetDataSize(20));
  EXPECT_EQ(TMV_ERROR_INVALID_STATE, buffer.SetData("01234567890123456789", 20));
  EXPECT_EQ(TMV_ERROR_NOT_SUPPORTED, buffer.SetBufferSize(32));
  EXPECT_EQ(TMV_ERROR_NOT_SUPPORTED, buffer.Reserve(17));
  EXPECT_EQ(memory, buffer.GetData());
  EXPECT_EQ(16u, buffer.GetBufferSize());
  EXPECT_EQ("lent", Bytes(buffer));

  EXPECT_EQ(TMV_SUCCESS, buffer.SetDataSize(16));  // within the memory: fine
  EXPECT_EQ(TMV_SUCCESS, buffer.Reserve(16));
}

// Clear drops the pointer and the size, yet the buffer still counts as lent, so even a one-byte
// SetDataSize fails.
TEST(DataBufferLentMemory, clearing_forgets_the_memory_but_stays_lent) {
  uint8_t memory[8];
  TMV_DataBuffer buffer;
  buffer.SetBuffer(memory, sizeof(memory));
  ASSERT_EQ(TMV_SUCCESS, buffer.Clear());
  EXPECT_EQ(nullptr, buffer.GetData());
  EXPECT_EQ(0u, buffer.GetBufferSize());
  EXPECT_EQ(TMV_ERROR_NOT_SUPPORTED, buffer.SetDataSize(1));
}

// The source here overlaps the buffer's own storage: bytes 2..7 move to the front. Passing null
// instead sets the size and keeps the bytes already there.
TEST(DataBufferData, set_data_may_take_the_buffers_own_bytes) {
  TMV_DataBuffer buffer(16);
  ASSERT_EQ(TMV_SUCCESS, buffer.SetData("0123456789", 10));
  ASSERT_EQ(TMV_SUCCESS, buffer.SetData(buffer.GetData() + 2, 6));
  EXPECT_EQ("234567", Bytes(buffer));
  // Null data sets the size alone.
  ASSERT_EQ(TMV_SUCCESS, buffer.SetData(nullptr, 3));
  EXPECT_EQ("234", Bytes(buffer));
}

// Shrinking the data size keeps the same storage. Growing it back within capacity exposes the old
// bytes again.
TEST(DataBufferData, shrinking_the_data_keeps_the_storage) {
  TMV_DataBuffer buffer(16);
  ASSERT_EQ(TMV_SUCCESS, buffer.SetData("abcdef", 6));
  const uint8_t* storage = buffer.GetData();
  ASSERT_EQ(TMV_SUCCESS, buffer.SetDataSize(2));
  EXPECT_EQ(storage, buffer.GetData());
  EXPECT_EQ("ab", Bytes(buffer));
  // Bytes past the data size are not cleared.
  ASSERT_EQ(TMV_SUCCESS, buffer.SetDataSize(6));
  EXPECT_EQ("abcdef", Bytes(buffer));
}

}  // namespace
