#pragma once

#include <cstdint>
#include <memory>

#include "engine/byte_view.h"

// The verified, unpacked payload of a patch package. Owns its buffer.
struct PatchPackage {
  std::unique_ptr<std::uint8_t[]> bytes;  // exactly `size` bytes
  std::uint32_t size = 0;
};

// The container of `package` (everything before its SHA-1 trailer), once the checks that
// unpackPackage makes before decoding have passed, in the same order and with the same
// failures: 20 bytes or fewer (Unknown); a trailer that is not the SHA-1 of the container
// (Message MSG_FILE_DAMAGED); a header shorter than 14 bytes or a size of 2^32 or more
// (Unknown). A view into `package`. Throws InstallFailure.
ByteView checkedContainer(ByteView package);

// Verifies `package` (container plus SHA-1 trailer) and decodes its LZMA stream into one
// buffer of the size that the header declares, undoing the x86 filter where the header asks.
// Reads `package` in place and never keeps it. Checks in this order, so a damaged package
// reports the first: 20 bytes or fewer (Unknown); a trailer that is not the SHA-1 of the
// container (Message MSG_FILE_DAMAGED); a header shorter than 14 bytes or a size of 2^32 or
// more (Unknown); no memory for the payload (Unknown); then every decoder failure, a filter
// flag above 1, a property byte of 225 or more, and a stream that ends before the declared size
// among them (Message "LZMA Decompress Error"). Throws InstallFailure; nothing is held after.
PatchPackage unpackPackage(ByteView package);
