#include "authoring/package_writer.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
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

constexpr std::size_t kFilterPiece = 1u << 20;

// The payload as the encoder reads it: exactly `size` bytes from the source, run through the x86
// branch converter when asked. The converter leaves the last few bytes of a piece for the next,
// because an instruction there may reach into it; at the end of the payload they are taken as
// they are, as a conversion of the whole payload in one pass leaves them.
class PayloadInput {
 public:
  PayloadInput(ByteSource& source, std::uint64_t size, bool x86Filter)
      : source_(source), left_(size), filter_(x86Filter ? kFilterPiece : 0) {}

  std::size_t read(std::span<std::uint8_t> buffer) {
    if (filter_.empty()) return take(buffer);
    if (start_ == ready_) refillFiltered();
    const std::size_t count = std::min(buffer.size(), ready_ - start_);
    std::memcpy(buffer.data(), filter_.data() + start_, count);
    start_ += count;
    return count;
  }

 private:
  // Up to `buffer.size()` of the payload's next bytes, as the source has them.
  std::size_t take(std::span<std::uint8_t> buffer) {
    buffer = buffer.first(static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left_)));
    std::size_t got = 0;
    while (got < buffer.size()) {
      const std::size_t count = source_.read(buffer.subspan(got));
      if (count == 0) throw std::invalid_argument("the payload ends before its size");
      got += count;
    }
    left_ -= got;
    return got;
  }

  // Moves the bytes that the converter left to the front, then reads and converts until some
  // are ready, or hands out the rest as it is at the end.
  void refillFiltered() {
    const std::size_t waiting = filled_ - ready_;
    std::memmove(filter_.data(), filter_.data() + ready_, waiting);
    position_ += static_cast<std::uint32_t>(ready_);
    start_ = ready_ = 0;
    filled_ = waiting;
    while (ready_ == 0) {
      if (left_ == 0) {
        ready_ = filled_;
        return;
      }
      filled_ += take(std::span(filter_).subspan(filled_));
      const Byte* converted =
          z7_BranchConvSt_X86_Enc(filter_.data(), filled_, position_, &filterState_);
      ready_ = left_ == 0 ? filled_ : static_cast<std::size_t>(converted - filter_.data());
    }
  }

  ByteSource& source_;
  std::uint64_t left_;
  std::vector<std::uint8_t> filter_;  // empty without the filter
  std::size_t start_ = 0;             // what is handed out ends here
  std::size_t ready_ = 0;             // what is converted ends here
  std::size_t filled_ = 0;            // what is read ends here
  std::uint32_t position_ = 0;        // of the buffer's first byte in the payload
  UInt32 filterState_ = Z7_BRANCH_CONV_ST_X86_STATE_INIT_VAL;
};

// The encoder's callbacks run inside C code, the input's on the match finder's thread: what one
// throws is kept, by the callback's own keeper, and thrown again once the encoder has returned.
struct CallbackFailure {
  std::exception_ptr failure;

  template <typename Work>
  bool run(Work&& work) noexcept {
    if (failure) return false;
    try {
      work();
      return true;
    } catch (...) {
      failure = std::current_exception();
      return false;
    }
  }
};

struct InStream {
  ISeqInStream vt;
  PayloadInput* input;
  CallbackFailure* failure;

  static SRes read(ISeqInStreamPtr p, void* buffer, size_t* size) {
    auto* self = reinterpret_cast<InStream*>(const_cast<ISeqInStream*>(p));
    const std::span<std::uint8_t> room(static_cast<std::uint8_t*>(buffer), *size);
    *size = 0;
    return self->failure->run([&] { *size = self->input->read(room); }) ? SZ_OK : SZ_ERROR_READ;
  }
};

// The package as it is written: to the sink, and through the SHA-1 of the trailer.
struct OutStream {
  ISeqOutStream vt;
  ByteSink* out;
  Sha1* digest;
  CallbackFailure* failure;

  void put(ByteView bytes) {
    digest->update(bytes);
    out->write(bytes);
  }

