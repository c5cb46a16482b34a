#pragma once

#include <cstdint>

#include "engine/byte_view.h"

// A patch package whose digest and header were checked: what its header says, and its LZMA
// stream. Views into the package, which must outlive it.
struct PackageContainer {
  std::uint8_t filter = 0;           // the filter flag, unchecked
  std::uint8_t propertyByte = 0;     // lc, lp and pb, unchecked
  std::uint32_t dictionarySize = 0;  // as declared
  std::uint32_t payloadSize = 0;     // the exact size of the payload
  ByteView stream;                   // the LZMA stream: the rest of the container
};

// Checks `package` (container plus SHA-1 trailer) in this order, so a damaged package reports
// the first failure: 20 bytes or fewer (Unknown); a trailer that is not the SHA-1 of the
// container (Message MSG_FILE_DAMAGED); a header shorter than 14 bytes or a payload size of
// 2^32 or more (Unknown). Reads `package` in place. Throws InstallFailure.
PackageContainer openContainer(ByteView package);
