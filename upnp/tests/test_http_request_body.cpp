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
constexpr uint64_t kGranted = FRW_HTTP_REQUEST_BODY_ALWAYS_GRANTED;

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
  const uint64_t sizes[] = {
      1, kFirst, kFirst + 1, kFirst + kBlock, kFirst + kBlock + 1, kGranted, kGranted + 1, 2097152};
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

// Receive may be called any number of times, split in any way, from sources
// that give any number of bytes per read: a new block's first bytes are read
// before it is taken, and a block cut short at the end of the granted bytes
// must still hold them.
TEST(HttpRequestBody, receives_split_in_any_way_hold_exactly_what_arrived) {
  struct Case {
    int line;
    std::vector<uint64_t> calls;
  };
  std::vector<Case> cases = {
      {__LINE__, {130000, 5000, 200000}},
      {__LINE__, {kGranted - 1, 3000, 70000}},
      {__LINE__, {kGranted - 100, 3000, 70000}},
      {__LINE__, {kGranted - 4095, 5000, 70000}},
      {__LINE__, {1, kGranted - 2, 2, 70000}},
      {__LINE__, {kFirst - 1, 2, kBlock, 1, kBlock + 1}},
      {__LINE__, {kFirst + kBlock, kBlock - 1, 4097, 1}},
  };
  cases.push_back({__LINE__, std::vector<uint64_t>(10, 16000)});
  // Many small receives, each landing inside a block of pages.
  cases.push_back({__LINE__, std::vector<uint64_t>(300, 1000)});
  const uint32_t pieces[] = {0, 1000, 4097};
  // A budget with room, and one other connections have filled: there only
  // the granted bytes pass, and the first refused block ends the body.
  const bool fullBudgets[] = {false, true};
  for (const Case& c : cases) {
    for (const uint32_t piece : pieces) {
      for (const bool full : fullBudgets) {
        SCOPED_TRACE("line " + std::to_string(c.line) + ", pieces of " + std::to_string(piece) +
                     (full ? ", full budget" : ""));
        uint64_t total = 0;
        for (const uint64_t count : c.calls) total += count;
        const std::string bytes = Pattern(total);
        const uint64_t limit = full ? 100000 : FRW_HTTP_REQUEST_BODY_BUDGET;
        auto budget = Budget(limit);
        const uint64_t others = full ? limit : 0;
        budget->Take(others);
        {
          FRW_HttpRequestBody body(budget);
          TestInputStream source(bytes);
          source.maxPerRead = piece;
          uint64_t received = 0;
          for (const uint64_t count : c.calls) {
            const TMV_Result result = body.Receive(source, count);
            uint64_t size = 0;
            EXPECT_EQ(TMV_SUCCESS, body.GetSize(size));
            EXPECT_GE(body.GetHeldBytes(), size);
            EXPECT_LT(body.GetHeldBytes(), size + kBlock);
            EXPECT_EQ(others + body.GetHeldBytes(), budget->GetHeld());
            EXPECT_LE(budget->GetHeld(), limit + kGranted);
            if (TMV_Failed(result)) {
              // Only a block past the granted bytes is refused, and what
              // came before it stays.
              EXPECT_TRUE(full);
              EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, result);
              EXPECT_EQ(kGranted, size);
              received = size;
              break;
            }
            received += count;
            EXPECT_EQ(received, size);
          }
          if (!full) {
            EXPECT_EQ(total, received);
          }
          ASSERT_EQ(TMV_SUCCESS, body.Seek(0));
          EXPECT_TRUE(ReadRest(body) == bytes.substr(0, received));
        }
        EXPECT_EQ(others, budget->GetHeld());
      }
    }
  }
}

// ---- The budget ----

TEST(HttpRequestBodyBudget, first_128_kib_of_a_body_always_pass_the_rest_only_within_the_limit) {
  struct Case {
    int line;
    uint64_t limit;
    uint64_t heldByOthers;  // by other connections' bodies
    uint64_t size;
    TMV_Result result;
    uint64_t held;  // by this body after the receive
  };
  const Case cases[] = {
      // A full budget: a control request with large metadata passes whole,
      // a byte beyond it does not, and what arrived before stays held.
      {__LINE__, 100000, 100000, 500, TMV_SUCCESS, 500},
      {__LINE__, 100000, 100000, kGranted, TMV_SUCCESS, kGranted},
      {__LINE__, 100000, 100000, kGranted + 1, TMV_ERROR_INVALID_PARAMETERS, kGranted},
      {__LINE__, 100000, 100000, 2097152, TMV_ERROR_INVALID_PARAMETERS, kGranted},
      // The granted bytes count: past them only what the limit leaves.
      {__LINE__, kGranted + 1000, 0, kGranted + 1000, TMV_SUCCESS, kGranted + 1000},
      {__LINE__, kGranted + 1000, 0, kGranted + 1001, TMV_ERROR_INVALID_PARAMETERS, kGranted},
      {__LINE__, kGranted + 1000, 1000, kGranted + 1, TMV_ERROR_INVALID_PARAMETERS, kGranted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("line " + std::to_string(c.line));
    auto budget = Budget(c.limit);
    budget->Take(c.heldByOthers);
    {
      FRW_HttpRequestBody body(budget);
      TestInputStream source(Pattern(c.size));
      source.maxPerRead = 7001;
      EXPECT_EQ(c.result, body.Receive(source, c.size));
      EXPECT_EQ(c.held, body.GetHeldBytes());
      EXPECT_EQ(c.heldByOthers + c.held, budget->GetHeld());
    }
    // Every byte goes back with the body.
    EXPECT_EQ(c.heldByOthers, budget->GetHeld());
  }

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
