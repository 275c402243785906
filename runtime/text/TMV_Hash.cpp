/*
 * Each loop folds its bytes into the hash passed in, so chained calls equal one call: hashing "ab"
 * and then passing that result to hash "c" gives the hash of "abc". The text forms take bytes as
 * unsigned, so they agree with the byte forms over strlen(text) bytes.
 */
#include "runtime/text/TMV_Hash.h"

uint32_t TMV_HashFnv1a32(const void* bytes, size_t count, uint32_t hash) {
  // A null pointer returns the seed even when count is nonzero, and nothing is read.
  if (bytes == nullptr) return hash;
  const unsigned char* byte = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < count; ++i) hash = (hash ^ byte[i]) * TMV_FNV1A32_PRIME;
  return hash;
}

uint64_t TMV_HashFnv1a64(const void* bytes, size_t count, uint64_t hash) {
  if (bytes == nullptr) return hash;
  const unsigned char* byte = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < count; ++i) hash = (hash ^ byte[i]) * TMV_FNV1A64_PRIME;
  return hash;
}

uint32_t TMV_HashFnv1aText32(const char* text, uint32_t hash) {
  if (text == nullptr) return hash;
  // The NUL itself is not hashed, and an empty text returns the seed.
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c != 0; ++c) {
    hash = (hash ^ *c) * TMV_FNV1A32_PRIME;
  }
  return hash;
}

uint64_t TMV_HashFnv1aText64(const char* text, uint64_t hash) {
  if (text == nullptr) return hash;
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c != 0; ++c) {
    hash = (hash ^ *c) * TMV_FNV1A64_PRIME;
  }
  return hash;
}
