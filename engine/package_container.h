#pragma once

#include <array>
#include <cstdint>

#include "engine/byte_view.h"
#include "engine/package_format.h"
#include "engine/sha1.h"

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

// The checks of openContainer, in its order, on a package that is read a piece at a time and
// never held whole: it keeps the header and the trailer, and the digest of what lies between.
class ContainerCheck {
 public:
  // For a package of `size` bytes. Throws InstallFailure when it is 20 bytes or fewer.
  explicit ContainerCheck(std::uint64_t size);

  // Takes the package's next bytes; no more than its size in all.
  void update(ByteView piece);

  // Throws InstallFailure, as openContainer would, unless the whole package was taken and
  // passes.
  void finish();

 private:
  std::uint64_t containerSize_;
  std::uint64_t taken_ = 0;
  Sha1 digest_;
  std::array<std::uint8_t, kHeaderSize> header_{};
  std::array<std::uint8_t, kDigestSize> trailer_{};
};
