#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// The parts of the PE format that patchkit reads and writes in the installer stub, a 32-bit
// (PE32, i386) Windows executable. Offsets are from the start of the structure they belong to.
// Shared by the image's reader and writer and by the resource directory's.

// `value` rounded up to a multiple of `alignment` (not zero), in the value's type.
template <typename T>
constexpr T alignUp(T value, std::type_identity_t<T> alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// DOS header: where the PE signature ("PE\0\0") is.
constexpr std::size_t kPeOffsetField = 0x3C;
constexpr std::uint32_t kPeSignature = 0x00004550;

// COFF file header, after the signature.
constexpr std::size_t kFileHeaderSize = 20;
constexpr std::size_t kMachineField = 0;
constexpr std::size_t kSectionCountField = 2;
constexpr std::size_t kOptionalHeaderSizeField = 16;
constexpr std::uint16_t kMachineI386 = 0x14C;

// Optional header (PE32), after the file header.
constexpr std::size_t kMagicField = 0;
constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::size_t kInitializedDataSizeField = 8;
constexpr std::size_t kSectionAlignmentField = 32;
constexpr std::size_t kFileAlignmentField = 36;
constexpr std::size_t kImageSizeField = 56;
constexpr std::size_t kChecksumField = 64;
constexpr std::size_t kDirectoryCountField = 92;
constexpr std::size_t kDirectoriesOffset = 96;  // 8 bytes each: an RVA (for one, an offset), size

// Data directories by index.
constexpr std::size_t kResourceDirectory = 2;
constexpr std::size_t kCertificateDirectory = 4;  // a file offset, not an RVA
constexpr std::size_t kRelocationDirectory = 5;
constexpr std::size_t kDirectorySize = 8;

// Section header.
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kSectionNameSize = 8;
constexpr std::size_t kVirtualSizeField = 8;
constexpr std::size_t kVirtualAddressField = 12;
constexpr std::size_t kRawSizeField = 16;
constexpr std::size_t kRawOffsetField = 20;
constexpr std::size_t kSectionFlagsField = 36;
constexpr std::uint32_t kSectionInitializedData = 0x40;

// Base relocations: blocks of a page's RVA, the block's size, then 16-bit entries of a type
// (the top 4 bits; 0 is padding) and an offset in the page.
constexpr std::size_t kRelocationBlockHeaderSize = 8;
constexpr std::size_t kRelocatedFieldSize = 4;  // a 32-bit address, the widest in a PE32 image

// Resource directory: tables of entries over three levels (type, name, language), names, data
// entries.
constexpr std::size_t kResourceTableSize = 16;
constexpr std::size_t kNamedEntryCountField = 12;
constexpr std::size_t kIdEntryCountField = 14;
constexpr std::size_t kResourceEntrySize = 8;       // key, then where it leads
constexpr std::uint32_t kNamedKey = 0x80000000;     // in the key: the rest is a name's offset
constexpr std::uint32_t kSubtable = 0x80000000;     // in where it leads: a table, not data
constexpr std::size_t kResourceDataEntrySize = 16;  // RVA, size, code page, reserved
constexpr std::size_t kResourceDataAlignment = 8;
