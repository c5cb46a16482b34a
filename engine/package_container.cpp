/*
 * Checks a package's size, SHA-1 trailer and header, either whole in memory or as its pieces
 * arrive. Both ways share the helpers below and call them in the same order, so a bad size, digest
 * or header fails alike in both. The piecewise check is built with the total size, fed in order
 * through update, and gives its verdict only in finish.
 */
#include "engine/package_container.h"

#include <algorithm>

#include "engine/install_failure.h"
#include "engine/little_endian.h"
#include "engine/message_id.h"
#include "engine/package_format.h"
#include "engine/sha1.h"

namespace {

[[noreturn]] void refuseDigest() {
  throw InstallFailure::message(MSG_FILE_DAMAGED,
                                {"check the package: its SHA-1 digest does not match"});
}

// The header's checks, after the digest's, on `header`: the container's first bytes, as many
// as it has up to the header's size.
void checkHeader(ByteView header) {
  if (header.size() < kHeaderSize) {
    throw InstallFailure::unknown({"read the package: shorter than its header"});
  }
  if (loadU32(header.data() + kUnpackedSizeOffset + 4) != 0) {
    throw InstallFailure::unknown({"read the package: unpacked size of 4 GiB or more"});
  }
}

void checkSize(std::uint64_t size) {
  if (size <= kDigestSize) {
    throw InstallFailure::unknown({"read the package: shorter than its digest"});
  }
}

}  // namespace

PackageContainer openContainer(ByteView package) {
  checkSize(package.size());
  // The size check came first, so the subtraction cannot wrap and at least one byte is left.
  const ByteView container = package.first(package.size() - kDigestSize);
  const Sha1Digest digest = sha1(container);
  if (!std::equal(digest.begin(), digest.end(), package.end() - kDigestSize)) refuseDigest();
  checkHeader(container.first(std::min(container.size(), kHeaderSize)));
  return {.filter = container[kFilterFlagOffset],
          .propertyByte = container[kLzmaPropertiesOffset],
          .dictionarySize = loadU32(container.data() + kDictionarySizeOffset),
          .payloadSize = loadU32(container.data() + kUnpackedSizeOffset),
          .stream = container.subspan(kStreamOffset)};
}

// The initialiser runs before checkSize: a size under 20 wraps round here, but the body then
// throws, so no object keeps the value.
ContainerCheck::ContainerCheck(std::uint64_t size) : containerSize_(size - kDigestSize) {
  checkSize(size);
}

void ContainerCheck::update(ByteView piece) {
  const std::uint64_t end = taken_ + piece.size();
  if (end > containerSize_ + kDigestSize) {
    throw InstallFailure::unknown({"read the package: longer than its size"});
  }
  for (std::uint64_t at = taken_; at < std::min<std::uint64_t>(end, kHeaderSize); ++at) {
    header_[static_cast<std::size_t>(at)] = piece[static_cast<std::size_t>(at - taken_)];
  }
  // How many of the piece's bytes lie before the trailer. With a container of 100 bytes, 90 taken
  // and a piece of 15, it is 100 - 90 = 10, and the other 5 go to trailer_[0] to trailer_[4].
  const auto inContainer =
      static_cast<std::size_t>(std::min(end, containerSize_) - std::min(taken_, containerSize_));
  digest_.update(piece.first(inContainer));
  for (std::size_t i = inContainer; i < piece.size(); ++i) {
    trailer_[static_cast<std::size_t>(taken_ + i - containerSize_)] = piece[i];
  }
  taken_ = end;
}

void ContainerCheck::finish() {
  if (taken_ != containerSize_ + kDigestSize) {
    throw InstallFailure::unknown({"read the package: shorter than its size"});
  }
  const Sha1Digest digest = digest_.digest();
  if (!std::equal(digest.begin(), digest.end(), trailer_.begin())) refuseDigest();
  // With a container shorter than 14 bytes, header_ also holds bytes of the trailer, so the view
  // is cut to the container's own.
  checkHeader(ByteView(header_).first(
      static_cast<std::size_t>(std::min<std::uint64_t>(containerSize_, kHeaderSize))));
}
