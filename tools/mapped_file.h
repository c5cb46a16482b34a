#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "engine/byte_view.h"
#include "tools/platform.h"

// A whole file mapped read-only into memory. Move-only; unmaps when destroyed.
class MappedFile {
 public:
  // Maps the file at `path`. Throws std::runtime_error naming the path when it cannot be
  // opened, examined or mapped.
  explicit MappedFile(const std::filesystem::path& path) : mapping_(mapWholeFile(path)) {}
  ~MappedFile() { unmapFile(mapping_); }

  MappedFile(MappedFile&& other) noexcept : mapping_(std::exchange(other.mapping_, {})) {}
  MappedFile& operator=(MappedFile&& other) noexcept {
    if (this != &other) {
      unmapFile(mapping_);
      mapping_ = std::exchange(other.mapping_, {});
    }
    return *this;
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // The file's bytes, valid while this object lives.
  ByteView bytes() const {
    return {static_cast<const std::uint8_t*>(mapping_.address), mapping_.size};
  }

 private:
  FileMapping mapping_;
};

// Maps the file that `path` (UTF-8) names; nothing, with the reason on standard error, when it
// cannot be read.
std::optional<MappedFile> mapFileOrReport(const std::string& path);
