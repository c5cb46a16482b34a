// The package container and the payload grammar: the input is a container (header and LZMA
// stream) that gets its SHA-1 trailer here, so that every input reaches the header checks and
// the decoder; the payload that comes out is walked whole, as the installer walks it. The input
// as it stands is tried too, which exercises the trailer check.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "authoring/package_writer.h"
#include "engine/install_failure.h"
#include "engine/little_endian.h"
#include "engine/package_format.h"
#include "engine/patch_package.h"
#include "tools/package_listing.h"

namespace {

// The engine allocates the payload that the header declares before decoding (by design: one
// buffer of the exact size), and a few stream bytes can fill it. Larger declarations only make
// slow runs through the same code, so they are left out.
constexpr std::uint64_t kLargestPayload = 1u << 20;

void unpackAndWalk(ByteView package) {
  try {
    listPackage(unpackPackage(package));
  } catch (const InstallFailure&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView container(data, size);
  if (container.size() >= kHeaderSize && loadU32(data + kUnpackedSizeOffset + 4) == 0 &&
      loadU32(data + kUnpackedSizeOffset) > kLargestPayload) {
    return -1;
  }
  unpackAndWalk(container);
  unpackAndWalk(sealPackage({container.begin(), container.end()}));
  return 0;
}
