// FNV-1a hashes over bytes and NUL-terminated texts. Any thread may call
// them; they keep no state.
#pragma once

#include <cstddef>
#include <cstdint>

// The published FNV parameters. Start a hash from the offset basis, or pass a
// previous result to continue it over more bytes.
constexpr uint32_t TMV_FNV1A32_OFFSET_BASIS = 0x811C9DC5u;
constexpr uint32_t TMV_FNV1A32_PRIME = 0x01000193u;
constexpr uint64_t TMV_FNV1A64_OFFSET_BASIS = 0xCBF29CE484222325ull;
constexpr uint64_t TMV_FNV1A64_PRIME = 0x00000100000001B3ull;

// For each byte: hash = (hash XOR byte) x prime, wrapping. No bytes (a count
// of 0 or null bytes) return the hash passed in.
uint32_t TMV_HashFnv1a32(const void* bytes, size_t count, uint32_t hash = TMV_FNV1A32_OFFSET_BASIS);
uint64_t TMV_HashFnv1a64(const void* bytes, size_t count, uint64_t hash = TMV_FNV1A64_OFFSET_BASIS);

// The same over the bytes of a text up to its NUL, each taken as an unsigned
// octet. A null text returns the hash passed in.
uint32_t TMV_HashFnv1aText32(const char* text, uint32_t hash = TMV_FNV1A32_OFFSET_BASIS);
uint64_t TMV_HashFnv1aText64(const char* text, uint64_t hash = TMV_FNV1A64_OFFSET_BASIS);
