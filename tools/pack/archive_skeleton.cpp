/*
 * Keeps chosen byte ranges of a file and reads them back as a whole file in which everything else
 * is zero. add() gathers the pieces, overwrite() changes bytes inside one, and read() puts
 * together the range asked for. pieceAt() finds pieces by binary search, so add() must be called
 * with rising offsets. SkeletonFiles hands out read-only files, each with its own position, that
 * refer to the skeleton and must not outlive it.
 */
#include "tools/pack/archive_skeleton.h"

#include <algorithm>
#include <cstring>

void ArchiveSkeleton::add(std::uint64_t at, ByteView bytes) {
  // Bytes that begin where the last piece ends extend it: 4 bytes at 100 and then 6 at 104 make
  // one piece of 10.
  if (!pieces_.empty() && pieces_.back().first + pieces_.back().second.size() == at) {
    pieces_.back().second.insert(pieces_.back().second.end(), bytes.begin(), bytes.end());
  } else {
    pieces_.emplace_back(at, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  }
}

bool ArchiveSkeleton::overwrite(std::uint64_t at, ByteView bytes) {
  const std::size_t index = pieceAt(at);
  if (index == pieces_.size()) return false;
  auto& [start, kept] = pieces_[index];
  // The range must lie within one piece. In a piece from 100 to 110, 4 bytes at 106 fit, but at
  // 107 they would end at 111 and are refused.
  if (at + bytes.size() > start + kept.size()) return false;
  std::memcpy(kept.data() + static_cast<std::size_t>(at - start), bytes.data(), bytes.size());
  return true;
}

std::size_t ArchiveSkeleton::read(std::uint64_t at, std::uint64_t size,
                                  std::span<std::uint8_t> buffer) const {
  if (at >= size) return 0;
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - at));
  // Zeros go in first, so gaps between the pieces need no step of their own.
  std::fill_n(buffer.begin(), count, 0);
  std::size_t index = pieceAt(at);
  // No piece starts at or before `at`, but the first may still begin inside the range.
  if (index == pieces_.size()) index = 0;
  for (; index < pieces_.size() && pieces_[index].first < at + count; ++index) {
    const auto& [start, kept] = pieces_[index];
    const std::uint64_t from = std::max(at, start);
    const std::uint64_t to = std::min(at + count, start + kept.size());
    // False when the piece found ends before `at`. For a piece from 100 to 110 and 20 bytes read
    // at 105, bytes 105 to 110 are copied.
    if (from < to) {
      std::memcpy(buffer.data() + static_cast<std::size_t>(from - at),
                  kept.data() + static_cast<std::size_t>(from - start),
                  static_cast<std::size_t>(to - from));
    }
  }
  return count;
}

// The last piece that starts at or before `at`, or pieces_.size() when there is none. `at` may lie
// beyond that piece's end, so callers check it.
std::size_t ArchiveSkeleton::pieceAt(std::uint64_t at) const {
  const auto after = std::upper_bound(
      pieces_.begin(), pieces_.end(), at,
      [](std::uint64_t offset, const auto& piece) { return offset < piece.first; });
  const auto index = static_cast<std::size_t>(after - pieces_.begin());
  return index == 0 ? pieces_.size() : index - 1;
}

namespace {

// A skeleton of `size` bytes, read as a file.
class SkeletonFile final : public File {
 public:
  SkeletonFile(const ArchiveSkeleton& skeleton, std::uint64_t size)
      : skeleton_(skeleton), size_(size) {}

  std::optional<std::size_t> read(std::span<std::uint8_t> buffer) override {
    const std::size_t count = skeleton_.read(position_, size_, buffer);
    position_ += count;
    return count;
  }
  bool write(ByteView) override { return failWith(kErrorDenied); }
  bool seek(std::int64_t offset, SeekOrigin origin) override {
    const std::int64_t base = origin == SeekOrigin::Start     ? 0
                              : origin == SeekOrigin::Current ? static_cast<std::int64_t>(position_)
                                                              : static_cast<std::int64_t>(size_);
    // Only a place before the start is refused; past the end, read() returns 0.
    if (base + offset < 0) return failWith(kErrorInvalidArgument);
    position_ = static_cast<std::uint64_t>(base + offset);
    return true;
  }
  std::optional<std::uint64_t> tell() override { return position_; }
  bool flush() override { return true; }
  bool close() override { return true; }

 private:
  const ArchiveSkeleton& skeleton_;
  std::uint64_t size_;
  std::uint64_t position_ = 0;
};

}  // namespace

std::unique_ptr<File> SkeletonFiles::createFresh(const std::string&) {
  failWith(kErrorDenied);
  return nullptr;
}

// The name is ignored: each call opens the same skeleton, from its start.
std::unique_ptr<File> SkeletonFiles::openForReading(const std::string&) {
  return std::make_unique<SkeletonFile>(skeleton_, size_);
}

std::optional<NameLookup> SkeletonFiles::lookAt(const std::string&) {
  failWith(kErrorDenied);
  return std::nullopt;
}
