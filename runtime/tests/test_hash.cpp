/*
 * Checks the FNV-1a hash helpers. The byte-count and NUL-terminated forms, in 32 and 64 bits, must
 * all give the fixed values in the table. A zero-length or null input must return the seed it was
 * given unchanged. Passing one call's result as the seed of the next call must equal hashing the
 * joined input in one call.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/text/TMV_Hash.h"

namespace {

// The published FNV-1a test vectors, and two bytes above 0x7F that a signed
// char would hash differently.
struct HashRow {
  // Source line of the row; SCOPED_TRACE prints it so that a failing row can be found.
  int line;
  const char* text;
  uint32_t hash32;
  uint64_t hash64;
};

const HashRow kVectors[] = {
    {__LINE__, "", 0x811C9DC5u, 0xCBF29CE484222325ull},
    {__LINE__, "a", 0xE40C292Cu, 0xAF63DC4C8601EC8Cull},
    {__LINE__, "foobar", 0xBF9CF968u, 0x85944171F73967E8ull},
    {__LINE__, "\xFF\x80", 0xEE1EEA4Au, 0x0A9A2607B6F6E56Aull},
};

TEST(Fnv1a, bytes_and_text_forms_give_the_published_values) {
  for (const HashRow& row : kVectors) {
    SCOPED_TRACE(row.line);
    size_t length = strlen(row.text);
    EXPECT_EQ(row.hash32, TMV_HashFnv1a32(row.text, length));
    EXPECT_EQ(row.hash64, TMV_HashFnv1a64(row.text, length));
    EXPECT_EQ(row.hash32, TMV_HashFnv1aText32(row.text));
    EXPECT_EQ(row.hash64, TMV_HashFnv1aText64(row.text));
  }
}

TEST(Fnv1a, no_bytes_return_the_hash_passed_in) {
  EXPECT_EQ(TMV_FNV1A32_OFFSET_BASIS, TMV_HashFnv1a32("x", 0));
  EXPECT_EQ(12345u, TMV_HashFnv1a32("x", 0, 12345u));
  // The test expects null data to count as no bytes even with a length of 4, and a null or empty
  // text likewise, so the seed comes back as it was passed.
  EXPECT_EQ(12345u, TMV_HashFnv1a64(nullptr, 4, 12345u));
  EXPECT_EQ(77u, TMV_HashFnv1aText32(nullptr, 77u));
  EXPECT_EQ(77u, TMV_HashFnv1aText64("", 77u));
}

TEST(Fnv1a, continuing_a_hash_equals_hashing_the_whole) {
  // Hashing "foo" and passing its result as the seed for "bar" must equal hashing "foobar" at
  // once. The 64-bit line mixes the byte form with the text form.
  EXPECT_EQ(TMV_HashFnv1a32("foobar", 6), TMV_HashFnv1a32("bar", 3, TMV_HashFnv1a32("foo", 3)));
  EXPECT_EQ(TMV_HashFnv1a64("foobar", 6), TMV_HashFnv1aText64("bar", TMV_HashFnv1aText64("foo")));
}

}  // namespace
