/*
 * Tests the shared reading helpers of TMV_InputStream through a scripted TestInputStream and a
 * TMV_MemoryStream. ReadFully gathers exact counts, Skip moves from the position Tell reports,
 * Load fills a TMV_DataBuffer under a size ceiling, and the typed reads decode big-endian
 * integers. Each test sets the scripted source's per-read cap, failing read, size, availability or
 * seekability, and checks its read count, so that one behaviour is pinned at a time. The last test
 * shows that a delegating stream routes seek and tell to its InputSeek and InputTell.
 */
#include "runtime/streams/TMV_InputStream.h"

// Everything else after the header under test, which must compile on its own.
#include <gtest/gtest.h>

#include <string>

#include "runtime/streams/TMV_DataBuffer.h"
#include "runtime/streams/TMV_MemoryStream.h"
#include "runtime/tests/support/TestStreams.h"

namespace {

using quorbel_test::Bytes;
using quorbel_test::TestInputStream;

// ---- ReadFully ----

TEST(InputStreamReadFully, gathers_pieces_of_any_size) {
  const std::string text = "the quick brown fox";
  // Every piece size from 1 to the whole text must give the same 19 bytes.
  for (uint32_t piece = 1; piece <= text.size(); ++piece) {
    SCOPED_TRACE(piece);
    TestInputStream source(text);
    source.maxPerRead = piece;
    char out[32] = {};
    ASSERT_EQ(TMV_SUCCESS, source.ReadFully(out, static_cast<uint32_t>(text.size())));
    EXPECT_EQ(text, std::string(out, text.size()));
  }
}

TEST(InputStreamReadFully, end_in_the_middle_is_end_of_stream_after_the_bytes_that_came) {
  TMV_MemoryStream source("abcdef", 6);
  char out[10] = {};
  // Only six bytes exist for the ten asked; the result is end of stream, yet the six that came are
  // already in out.
  EXPECT_EQ(TMV_ERROR_END_OF_STREAM, source.ReadFully(out, 10));
  EXPECT_EQ("abcdef", std::string(out, 6));
}

TEST(InputStreamReadFully, a_read_without_progress_is_an_internal_error_not_a_hang) {
  // The empty middle piece is a read that returns no bytes; ReadFully stops there with
  // TMV_ERROR_INTERNAL after two reads instead of looping.
  TestInputStream source(std::vector<std::string>{"ab", "", "cd"});
  char out[4];
  EXPECT_EQ(TMV_ERROR_INTERNAL, source.ReadFully(out, 4));
  EXPECT_EQ(2, source.reads);
}

TEST(InputStreamReadFully, failures_pass_unchanged_and_zero_bytes_reads_nothing) {
  TestInputStream source("abcdef");
  source.maxPerRead = 2;
  source.failFromRead = 1;
  source.failure = TMV_ERROR_CANCELLED;
  char out[6];
  // A count of zero succeeds without calling Read, so reads stays 0.
  EXPECT_EQ(TMV_SUCCESS, source.ReadFully(out, 0));
  EXPECT_EQ(0, source.reads);
  // Read 0 gives "ab", read 1 fails, and ReadFully returns that failure code as it is.
  EXPECT_EQ(TMV_ERROR_CANCELLED, source.ReadFully(out, 6));
}

// ---- Skip ----

TEST(InputStreamSkip, moves_from_the_told_position) {
  TMV_MemoryStream source("0123456789", 10);
  char byte;
  ASSERT_EQ(TMV_SUCCESS, source.ReadFully(&byte, 1));
  // After one byte the position is 1, and skipping 4 lands on 5, so the next byte is '5'; the
  // position is then 6, and 6 + 5 = 11 passes the 10-byte end.
  ASSERT_EQ(TMV_SUCCESS, source.Skip(4));
  ASSERT_EQ(TMV_SUCCESS, source.ReadFully(&byte, 1));
  EXPECT_EQ('5', byte);
  EXPECT_EQ(TMV_ERROR_OUT_OF_RANGE, source.Skip(5));  // past the end
}

TEST(InputStreamSkip, an_unseekable_stream_reports_its_seek_failure) {
  TestInputStream source("abc");
  source.seekable = false;
  // Skip returns the seek failure of an unseekable source unchanged.
  EXPECT_EQ(TMV_ERROR_NOT_SUPPORTED, source.Skip(1));
}

// ---- Load ----

TEST(InputStreamLoad, reads_everything_or_up_to_the_limit) {
  // maxRead 0 means no limit; a limit above the size, as 20 over 10 bytes, still gives just the
  // ten bytes; and an unsized source read 3 bytes at a time is read to its end.
  struct Row {
    int line;
    uint32_t maxRead;
    bool sized;
    uint32_t piece;
    const char* expected;
  } rows[] = {
      {__LINE__, 0, true, 0, "0123456789"},  {__LINE__, 4, true, 0, "0123"},
      {__LINE__, 0, false, 3, "0123456789"},  // socket-like: to the end
      {__LINE__, 4, false, 3, "0123"},       {__LINE__, 20, true, 1, "0123456789"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    TestInputStream source("0123456789");
    source.sized = row.sized;
    source.maxPerRead = row.piece;
    TMV_DataBuffer buffer;
    EXPECT_EQ(TMV_SUCCESS, source.Load(buffer, row.maxRead));
    EXPECT_EQ(row.expected, Bytes(buffer));
  }
}

TEST(InputStreamLoad, reserves_the_known_size_up_front) {
  std::string text(10000, 'x');
  TestInputStream source(text);
  // Availability is reported as 100 and the first read asks for exactly 100, yet the buffer ends
  // at exactly 10000 bytes, the known size reserved before reading.
  source.reportAvailable = 100;  // small chunks
  TMV_DataBuffer buffer;
  ASSERT_EQ(TMV_SUCCESS, source.Load(buffer));
  EXPECT_EQ(text, Bytes(buffer));
  EXPECT_EQ(10000u, buffer.GetBufferSize());
  EXPECT_EQ(100u, source.requested.front());
}

TEST(InputStreamLoad, an_announced_size_costs_memory_only_as_its_bytes_come) {
  constexpr uint32_t kMebibyte = 1048576;
  // The size a peer announced (an HTTP body's content length), of which far
  // fewer bytes come.
  TestInputStream announced(std::string(5000, 'b'));
  // The reported size is the load maximum while only 5000 bytes exist; the buffer must stay within
  // a mebibyte, so Load may not reserve the reported size up front.
  announced.reportSize = TMV_INPUT_STREAM_LOAD_MAX_SIZE;
  TMV_DataBuffer buffer;
  ASSERT_EQ(TMV_SUCCESS, announced.Load(buffer));
  EXPECT_EQ(5000u, buffer.GetDataSize());
  EXPECT_LE(buffer.GetBufferSize(), kMebibyte);

  TestInputStream limited(std::string(5000, 'l'));
  // An unsized stream loaded with the maximum as its limit must also grow only with what arrives.
  limited.sized = false;
  ASSERT_EQ(TMV_SUCCESS, limited.Load(buffer, TMV_INPUT_STREAM_LOAD_MAX_SIZE));
  EXPECT_EQ(5000u, buffer.GetDataSize());
  EXPECT_LE(buffer.GetBufferSize(), kMebibyte);

  // A size that does come is still held exactly, however it grew.
  const std::string large(3 * kMebibyte + 5, 'x');
  TestInputStream whole(large);
  // Three mebibytes plus 5 bytes, arriving 65536 at a time, must end in a buffer of exactly that
  // size, not a rounded-up capacity.
  whole.reportAvailable = 65536;
  TMV_DataBuffer grown;
  ASSERT_EQ(TMV_SUCCESS, whole.Load(grown));
  EXPECT_TRUE(Bytes(grown) == large);
  EXPECT_EQ(large.size(), grown.GetBufferSize());
}

TEST(InputStreamLoad, a_limit_above_one_gibibyte_fails_before_reading) {
  TestInputStream source("abc");
  TMV_DataBuffer buffer;
  buffer.SetData("old", 3);
  // One over the maximum is a bad argument: Load refuses it before any read and still empties the
  // buffer's old three bytes.
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, source.Load(buffer, TMV_INPUT_STREAM_LOAD_MAX_SIZE + 1));
  EXPECT_EQ(0u, buffer.GetDataSize());
  EXPECT_EQ(0, source.reads);
}

TEST(InputStreamLoad, a_stream_larger_than_one_gibibyte_is_out_of_range) {
  // It claims more than Load may hold.
  TestInputStream source(std::string(5000, 'h'));
  // A reported size one past the maximum is refused before any read, though only 5000 bytes exist.
  source.reportSize = int64_t{TMV_INPUT_STREAM_LOAD_MAX_SIZE} + 1;
  TMV_DataBuffer buffer;
  EXPECT_EQ(TMV_ERROR_OUT_OF_RANGE, source.Load(buffer));
  EXPECT_EQ(0, source.reads);
}

// After its first read, a stream that claims a gibibyte more is waiting.
class ClaimingStream : public TestInputStream {
 public:
  ClaimingStream() : TestInputStream(std::string(5000, 'g')) { sized = false; }
  // Reporting 0 before the first read gives Load nothing to reserve, and reporting the maximum
  // afterwards makes the next growth overshoot the ceiling.
  TMV_Result GetAvailable(uint64_t& available) override {
    available = reads == 0 ? 0 : TMV_INPUT_STREAM_LOAD_MAX_SIZE;
    return TMV_SUCCESS;
  }
};

TEST(InputStreamLoad, growth_past_one_gibibyte_stops_with_the_bytes_read_so_far) {
  ClaimingStream source;
  TMV_DataBuffer buffer;
  EXPECT_EQ(TMV_ERROR_OUT_OF_RANGE, source.Load(buffer));
  // The first read brings 4096 bytes; adding the claimed maximum would pass the ceiling, so Load
  // stops after a single read with those 4096 kept.
  EXPECT_EQ(std::string(4096, 'g'), Bytes(buffer));
  EXPECT_EQ(1, source.reads);
}

TEST(InputStreamLoad, read_failures_pass_and_the_end_is_success) {
  TestInputStream failing("abcdef");
  failing.maxPerRead = 2;
  // Reads 0 and 1 bring "ab" and "cd"; read 2 fails, and with no failure code set the test expects
  // TMV_ERROR_TIMEOUT, with the four bytes kept.
  failing.failFromRead = 2;
  failing.sized = false;
  TMV_DataBuffer buffer;
  EXPECT_EQ(TMV_ERROR_TIMEOUT, failing.Load(buffer));
  EXPECT_EQ("abcd", Bytes(buffer));

  TestInputStream empty("");
  // Loading an empty stream into the same buffer succeeds and leaves it empty, dropping the
  // earlier four bytes.
  EXPECT_EQ(TMV_SUCCESS, empty.Load(buffer));
  EXPECT_EQ(0u, buffer.GetDataSize());
}

TEST(InputStreamLoad, a_read_without_progress_ends_it_instead_of_spinning) {
  TestInputStream source(std::vector<std::string>{"ab", "", "cd"});
  source.sized = false;
  TMV_DataBuffer buffer;
  // The empty piece stops Load with TMV_ERROR_INTERNAL, keeping "ab".
  EXPECT_EQ(TMV_ERROR_INTERNAL, source.Load(buffer));
  EXPECT_EQ("ab", Bytes(buffer));
}

TEST(InputStreamLoad, lent_memory_too_small_for_the_size_is_refused) {
  uint8_t memory[4];
  TMV_DataBuffer buffer;
  // The buffer borrows four bytes: six do not fit and Load refuses instead of replacing the
  // memory, while three fit and stay in the lent array, as the pointer check shows.
  buffer.SetBuffer(memory, sizeof(memory));
  TestInputStream source("abcdef");
  EXPECT_EQ(TMV_ERROR_NOT_SUPPORTED, source.Load(buffer));
  TestInputStream fits("abc");
  EXPECT_EQ(TMV_SUCCESS, fits.Load(buffer));
  EXPECT_EQ("abc", Bytes(buffer));
  EXPECT_EQ(memory, buffer.GetData());
}

// ---- Typed reads ----

TEST(InputStreamTypedReads, read_big_endian_and_give_zero_when_short) {
  // 8 + 4 + 3 + 2 + 1 bytes are read in order, leaving only 0xE1.
  const uint8_t bytes[] = {1,    2,    3,    4,    5,    6,    7,    8,    0xA1, 0xA2,
                           0xA3, 0xA4, 0xB1, 0xB2, 0xB3, 0xC1, 0xC2, 0xD1, 0xE1};
  TMV_MemoryStream source(bytes, sizeof(bytes));
  uint64_t u64 = 0;
  uint32_t u32 = 0, u24 = 0;
  uint16_t u16 = 0;
  uint8_t u8 = 0;
  EXPECT_EQ(TMV_SUCCESS, source.ReadUI64(u64));
  EXPECT_EQ(0x0102030405060708u, u64);
  EXPECT_EQ(TMV_SUCCESS, source.ReadUI32(u32));
  EXPECT_EQ(0xA1A2A3A4u, u32);
  EXPECT_EQ(TMV_SUCCESS, source.ReadUI24(u24));
  EXPECT_EQ(0xB1B2B3u, u24);
  EXPECT_EQ(TMV_SUCCESS, source.ReadUI16(u16));
  EXPECT_EQ(0xC1C2u, u16);
  EXPECT_EQ(TMV_SUCCESS, source.ReadUI08(u8));
  EXPECT_EQ(0xD1u, u8);
  u16 = 7;
  // The failed two-byte read zeroes its output and also takes the last byte, since the single-byte
  // read after it finds nothing.
  EXPECT_EQ(TMV_ERROR_END_OF_STREAM, source.ReadUI16(u16));  // one byte left
  EXPECT_EQ(0u, u16);
  u8 = 7;
  EXPECT_EQ(TMV_ERROR_END_OF_STREAM, source.ReadUI08(u8));
  EXPECT_EQ(0u, u8);
}

// ---- Delegation ----

class Recorder : public TMV_DelegatingInputStream {
 public:
  uint64_t sought = 0;
  TMV_Result Read(void*, uint32_t, uint32_t*) override { return TMV_ERROR_END_OF_STREAM; }
  TMV_Result InputSeek(uint64_t offset) override {
    sought = offset;
    return TMV_SUCCESS;
  }
  TMV_Result InputTell(uint64_t& offset) override {
    offset = 41;
    return TMV_SUCCESS;
  }
  TMV_Result GetSize(uint64_t&) override { return TMV_ERROR_NOT_SUPPORTED; }
  TMV_Result GetAvailable(uint64_t&) override { return TMV_ERROR_NOT_SUPPORTED; }
};

TEST(DelegatingInputStream, seek_and_tell_reach_the_input_side) {
  Recorder stream;
  // Calls go through the base class, whose Tell and Skip reach InputTell and InputSeek.
  TMV_InputStream& base = stream;
  uint64_t told = 0;
  EXPECT_EQ(TMV_SUCCESS, base.Tell(told));
  EXPECT_EQ(41u, told);
  // Skip adds its count to the told position, 41 + 1 = 42, and seeks there.
  EXPECT_EQ(TMV_SUCCESS, base.Skip(1));
  EXPECT_EQ(42u, stream.sought);
}

}  // namespace
