#include "engine/package_container.h"

#include <algorithm>

#include "engine/install_failure.h"
#include "engine/little_endian.h"
#include "engine/message_id.h"
#include "engine/package_format.h"
#include "engine/sha1.h"

PackageContainer openContainer(ByteView package) {
  if (package.size() <= kDigestSize) {
    throw InstallFailure::unknown({"read the package: shorter than its digest"});
  }
  const ByteView container = package.first(package.size() - kDigestSize);
  const Sha1Digest digest = sha1(container);
  if (!std::equal(digest.begin(), digest.end(), package.end() - kDigestSize)) {
    throw InstallFailure::message(MSG_FILE_DAMAGED,
                                  {"check the package: its SHA-1 digest does not match"});
  }

  if (container.size() < kHeaderSize) {
    throw InstallFailure::unknown({"read the package: shorter than its header"});
  }
  if (loadU32(container.data() + kUnpackedSizeOffset + 4) != 0) {
    throw InstallFailure::unknown({"read the package: unpacked size of 4 GiB or more"});
  }
  return {.filter = container[kFilterFlagOffset],
          .propertyByte = container[kLzmaPropertiesOffset],
          .dictionarySize = loadU32(container.data() + kDictionarySizeOffset),
          .payloadSize = loadU32(container.data() + kUnpackedSizeOffset),
          .stream = container.subspan(kStreamOffset)};
}
