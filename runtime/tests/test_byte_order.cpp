/*
 * Checks the byte-order helpers: 16-, 24-, 32- and 64-bit reads in big- and little-endian order
 * against one byte pattern. Writes must round-trip through the matching read and touch no byte
 * past their width.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/text/TMV_ByteOrder.h"

namespace {

// Every byte differs, so any misordered byte changes the value read.
const uint8_t kBytes[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

TEST(ByteOrder, big_endian_reads_put_the_first_byte_highest) {
  EXPECT_EQ(0x0123u, TMV_ReadBigEndian16(kBytes));
  EXPECT_EQ(0x012345u, TMV_ReadBigEndian24(kBytes));
  EXPECT_EQ(0x01234567u, TMV_ReadBigEndian32(kBytes));
  EXPECT_EQ(0x0123456789ABCDEFull, TMV_ReadBigEndian64(kBytes));
}

TEST(ByteOrder, little_endian_reads_put_the_first_byte_lowest) {
  EXPECT_EQ(0x2301u, TMV_ReadLittleEndian16(kBytes));
  EXPECT_EQ(0x452301u, TMV_ReadLittleEndian24(kBytes));
  EXPECT_EQ(0x67452301u, TMV_ReadLittleEndian32(kBytes));
  EXPECT_EQ(0xEFCDAB8967452301ull, TMV_ReadLittleEndian64(kBytes));
}

TEST(ByteOrder, writes_round_trip_and_touch_only_their_width) {
  uint8_t out[9];
  memset(out, 0x55, sizeof(out));
  TMV_WriteBigEndian64(0x0123456789ABCDEFull, out);
  EXPECT_EQ(0, memcmp(out, kBytes, 8));
  EXPECT_EQ(0x55, out[8]);

  memset(out, 0x55, sizeof(out));
  // The 24-bit write keeps only the low three bytes, 01 23 45, which match the first three of
  // kBytes.
  TMV_WriteBigEndian24(0xFF012345u, out);  // the high byte is not written
  EXPECT_EQ(0, memcmp(out, kBytes, 3));
  EXPECT_EQ(0x55, out[3]);

  memset(out, 0x55, sizeof(out));
  TMV_WriteLittleEndian24(0x00ABCDEFu, out);
  EXPECT_EQ(0xABCDEFu, TMV_ReadLittleEndian24(out));
  EXPECT_EQ(0x55, out[3]);

  // From here each write is read back through the matching order and width.
  TMV_WriteBigEndian16(0xBEEF, out);
  EXPECT_EQ(0xBEEF, TMV_ReadBigEndian16(out));
  TMV_WriteLittleEndian16(0xBEEF, out);
  EXPECT_EQ(0xBEEF, TMV_ReadLittleEndian16(out));
  TMV_WriteBigEndian32(0xDEADBEEFu, out);
  EXPECT_EQ(0xDEADBEEFu, TMV_ReadBigEndian32(out));
  TMV_WriteLittleEndian32(0xDEADBEEFu, out);
  EXPECT_EQ(0xDEADBEEFu, TMV_ReadLittleEndian32(out));
  // Little-endian puts the low byte, 0xEF, first.
  EXPECT_EQ(0xEF, out[0]);
  TMV_WriteLittleEndian64(0x0123456789ABCDEFull, out);
  EXPECT_EQ(0x0123456789ABCDEFull, TMV_ReadLittleEndian64(out));
  EXPECT_EQ(0xEF, out[0]);
}

}  // namespace
