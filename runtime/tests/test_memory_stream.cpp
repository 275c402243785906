/*
 * Tests TMV_MemoryStream, a stream over a growable TMV_DataBuffer with separate read and write
 * positions. Contents reads the stored bytes straight from the buffer, and ReadAll drains from the
 * read position in four-byte pieces, so both the data and what a reader sees can be checked. The
 * tests trace how reads, writes, seeks and SetDataSize move the two positions. The last test holds
 * one object through both an input and an output reference.
 */
#include "runtime/streams/TMV_MemoryStream.h"

// Everything else after the header under test, which must compile on its own.
#include <gtest/gtest.h>

#include <string>

namespace {

std::string Contents(const TMV_MemoryStream& stream) {
  const TMV_DataBuffer& buffer = stream.GetBuffer();
  // Returns early when nothing is stored rather than building a string from the buffer's data
  // pointer.
  if (buffer.GetDataSize() == 0) return std::string();
  return std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetDataSize());
}

std::string ReadAll(TMV_MemoryStream& stream) {
  std::string out;
  char piece[4];
  uint32_t got = 0;
  while (stream.Read(piece, sizeof(piece), &got) == TMV_SUCCESS) out.append(piece, got);
  return out;
}

TEST(MemoryStreamRead, delivers_what_is_left_then_end_of_stream) {
  TMV_MemoryStream stream("abcdef", 6);
  char out[4];
  uint32_t got = 9;
  // A zero-length read succeeds and sets the count to 0.
  EXPECT_EQ(TMV_SUCCESS, stream.Read(out, 0, &got));
  EXPECT_EQ(0u, got);
  EXPECT_EQ(TMV_SUCCESS, stream.Read(out, 4, &got));
  EXPECT_EQ(4u, got);
  EXPECT_EQ(TMV_SUCCESS, stream.Read(out, 4, &got));
  // A short read still succeeds: 6 - 4 leaves 2 bytes.
  EXPECT_EQ(2u, got);
  EXPECT_EQ("ef", std::string(out, 2));
  got = 9;
  // At the end the count is set to 0 as well, and a null count pointer is accepted.
  EXPECT_EQ(TMV_ERROR_END_OF_STREAM, stream.Read(out, 4, &got));
  EXPECT_EQ(0u, got);
  EXPECT_EQ(TMV_ERROR_END_OF_STREAM, stream.Read(out, 4, nullptr));
}

TEST(MemoryStreamRead, positions_size_and_available_track_reads_and_seeks) {
  TMV_MemoryStream stream("0123456789", 10);
  uint64_t value = 0;
  char out[3];
  ASSERT_EQ(TMV_SUCCESS, stream.ReadFully(out, 3));
  EXPECT_EQ(TMV_SUCCESS, stream.InputTell(value));
  EXPECT_EQ(3u, value);
  EXPECT_EQ(TMV_SUCCESS, stream.GetAvailable(value));
  // After reading 3 of 10 bytes, the position is 3 and 10 - 3 = 7 bytes remain.
  EXPECT_EQ(7u, value);
  EXPECT_EQ(TMV_SUCCESS, stream.GetSize(value));
  EXPECT_EQ(10u, value);
  ASSERT_EQ(TMV_SUCCESS, stream.Skip(2));
  ASSERT_EQ(TMV_SUCCESS, stream.ReadFully(out, 1));
  // Skipping 2 moves from 3 to 5, so the next byte is '5'.
  EXPECT_EQ('5', out[0]);
  ASSERT_EQ(TMV_SUCCESS, stream.InputSeek(1));
  EXPECT_EQ("123456789", ReadAll(stream));
  // Seeking to 11 is past the 10 stored bytes.
  EXPECT_EQ(TMV_ERROR_OUT_OF_RANGE, stream.InputSeek(11));
}

