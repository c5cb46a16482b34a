#include "engine/payload_stream.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "engine/little_endian.h"
#include "engine/package_format.h"

extern "C" {
#include "Alloc.h"
#include "Bra.h"
#include "LzmaDec.h"
}

namespace {

// The most that one decoding step produces before it tells the reader: small enough that the
// reader starts early, large enough that the lock is rare.
constexpr std::uint64_t kDecodeStep = 512 * 1024;
// The most that peek hands out at once: the reader gives back its room piece by piece, so the
// decoder goes on while the reader works on one.
constexpr std::uint64_t kLargestPiece = 1024 * 1024;
// Decoded bytes are converted by the x86 filter in pieces of this size.
constexpr std::size_t kFilterPiece = 1024 * 1024;
// The range coder's first bytes, which every stream has.
constexpr std::size_t kStreamStartSize = 5;

std::unique_ptr<std::uint8_t[]> allocate(std::size_t size, const char* what) {
  try {
    return std::make_unique_for_overwrite<std::uint8_t[]>(size);
  } catch (const std::bad_alloc&) {
    throw InstallFailure::unknown({"allocate " + std::to_string(size) + " bytes for " + what});
  }
}

std::size_t windowFor(const PackageContainer& container, std::size_t floor) {
  const std::uint64_t wanted = std::max<std::uint64_t>(container.dictionarySize, floor);
  return static_cast<std::size_t>(
      std::max<std::uint64_t>(1, std::min<std::uint64_t>(wanted, container.payloadSize)));
}

}  // namespace

struct PayloadStream::Decoder {
  CLzmaDec lzma{};
  bool allocated = false;
  ByteView input;              // the stream not yet decoded
  std::uint64_t produced = 0;  // payload bytes decoded
  std::optional<InstallFailure> failure;

  ~Decoder() {
    if (allocated) LzmaDec_FreeProbs(&lzma, &g_Alloc);
  }
};

PayloadStream::PayloadStream(const PackageContainer& container, PayloadStreamOptions options)
    : size_(container.payloadSize),
      windowSize_(windowFor(container, options.windowFloor)),
      window_(allocate(windowSize_, "the payload's window")),
      decoder_(std::make_unique<Decoder>()) {
  if (container.filter > kFilterX86) {
    throw InstallFailure::decompressError(
        {"unpack: unknown filter " + std::to_string(container.filter)});
  }
  filtered_ = container.filter == kFilterX86;
  if (filtered_) filterBuffer_ = allocate(kFilterPiece, "the x86 filter");
  if (container.stream.size() < kStreamStartSize) {
    throw InstallFailure::decompressError({"unpack: the LZMA stream is shorter than its start"});
  }

  // The window is the dictionary: matches may reach back across all of it.
  std::array<Byte, kLzmaPropertiesSize> properties{};
  properties[0] = container.propertyByte;
  storeU32(properties.data() + 1, static_cast<std::uint32_t>(windowSize_));
  Decoder& decoder = *decoder_;
  const SRes result =
      LzmaDec_AllocateProbs(&decoder.lzma, properties.data(), kLzmaPropertiesSize, &g_Alloc);
  if (result != SZ_OK) {
    throw InstallFailure::decompressError(
        {"unpack: the LZMA properties are refused, result " + std::to_string(result)});
  }
  decoder.allocated = true;
  decoder.lzma.dic = window_.get();
  decoder.lzma.dicBufSize = windowSize_;
  LzmaDec_Init(&decoder.lzma);
  decoder.input = container.stream;

  // The stream's start is read here, so a stream that cannot even start fails at once.
  if (!decodeUpTo(0)) throw *decoder.failure;
  if (options.ownThread && decoder.produced < size_) {
    thread_.emplace(1, [this] { decodeLoop(); });
    if (thread_->size() == 0) thread_.reset();
  }
}

PayloadStream::~PayloadStream() {
  if (!thread_) return;
  {
    const std::lock_guard<Monitor> lock(monitor_);
    stopping_ = true;
  }
  monitor_.notifyAll();
  thread_->join();
}

ByteView PayloadStream::peek() {
  if (!filtered_) return peekDecoded();
  while (filteredStart_ == filteredEnd_) {
    if (read_ == size_ && filledEnd_ == filteredEnd_) return {};
    refillFiltered();
  }
  return {filterBuffer_.get() + filteredStart_, filteredEnd_ - filteredStart_};
}

void PayloadStream::consume(std::size_t count) {
  position_ += static_cast<std::uint32_t>(count);
  if (filtered_) {
    filteredStart_ += count;
  } else {
    consumeDecoded(count);
  }
}

std::uint64_t PayloadStream::decoded() {
  if (!thread_) return decoder_->produced;
  const std::lock_guard<Monitor> lock(monitor_);
  return decoded_;
}