  static size_t write(ISeqOutStreamPtr p, const void* buffer, size_t size) {
    auto* self = reinterpret_cast<OutStream*>(const_cast<ISeqOutStream*>(p));
    const ByteView bytes(static_cast<const std::uint8_t*>(buffer), size);
    return self->failure->run([&] { self->put(bytes); }) ? size : 0;
  }
};

// Passes the encoder's progress on.
struct ProgressReport {
  ICompressProgress vt;
  const PackProgress* progress;
  std::uint64_t total;
  CallbackFailure* failure;

  static SRes report(ICompressProgressPtr p, UInt64 done, UInt64) {
    const auto* self = reinterpret_cast<const ProgressReport*>(p);
    if (!*self->progress || done == static_cast<UInt64>(-1)) return SZ_OK;
    return self->failure->run([&] { (*self->progress)(done, self->total); }) ? SZ_OK
                                                                             : SZ_ERROR_PROGRESS;
  }
};

struct EncoderDeleter {
  void operator()(CLzmaEnc* encoder) const { LzmaEnc_Destroy(encoder, &g_Alloc, &g_Alloc); }
};

[[noreturn]] void encoderFailed(SRes result) {
  if (result == SZ_ERROR_MEM) throw std::bad_alloc();
  throw std::runtime_error("the LZMA encoder failed (error " + std::to_string(result) + ")");
}

}  // namespace

void writePackage(ByteSource& payload, std::uint64_t payloadSize, ByteSink& out,
                  const PackageOptions& options, const PackProgress& progress) {
  if (payloadSize > std::numeric_limits<std::uint32_t>::max()) {
    throw std::invalid_argument("the payload is 4 GiB or larger");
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
  props.reduceSize = payloadSize;
  if (const SRes result = LzmaEnc_SetProps(encoder.get(), &props); result != SZ_OK) {
    encoderFailed(result);
  }

  std::uint8_t header[kHeaderSize] = {};
  header[kFilterFlagOffset] = options.x86Filter ? kFilterX86 : kFilterNone;
  SizeT propertiesSize = kLzmaPropertiesSize;
  if (const SRes result =
          LzmaEnc_WriteProperties(encoder.get(), header + kLzmaPropertiesOffset, &propertiesSize);
      result != SZ_OK) {
    encoderFailed(result);
  }
  storeU32(header + kUnpackedSizeOffset, static_cast<std::uint32_t>(payloadSize));

  Sha1 digest;
  CallbackFailure failures[3];
  PayloadInput input(payload, payloadSize, options.x86Filter);
  InStream in{{InStream::read}, &input, &failures[0]};
  OutStream stream{{OutStream::write}, &out, &digest, &failures[1]};
  ProgressReport report{{ProgressReport::report}, &progress, payloadSize, &failures[2]};
  stream.put(header);
  const SRes result =
      LzmaEnc_Encode(encoder.get(), &stream.vt, &in.vt, &report.vt, &g_Alloc, &g_Alloc);
  for (const CallbackFailure& callback : failures) {
    if (callback.failure) std::rethrow_exception(callback.failure);
  }
  if (result != SZ_OK) encoderFailed(result);
  // The encoder stops where the source ends; a source that goes on is not the payload.
  std::uint8_t more = 0;
  if (payload.read({&more, 1}) != 0) {
    throw std::invalid_argument("the payload goes on past its size");
  }
  if (progress) progress(payloadSize, payloadSize);
  out.write(digest.digest());
}

std::vector<std::uint8_t> writePackage(ByteView payload, const PackageOptions& options,
                                       const PackProgress& progress) {
  ViewSource source(payload);
  VectorSink package;
  writePackage(source, payload.size(), package, options, progress);
  return package.take();
}

std::vector<std::uint8_t> sealPackage(std::vector<std::uint8_t> container) {
  const Sha1Digest digest = sha1(container);
  container.insert(container.end(), digest.begin(), digest.end());
  return container;
}
