#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/byte_view.h"
#include "engine/file_system.h"

// An archive's headers where they lie in it, and zeros for its stored bytes: as much of a
// written archive as a zip reader needs to walk it.
class ArchiveSkeleton {
 public:
  // Keeps `bytes`, written at `at`, after all kept so far.
  void add(std::uint64_t at, ByteView bytes);

  // Writes `bytes` over kept ones at `at`; false unless they all fall within one piece.
  bool overwrite(std::uint64_t at, ByteView bytes);

  // Fills `buffer` with the file of `size` bytes from `at`; returns how much it filled.
  std::size_t read(std::uint64_t at, std::uint64_t size, std::span<std::uint8_t> buffer) const;

 private:
  // The last piece that starts at or before `at`; the count of pieces when none does.
  std::size_t pieceAt(std::uint64_t at) const;

  std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> pieces_;
};

// A file system that holds one skeleton of `size` bytes, read-only, under any name: what the
// zip reader opens to walk it. Every other call fails (denied).
class SkeletonFiles final : public FileSystem {
 public:
  SkeletonFiles(const ArchiveSkeleton& skeleton, std::uint64_t size)
      : skeleton_(skeleton), size_(size) {}

  bool createFolder(const std::string&) override { return failWith(kErrorDenied); }
  std::unique_ptr<File> createFresh(const std::string&) override;
  std::unique_ptr<File> openForReading(const std::string&) override;
  bool deleteFile(const std::string&) override { return failWith(kErrorDenied); }
  bool replaceFile(const std::string&, const std::string&) override {
    return failWith(kErrorDenied);
  }
  bool canReplace(const std::string&) override { return failWith(kErrorDenied); }
  void syncFolderOf(const std::string&) override {}
  std::optional<NameLookup> lookAt(const std::string&) override;

 private:
  const ArchiveSkeleton& skeleton_;
  std::uint64_t size_;
};