ByteView PayloadStream::peekDecoded() {
  if (read_ == size_) return {};
  if (read_ == seen_) {
    if (thread_) {
      std::unique_lock<Monitor> lock(monitor_);
      // The decoder may be waiting for the room that was read since it was last told.
      freed_ = released_ = read_;
      monitor_.notifyAll();
      readerWaiting_ = true;
      monitor_.waitUntil([&] { return decoded_ > read_ || decoderDone_; });
      readerWaiting_ = false;
      seen_ = decoded_;
      if (seen_ == read_) throw *failure_;
    } else {
      const std::uint64_t limit =
          std::min<std::uint64_t>({size_, read_ + windowSize_, decoder_->produced + kDecodeStep});
      if (!decodeUpTo(limit)) throw *decoder_->failure;
      seen_ = decoder_->produced;
    }
  }
  const std::size_t slot = static_cast<std::size_t>(read_ % windowSize_);
  const std::size_t available = static_cast<std::size_t>(
      std::min<std::uint64_t>({seen_ - read_, windowSize_ - slot, kLargestPiece}));
  return {window_.get() + slot, available};
}

void PayloadStream::consumeDecoded(std::size_t count) {
  read_ += count;
  if (thread_ && (read_ - released_ >= windowSize_ / 4 || decoderWaiting_.load())) {
    publishReleased();
  }
}

void PayloadStream::publishReleased() {
  {
    const std::lock_guard<Monitor> lock(monitor_);
    freed_ = released_ = read_;
  }
  monitor_.notifyAll();
}

// Converts decoded bytes in pieces: the filter leaves the last few bytes of a piece for the
// next, because an instruction there may reach into it; at the end of the payload they are
// taken as they are, as a conversion of the whole payload in one pass leaves them.
void PayloadStream::refillFiltered() {
  std::uint8_t* buffer = filterBuffer_.get();
  const std::size_t waiting = filledEnd_ - filteredEnd_;
  std::memmove(buffer, buffer + filteredEnd_, waiting);
  filterPosition_ += static_cast<std::uint32_t>(filteredEnd_);
  filteredStart_ = filteredEnd_ = 0;
  filledEnd_ = waiting;
  while (filteredEnd_ == 0) {
    // At least one more byte, waiting for it, then whatever is decoded already.
    bool first = true;
    while (filledEnd_ < kFilterPiece && read_ < size_ && (first || read_ < seen_)) {
      const ByteView piece = peekDecoded();
      const std::size_t taken = std::min(piece.size(), kFilterPiece - filledEnd_);
      std::memcpy(buffer + filledEnd_, piece.data(), taken);
      filledEnd_ += taken;
      consumeDecoded(taken);
      first = false;
    }
    const Byte* converted =
        z7_BranchConvSt_X86_Dec(buffer, filledEnd_, filterPosition_, &filterState_);
    filteredEnd_ = read_ == size_ ? filledEnd_ : static_cast<std::size_t>(converted - buffer);
    if (read_ == size_) return;
  }
}

void PayloadStream::decodeLoop() {
  Decoder& decoder = *decoder_;
  for (;;) {
    std::uint64_t limit = 0;
    {
      std::unique_lock<Monitor> lock(monitor_);
      decoded_ = decoder.produced;
      if (decoder.produced == size_) decoderDone_ = true;
      if (readerWaiting_) monitor_.notifyAll();
      if (decoderDone_) return;
      // Waits for room for a whole step, or for what is left.
      const std::uint64_t step = std::min<std::uint64_t>(
          {kDecodeStep, std::max<std::size_t>(windowSize_ / 2, 1), size_ - decoder.produced});
      decoderWaiting_ = true;
      monitor_.waitUntil(
          [&] { return stopping_ || freed_ + windowSize_ - decoder.produced >= step; });
      decoderWaiting_ = false;
      if (stopping_) return;
      limit =
          std::min<std::uint64_t>({size_, freed_ + windowSize_, decoder.produced + kDecodeStep});
    }
    if (!decodeUpTo(limit)) {
      {
        const std::lock_guard<Monitor> lock(monitor_);
        decoded_ = decoder.produced;
        failure_ = decoder.failure;
        decoderDone_ = true;
      }
      monitor_.notifyAll();
      return;
    }
  }
}

bool PayloadStream::decodeUpTo(std::uint64_t limit) {
  Decoder& decoder = *decoder_;
  CLzmaDec& lzma = decoder.lzma;
  do {
    if (lzma.dicPos == windowSize_) lzma.dicPos = 0;
    const SizeT start = lzma.dicPos;
    const auto wanted =
        static_cast<SizeT>(std::min<std::uint64_t>(limit - decoder.produced, windowSize_ - start));
    SizeT consumed = decoder.input.size();
    ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
    const SRes result = LzmaDec_DecodeToDic(&lzma, start + wanted, decoder.input.data(), &consumed,
                                            LZMA_FINISH_ANY, &status);
    decoder.input = decoder.input.subspan(consumed);
    const SizeT produced = lzma.dicPos - start;
    decoder.produced += produced;
    // A stream that ends early, with its end marker or by running out, has failed too.
    if (result != SZ_OK || (wanted > 0 && produced == 0)) {
      decoder.failure = InstallFailure::decompressError(
          {"unpack: the LZMA stream gave " + std::to_string(decoder.produced) + " of " +
           std::to_string(size_) + " bytes, result " + std::to_string(result) + ", status " +
           std::to_string(status)});
      return false;
    }
  } while (decoder.produced < limit);
  return true;
}
