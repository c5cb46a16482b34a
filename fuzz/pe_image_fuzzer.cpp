// The installer written from a damaged or unusual stub: `patchkit installer` either refuses the
// stub with the reason, or writes an image that reads back as one, with a valid checksum and the
// package, handed out a piece at a time, as its resource.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/byte_streams.h"
#include "resources/resource_ids.h"
#include "tools/pe/installer_image.h"
#include "tools/pe/pe_image.h"
#include "tools/pe/unusable_image.h"

namespace {

const std::vector<std::uint8_t> kPackage = {'a', ' ', 'p', 'a', 'c', 'k', 'a', 'g', 'e'};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ImageBuffer out;
  ViewSource package(kPackage);
  try {
    writeInstallerImage(ByteView(data, size), ResourceBytes(kPackage.size(), package), out);
  } catch (const UnusableImage& refused) {
    if (refused.what()[0] == '\0') __builtin_trap();
    return 0;
  }
  const std::vector<std::uint8_t> written = out.take();
  try {
    const PeImage installer(written);
    if (!installer.checksumMatches()) __builtin_trap();
    const ResourceTree resources = installer.resources();
    const auto& languages =
        resources.at(u"" RESOURCE_TYPE_NAME(RESOURCE_TYPE_PACKAGE)).at(std::uint32_t{IDR_PACKAGE});
    const ByteView carried = languages.at(std::uint32_t{0}).bytes.view();
    if (languages.size() != 1 ||
        !std::equal(carried.begin(), carried.end(), kPackage.begin(), kPackage.end())) {
      __builtin_trap();
    }
  } catch (const UnusableImage&) {
    __builtin_trap();
  }
  return 0;
}
