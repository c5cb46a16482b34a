/*
 * Compares a stream of writes with a reference file piece by piece, so memory use stays bounded
 * however large a write is. A mismatch does not fail the write: it sticks in differs_ and reaches
 * the shared result only in close.
 */
#include "tools/pack/loose_file_check.h"

#include <cstring>
#include <utility>

namespace {

constexpr std::size_t kComparedPiece = 256u << 10;

}  // namespace

LooseFileCheck::LooseFileCheck(const std::optional<std::filesystem::path>& wanted,
                               std::shared_ptr<WrittenCheck> result)
    : result_(std::move(result)) {
  if (wanted) wanted_.emplace(*wanted);
}

std::optional<std::size_t> LooseFileCheck::read(std::span<std::uint8_t>) {
  failWith(kErrorDenied);
  return std::nullopt;
}

bool LooseFileCheck::write(ByteView bytes) {
  position_ += bytes.size();
  // Stops at the first mismatch, as nothing later can undo it. A write of 600 KiB is compared in
  // pieces of 256, 256 and 88 KiB.
  while (wanted_ && !differs_ && !bytes.empty()) {
    piece_.resize(std::min(bytes.size(), kComparedPiece));
    differs_ = readFully(*wanted_, piece_) != piece_.size() ||
               std::memcmp(piece_.data(), bytes.data(), piece_.size()) != 0;
    bytes = bytes.subspan(piece_.size());
  }
  return true;
}

bool LooseFileCheck::seek(std::int64_t offset, SeekOrigin origin) {
  // The installer writes a loose file front to back: a seek anywhere else is a fault that
  // the comparison cannot follow.
  const bool here =
      (origin == SeekOrigin::Start && static_cast<std::uint64_t>(offset) == position_) ||
      (origin != SeekOrigin::Start && offset == 0);
  differs_ = differs_ || !here;
  return true;
}

bool LooseFileCheck::close() {
  std::uint8_t more = 0;
  // Catches a file cut short: 10 bytes written against 12 match until here, where one more byte
  // can still be read.
  differs_ = differs_ || (wanted_ && wanted_->read({&more, 1}) != 0);
  result_->closed = true;
  result_->sameBytes = !differs_;
  if (differs_) result_->difference = "differs from NEW";
  return true;
}
