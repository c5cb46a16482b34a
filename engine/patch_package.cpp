/*
 * Checks a package held whole in memory and unpacks its payload. The container's checks come
 * first, then a buffer of the declared size is allocated, the LZMA stream is decoded into it and
 * the x86 filter is undone in place. The order matters, because the later steps read header fields
 * and lengths that the earlier ones have checked. The buffer is owned from its allocation on, so a
 * throw on the way frees it.
 */
#include "engine/patch_package.h"

#include <algorithm>
#include <array>
#include <new>
#include <string>

#include "engine/install_failure.h"
#include "engine/little_endian.h"
#include "engine/message_id.h"
#include "engine/package_format.h"
#include "engine/sha1.h"

extern "C" {
#include "Alloc.h"
#include "Bra.h"
#include "LzmaDec.h"
}

namespace {

std::unique_ptr<std::uint8_t[]> allocatePayload(std::uint32_t size) {
  try {
    // The bytes are left uninitialised, as decodeStream either fills the whole buffer or throws.
    return std::make_unique_for_overwrite<std::uint8_t[]>(size);
  } catch (const std::bad_alloc&) {
    throw InstallFailure::unknown(
        {"allocate " + std::to_string(size) + " bytes for the unpacked payload"});
  }
}

// Decodes the stream after the header into `payload`, which must come out exactly full.
void decodeStream(ByteView container, PatchPackage& payload) {
  if (container[kFilterFlagOffset] > kFilterX86) {
    throw InstallFailure::decompressError(
        {"unpack: unknown filter " + std::to_string(container[kFilterFlagOffset])});
  }

  // The declared dictionary size plays no part: the output buffer is the dictionary, and a
  // match may reach back to its first byte.
  std::array<Byte, kLzmaPropertiesSize> properties{};
  properties[0] = container[kLzmaPropertiesOffset];
  storeU32(properties.data() + 1, payload.size);

  // Both sizes go in as capacities and come back as the bytes really written and read.
  SizeT produced = payload.size;
  SizeT consumed = container.size() - kStreamOffset;
  ELzmaStatus status;
  // LZMA_FINISH_ANY lets the decoder stop once the output is full, so the header's size, not an
  // end marker, decides where the payload ends.
  const SRes result =
      LzmaDecode(payload.bytes.get(), &produced, container.data() + kStreamOffset, &consumed,
                 properties.data(), kLzmaPropertiesSize, LZMA_FINISH_ANY, &status, &g_Alloc);
  // A stream that ends early, with its end marker or by running out, has failed too.
  if (result != SZ_OK || produced != payload.size) {
    throw InstallFailure::decompressError(
        {"unpack: the LZMA stream gave " + std::to_string(produced) + " of " +
         std::to_string(payload.size) + " bytes, result " + std::to_string(result)});
  }
}

}  // namespace

ByteView checkedContainer(ByteView package) {
  // This also keeps the subtraction below from wrapping: the smallest package that passes has 21
  // bytes, which leaves a container of one.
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
  return container;
}

PatchPackage unpackPackage(ByteView package) {
  const ByteView container = checkedContainer(package);
  PatchPackage payload;
  payload.size = loadU32(container.data() + kUnpackedSizeOffset);
  payload.bytes = allocatePayload(payload.size);
  decodeStream(container, payload);

  if (container[kFilterFlagOffset] == kFilterX86) {
    // The filter's result depends on each instruction's position, so the whole payload is
    // converted in one call that counts from address 0.
    UInt32 state = Z7_BRANCH_CONV_ST_X86_STATE_INIT_VAL;
    z7_BranchConvSt_X86_Dec(payload.bytes.get(), payload.size, 0, &state);
  }
  return payload;
}
