#include "authoring/package_writer.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/little_endian.h"
#include "engine/package_format.h"
#include "engine/sha1.h"

extern "C" {
#include "Alloc.h"
#include "Bra.h"
#include "LzmaEnc.h"
}

namespace {

// The encoder's input: the payload, handed out in the pieces the encoder asks for.
struct MemoryInStream {
  ISeqInStream vt;
  ByteView rest;

  static SRes read(ISeqInStreamPtr p, void* buffer, size_t* size) {
    auto* self = reinterpret_cast<MemoryInStream*>(const_cast<ISeqInStream*>(p));
    const size_t n = std::min(*size, self->rest.size());
    // An empty payload's view may have no address, which memcpy must not be given.
    std::copy_n(self->rest.data(), n, static_cast<std::uint8_t*>(buffer));
    self->rest = self->rest.subspan(n);
    *size = n;
    return SZ_OK;
  }
};

// The encoder's output: appended to the package being built.
struct VectorOutStream {
  ISeqOutStream vt;
  std::vector<std::uint8_t>* out;

  static size_t write(ISeqOutStreamPtr p, const void* buffer, size_t size) {
    auto* self = reinterpret_cast<VectorOutStream*>(const_cast<ISeqOutStream*>(p));
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    self->out->insert(self->out->end(), bytes, bytes + size);
    return size;
  }
};

// Passes the encoder's progress on.
struct ProgressReport {
  ICompressProgress vt;
  const PackProgress* progress;
  std::uint64_t total;

  static SRes report(ICompressProgressPtr p, UInt64 done, UInt64) {
    const auto* self = reinterpret_cast<const ProgressReport*>(p);
    if (*self->progress && done != static_cast<UInt64>(-1)) (*self->progress)(done, self->total);
    return SZ_OK;
  }
};

struct EncoderDeleter {
  void operator()(CLzmaEnc* encoder) const { LzmaEnc_Destroy(encoder, &g_Alloc, &g_Alloc); }
};

[[noreturn]] void encoderFailed(SRes result) {
  throw std::runtime_error("the LZMA encoder failed (error " + std::to_string(result) + ")");
}

}  // namespace

std::vector<std::uint8_t> writePackage(ByteView payload, const PackageOptions& options,
                                       const PackProgress& progress) {
  if (payload.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::invalid_argument("the payload is 4 GiB or larger");
  }
  std::vector<std::uint8_t> filtered;
  if (options.x86Filter) {
    filtered.assign(payload.begin(), payload.end());
    UInt32 state = Z7_BRANCH_CONV_ST_X86_STATE_INIT_VAL;
    z7_BranchConvSt_X86_Enc(filtered.data(), filtered.size(), 0, &state);
    payload = filtered;
  }

  std::unique_ptr<CLzmaEnc, EncoderDeleter> encoder(LzmaEnc_Create(&g_Alloc));
  if (!encoder) encoderFailed(SZ_ERROR_MEM);
  CLzmaEncProps props;
  LzmaEncProps_Init(&props);
  props.level = 9;
  props.dictSize = options.dictionarySize;
  props.lc = 3;
  props.lp = 0;
  props.pb = 2;
  props.writeEndMark = options.endMarker ? 1 : 0;
  props.numThreads = 2;
  props.reduceSize = payload.size();
  if (const SRes result = LzmaEnc_SetProps(encoder.get(), &props); result != SZ_OK) {
    encoderFailed(result);
  }

  std::vector<std::uint8_t> package(kHeaderSize);
  package[kFilterFlagOffset] = options.x86Filter ? kFilterX86 : kFilterNone;
  SizeT propertiesSize = kLzmaPropertiesSize;
  if (const SRes result = LzmaEnc_WriteProperties(
          encoder.get(), package.data() + kLzmaPropertiesOffset, &propertiesSize);
      result != SZ_OK) {
    encoderFailed(result);
  }
  storeU32(package.data() + kUnpackedSizeOffset, static_cast<std::uint32_t>(payload.size()));

  MemoryInStream in{{MemoryInStream::read}, payload};
  VectorOutStream out{{VectorOutStream::write}, &package};
  ProgressReport report{{ProgressReport::report}, &progress, payload.size()};
  if (const SRes result =
          LzmaEnc_Encode(encoder.get(), &out.vt, &in.vt, &report.vt, &g_Alloc, &g_Alloc);
      result != SZ_OK) {
    encoderFailed(result);
  }
  if (progress) progress(payload.size(), payload.size());
  return sealPackage(std::move(package));
}

std::vector<std::uint8_t> sealPackage(std::vector<std::uint8_t> container) {
  const Sha1Digest digest = sha1(container);
  container.insert(container.end(), digest.begin(), digest.end());
  return container;
}
