#pragma once

#include <cstddef>
#include <cstdint>

// The patch package's container: a 14-byte header, the LZMA stream, and a SHA-1 trailer over
// everything before it. Shared by the reader and the writer.

constexpr std::size_t kDigestSize = 20;
constexpr std::size_t kHeaderSize = 14;  // filter flag, property byte, dictionary, size

constexpr std::size_t kFilterFlagOffset = 0;
constexpr std::size_t kLzmaPropertiesOffset = 1;  // property byte, then the dictionary size
constexpr std::size_t kLzmaPropertiesSize = 5;
constexpr std::size_t kDictionarySizeOffset = 2;
constexpr std::size_t kUnpackedSizeOffset = 6;  // 64 bits; the upper half must be zero
constexpr std::size_t kStreamOffset = kHeaderSize;

constexpr std::uint8_t kFilterNone = 0;
constexpr std::uint8_t kFilterX86 = 1;
