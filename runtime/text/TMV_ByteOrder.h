// Reading and writing unsigned integers in a fixed byte order, whatever the
// host's order. A 24-bit value occupies three bytes and the low 24 bits of a
// 32-bit integer. Any thread may call them; they keep no state.
#pragma once

#include <cstdint>

// Big endian puts the most significant byte first, so 0x12 0x34 reads as 0x1234. The shift acts on
// bytes[0] promoted to int, so 0xFF << 8 fits before the cast.
inline uint16_t TMV_ReadBigEndian16(const uint8_t* bytes) {
  return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

// Three bytes fill the low 24 bits and the top byte of the result is always 0: 0x01 0x02 0x03
// gives 0x00010203.
inline uint32_t TMV_ReadBigEndian24(const uint8_t* bytes) {
  return (static_cast<uint32_t>(bytes[0]) << 16) | (static_cast<uint32_t>(bytes[1]) << 8) |
         bytes[2];
}

// Each byte is widened to uint32_t before the shift, so a first byte of 0x80 or more moves into
// bit 31 without a signed int overflow.
inline uint32_t TMV_ReadBigEndian32(const uint8_t* bytes) {
  return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
         (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
}

// The first four bytes form the high half and the next four the low half, so bytes must hold at
// least eight.
inline uint64_t TMV_ReadBigEndian64(const uint8_t* bytes) {
  return (static_cast<uint64_t>(TMV_ReadBigEndian32(bytes)) << 32) | TMV_ReadBigEndian32(bytes + 4);
}

// Little endian puts the least significant byte first, so 0x34 0x12 reads as 0x1234.
inline uint16_t TMV_ReadLittleEndian16(const uint8_t* bytes) {
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

inline uint32_t TMV_ReadLittleEndian24(const uint8_t* bytes) {
  return bytes[0] | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16);
}

inline uint32_t TMV_ReadLittleEndian32(const uint8_t* bytes) {
  return bytes[0] | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

// The low half comes from the first four bytes and the high half from bytes + 4.
inline uint64_t TMV_ReadLittleEndian64(const uint8_t* bytes) {
  return TMV_ReadLittleEndian32(bytes) |
         (static_cast<uint64_t>(TMV_ReadLittleEndian32(bytes + 4)) << 32);
}

inline void TMV_WriteBigEndian16(uint16_t value, uint8_t* bytes) {
  bytes[0] = static_cast<uint8_t>(value >> 8);
  bytes[1] = static_cast<uint8_t>(value);
}

// Only the low 24 bits are written and bits 24 to 31 are dropped: 0x12345678 writes 0x34 0x56
// 0x78.
inline void TMV_WriteBigEndian24(uint32_t value, uint8_t* bytes) {
  bytes[0] = static_cast<uint8_t>(value >> 16);
  bytes[1] = static_cast<uint8_t>(value >> 8);
  bytes[2] = static_cast<uint8_t>(value);
}

inline void TMV_WriteBigEndian32(uint32_t value, uint8_t* bytes) {
  bytes[0] = static_cast<uint8_t>(value >> 24);
  bytes[1] = static_cast<uint8_t>(value >> 16);
  bytes[2] = static_cast<uint8_t>(value >> 8);
  bytes[3] = static_cast<uint8_t>(value);
}

// The high half goes first, mirroring TMV_ReadBigEndian64, so writing a value and reading it back
// returns it unchanged.
inline void TMV_WriteBigEndian64(uint64_t value, uint8_t* bytes) {
  TMV_WriteBigEndian32(static_cast<uint32_t>(value >> 32), bytes);
  TMV_WriteBigEndian32(static_cast<uint32_t>(value), bytes + 4);
}

inline void TMV_WriteLittleEndian16(uint16_t value, uint8_t* bytes) {
  bytes[0] = static_cast<uint8_t>(value);
  bytes[1] = static_cast<uint8_t>(value >> 8);
}

// Bits 24 to 31 are dropped here too, and the bytes come out in reverse: 0x12345678 writes 0x78
// 0x56 0x34.
inline void TMV_WriteLittleEndian24(uint32_t value, uint8_t* bytes) {
  bytes[0] = static_cast<uint8_t>(value);
  bytes[1] = static_cast<uint8_t>(value >> 8);
  bytes[2] = static_cast<uint8_t>(value >> 16);
}

inline void TMV_WriteLittleEndian32(uint32_t value, uint8_t* bytes) {
  bytes[0] = static_cast<uint8_t>(value);
  bytes[1] = static_cast<uint8_t>(value >> 8);
  bytes[2] = static_cast<uint8_t>(value >> 16);
  bytes[3] = static_cast<uint8_t>(value >> 24);
}

// The low half goes to the first four bytes and the high half to bytes + 4, the reverse of the
// big-endian order.
inline void TMV_WriteLittleEndian64(uint64_t value, uint8_t* bytes) {
  TMV_WriteLittleEndian32(static_cast<uint32_t>(value), bytes);
  TMV_WriteLittleEndian32(static_cast<uint32_t>(value >> 32), bytes + 4);
}
