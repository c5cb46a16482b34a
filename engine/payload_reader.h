#pragma once

#include <cstdint>
#include <string>

#include "engine/byte_view.h"
#include "engine/patch_package.h"

// The forward-only cursor over a payload. Every read lies wholly inside the payload: a read
// that would cross its end throws InstallFailure (Unknown) and leaves the position unchanged.
// Borrows the package, which must outlive the reader.
class PayloadReader {
 public:
  explicit PayloadReader(const PatchPackage& package)
      : data_(package.bytes.get()), size_(package.size) {}

  // The little-endian 32-bit integer at the position; advances by 4.
  std::uint32_t readU32();

  // The bytes up to the next zero byte, unconverted; advances past that zero byte. The empty
  // string is the terminator that closes every list.
  std::string readString();

  // A view of the next `size` bytes, valid while the package lives; advances by `size`.
  ByteView readBlob(std::uint32_t size);

  // The offset of the next unread byte.
  std::uint32_t position() const { return position_; }

 private:
  const std::uint8_t* data_;
  std::uint32_t size_;
  std::uint32_t position_ = 0;
};
