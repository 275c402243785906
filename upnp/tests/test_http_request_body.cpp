#include "upnp/http/FRW_HttpRequestBody.h"

// The header under test comes first, so it is seen to compile on its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/tests/support/TestStreams.h"

namespace {

using quorbel_test::TestInputStream;

constexpr uint64_t kFirst = FRW_HTTP_REQUEST_BODY_FIRST_BLOCK;
constexpr uint64_t kBlock = FRW_HTTP_REQUEST_BODY_BLOCK;

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + i / 4093) % 251);
  return bytes;
}

// Everything from the read position on, read a few odd-sized pieces at a
// time.
std::string ReadRest(FRW_HttpRequestBody& body) {
  std::string bytes;
  for (;;) {
    char piece[5003];
    uint32_t got = 0;
    const TMV_Result result = body.Read(piece, sizeof piece, &got);
    if (result == TMV_ERROR_END_OF_STREAM) return bytes;
    EXPECT_EQ(TMV_SUCCESS, result);
    if (TMV_Failed(result) || got == 0) return bytes;
    bytes.append(piece, got);
  }
}

TMV_Reference<FRW_HttpRequestBodyBudget> Budget(uint64_t limit) {
  return TMV_Reference<FRW_HttpRequestBodyBudget>(new FRW_HttpRequestBodyBudget(limit));
}

// ---- Holding what arrived ----

TEST(HttpRequestBody, a_whole_body_is_held_in_exactly_its_bytes_and_reads_back_from_any_point) {
  const uint64_t sizes[] = {1, kFirst, kFirst + 1, kFirst + kBlock, kFirst + kBlock + 1, 2097152};
  for (const uint64_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string bytes = Pattern(size);
    auto budget = Budget(FRW_HTTP_REQUEST_BODY_BUDGET);
    {
      FRW_HttpRequestBody body(budget);
      TestInputStream source(bytes);
      source.maxPerRead = 7001;  // reads that end inside blocks
      ASSERT_EQ(TMV_SUCCESS, body.Receive(source, size));
      uint64_t total = 0;
      EXPECT_EQ(TMV_SUCCESS, body.GetSize(total));
      EXPECT_EQ(size, total);
      // Blocks are sized for what is still to come: nothing beyond it.
      EXPECT_EQ(size, body.GetHeldBytes());
      EXPECT_EQ(size, budget->GetHeld());
      EXPECT_TRUE(ReadRest(body) == bytes);

      // Back into the second block, then to the end and past it.
      const uint64_t middle = size > kFirst + 10 ? kFirst + 10 : size / 2;
      ASSERT_EQ(TMV_SUCCESS, body.Seek(middle));
      uint64_t at = 0;
      EXPECT_EQ(TMV_SUCCESS, body.Tell(at));
      EXPECT_EQ(middle, at);
      uint64_t available = 0;
      EXPECT_EQ(TMV_SUCCESS, body.GetAvailable(available));
      EXPECT_EQ(size - middle, available);
      EXPECT_TRUE(ReadRest(body) == bytes.substr(middle));
      EXPECT_EQ(TMV_SUCCESS, body.Seek(size));
      char byte = 0;
      EXPECT_EQ(TMV_ERROR_END_OF_STREAM, body.Read(&byte, 1));
      EXPECT_EQ(TMV_ERROR_OUT_OF_RANGE, body.Seek(size + 1));
    }
    EXPECT_EQ(0u, budget->GetHeld());
  }
}

TEST(HttpRequestBody, a_body_cut_short_holds_at_most_one_block_beyond_what_arrived) {
  const uint64_t declared = 2097152;
  const uint64_t arrived[] = {1, kFirst, kFirst + 1, 100000, 1000000};
  for (const uint64_t count : arrived) {
    SCOPED_TRACE(count);
    auto budget = Budget(FRW_HTTP_REQUEST_BODY_BUDGET);
    FRW_HttpRequestBody body(budget);
    TestInputStream source(Pattern(count));
    EXPECT_EQ(TMV_ERROR_END_OF_STREAM, body.Receive(source, declared));
    EXPECT_GE(body.GetHeldBytes(), count);
    EXPECT_LT(body.GetHeldBytes(), count + kBlock);
    EXPECT_EQ(body.GetHeldBytes(), budget->GetHeld());
  }
}

// ---- The budget ----

TEST(HttpRequestBodyBudget, a_first_block_always_passes_and_later_ones_only_within_the_limit) {
  auto budget = Budget(100000);
  FRW_HttpRequestBody holding(budget);
  TestInputStream first(Pattern(80000));
  ASSERT_EQ(TMV_SUCCESS, holding.Receive(first, 80000));
  EXPECT_EQ(80000u, budget->GetHeld());
  {
    // Its first block takes the total past the limit; its second would
    // take it further and is refused, with what arrived still held.
    FRW_HttpRequestBody refused(budget);
    TestInputStream second(Pattern(50000));
    EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, refused.Receive(second, 50000));
    EXPECT_EQ(kFirst, refused.GetHeldBytes());
    EXPECT_EQ(80000u + kFirst, budget->GetHeld());
    // A small body still passes, beside it.
    FRW_HttpRequestBody small(budget);
    TestInputStream third(Pattern(500));
    EXPECT_EQ(TMV_SUCCESS, small.Receive(third, 500));
  }
  EXPECT_EQ(80000u, budget->GetHeld());

  // The counter itself: within the limit exactly, and never below zero.
  FRW_HttpRequestBodyBudget counter(10);
  EXPECT_TRUE(counter.TryTake(10));
  EXPECT_FALSE(counter.TryTake(1));
  counter.Give(4);
  EXPECT_FALSE(counter.TryTake(5));
  EXPECT_TRUE(counter.TryTake(4));
  counter.Take(7);
  EXPECT_EQ(17u, counter.GetHeld());
  counter.Give(100);
  EXPECT_EQ(0u, counter.GetHeld());
  EXPECT_FALSE(counter.TryTake(UINT64_MAX));
}

}  // namespace
