#pragma once

#include <cstdint>

// The zip format's records, as far as the archive reader and writer use them.

constexpr std::uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014B50;
constexpr std::uint32_t kEndRecordSignature = 0x06054B50;
constexpr std::uint32_t kZip64EndRecordSignature = 0x06064B50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;

constexpr std::size_t kLocalHeaderSize = 30;    // before the name and the extra field
constexpr std::size_t kCentralHeaderSize = 46;  // before the name, extra field and comment
constexpr std::size_t kEndRecordSize = 22;      // before the comment
constexpr std::size_t kZip64EndRecordSize = 56;
constexpr std::size_t kZip64LocatorSize = 20;

// Where the local header's fields lie, from its signature on: 16-bit flag and method, the DOS
// time and date, then 32-bit CRC-32, stored size and size, then the 16-bit lengths of the name
// and of the extra field that follow the header.
constexpr std::size_t kLocalFlagOffset = 6;
constexpr std::size_t kLocalMethodOffset = 8;
constexpr std::size_t kLocalDosDateOffset = 10;
constexpr std::size_t kLocalCrcOffset = 14;
constexpr std::size_t kLocalStoredSizeOffset = 18;
constexpr std::size_t kLocalSizeOffset = 22;
constexpr std::size_t kLocalNameSizeOffset = 26;
constexpr std::size_t kLocalExtraSizeOffset = 28;

// A 32-bit size or offset of this value or more is kept in a zip64 extra field (id 1), and the
// 32-bit field says 0xFFFFFFFF; an entry count of 0xFFFF or more likewise.
constexpr std::uint64_t kZip64Marker = 0xFFFFFFFF;
constexpr std::uint64_t kZip64CountMarker = 0xFFFF;
constexpr std::uint16_t kZip64ExtraId = 1;

// Compression methods.
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
constexpr std::uint16_t kDeflate64 = 9;  // written by some tools, never read here
constexpr std::uint16_t kBzip2 = 12;     // copied raw, never decoded

// General-purpose flag bit 0: the entry is encrypted.
constexpr std::uint16_t kEncryptedFlag = 0x0001;
// Bits 1 and 2: the deflate level that the writer chose; 2 is minizip's for level 9.
constexpr std::uint16_t kLevelFlags = 0x0006;
constexpr std::uint16_t kLevel9Flag = 0x0002;
// Bit 11: the entry's name (and comment) is UTF-8.
constexpr std::uint16_t kUtf8NameFlag = 0x0800;

// The host that "version made by" names in its high byte: Windows NTFS.
constexpr std::uint16_t kHostNtfs = 10;
