/*
 * Integers are joined from and cut into single bytes by shifts, so the result does not depend on
 * the host's byte order; no function checks a length, so the caller must have the 2, 4 or 8 bytes
 * at the pointer.
 */
#pragma once

#include <cstdint>

// Reads and writes little-endian integers at any offset, without alignment.

inline std::uint16_t loadU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline std::uint32_t loadU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline std::uint64_t loadU64(const std::uint8_t* p) {
  // The upper half is widened before the shift, because shifting a 32-bit value by 32 bits is
  // undefined.
  return loadU32(p) | static_cast<std::uint64_t>(loadU32(p + 4)) << 32;
}

inline void storeU16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}

inline void storeU32(std::uint8_t* p, std::uint32_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
  p[2] = static_cast<std::uint8_t>(value >> 16);
  p[3] = static_cast<std::uint8_t>(value >> 24);
}

inline void storeU64(std::uint8_t* p, std::uint64_t value) {
  storeU32(p, static_cast<std::uint32_t>(value));
  storeU32(p + 4, static_cast<std::uint32_t>(value >> 32));
}