TEST(MemoryStreamWrite, overwrites_at_the_write_position_and_grows_the_data_past_it) {
  TMV_MemoryStream stream;
  ASSERT_EQ(TMV_SUCCESS, stream.WriteFully("abc", 3));
  ASSERT_EQ(TMV_SUCCESS, stream.OutputSeek(1));
  uint32_t written = 0;
  ASSERT_EQ(TMV_SUCCESS, stream.Write("X", 1, &written));
  EXPECT_EQ(1u, written);
  // The write position was moved back to 1, so "X" overwrites 'b' and advances to 2.
  EXPECT_EQ("aXc", Contents(stream));
  uint64_t value = 0;
  EXPECT_EQ(TMV_SUCCESS, stream.OutputTell(value));
  EXPECT_EQ(2u, value);
  ASSERT_EQ(TMV_SUCCESS, stream.WriteFully("YZW", 3));
  // "Y" overwrites 'c', and "ZW" extends the data from 3 to 5 bytes.
  EXPECT_EQ("aXYZW", Contents(stream));

  EXPECT_EQ(TMV_ERROR_OUT_OF_RANGE, stream.OutputSeek(6));
  EXPECT_EQ(TMV_ERROR_OUT_OF_RANGE, stream.InputSeek(6));
  // Seeking to 6 fails with 5 bytes stored, but seeking to exactly 5, the end, is allowed, and a
  // read there reports end of stream.
  ASSERT_EQ(TMV_SUCCESS, stream.InputSeek(5));
  char out[1];
  EXPECT_EQ(TMV_ERROR_END_OF_STREAM, stream.Read(out, 1));
}

TEST(MemoryStreamWrite, reads_and_writes_keep_separate_positions) {
  TMV_MemoryStream stream;
  EXPECT_EQ(TMV_SUCCESS, stream.WriteString("head"));
  char out[2];
  ASSERT_EQ(TMV_SUCCESS, stream.ReadFully(out, 2));
  EXPECT_EQ(TMV_SUCCESS, stream.WriteString("tail"));
  // Reading 2 bytes does not move the write position, so "tail" follows "head". The reader then
  // resumes at 2, yielding "adtail".
  EXPECT_EQ("adtail", ReadAll(stream));
}

TEST(MemoryStreamWrite, small_writes_grow_the_buffer_by_doubling) {
  TMV_MemoryStream stream;
  int reallocations = 0;
  const uint8_t* storage = nullptr;
  for (int i = 0; i < 100000; ++i) {
    ASSERT_EQ(TMV_SUCCESS, stream.WriteFully("x", 1));
    // Counts each change of the data pointer as one reallocation. Growth by doubling keeps this
    // under the bound below.
    if (stream.GetBuffer().GetData() != storage) {
      storage = stream.GetBuffer().GetData();
      ++reallocations;
    }
  }
  EXPECT_EQ(100000u, stream.GetBuffer().GetDataSize());
  EXPECT_LE(reallocations, 18);  // log2(100000) + 1
}

TEST(MemoryStreamSize, cutting_the_data_pulls_both_positions_back) {
  TMV_MemoryStream stream("0123456789", 10);
  char out[8];
  ASSERT_EQ(TMV_SUCCESS, stream.ReadFully(out, 8));
  ASSERT_EQ(TMV_SUCCESS, stream.OutputSeek(9));
  // The read position 8 and the write position 9 both lie past the new size of 4, so both are
  // pulled back to 4, where the next write lands.
  ASSERT_EQ(TMV_SUCCESS, stream.SetDataSize(4));
  uint64_t value = 0;
  EXPECT_EQ(TMV_SUCCESS, stream.InputTell(value));
  EXPECT_EQ(4u, value);
  EXPECT_EQ(TMV_SUCCESS, stream.OutputTell(value));
  EXPECT_EQ(4u, value);
  EXPECT_EQ(TMV_SUCCESS, stream.WriteString("ab"));
  EXPECT_EQ("0123ab", Contents(stream));
}

TEST(MemoryStreamSharing, one_object_shared_as_input_and_output_is_deleted_once) {
  TMV_Reference<TMV_MemoryStream> memory(new TMV_MemoryStream());
  TMV_OutputStreamReference output(memory);
  TMV_InputStreamReference input(memory);
  // After this release, output and input still share the one object; reading through input must
  // see the data written through output.
  memory.Release();
  ASSERT_EQ(TMV_SUCCESS, output->WriteString("shared"));
  output.Release();
  char out[6];
  ASSERT_EQ(TMV_SUCCESS, input->ReadFully(out, 6));
  EXPECT_EQ("shared", std::string(out, 6));
}

}  // namespace
