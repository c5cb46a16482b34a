#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "engine/byte_view.h"

// A whole file mapped read-only into memory. Move-only; unmaps when destroyed.
class MappedFile {
 public:
  // Maps the file at `path`. Throws std::system_error naming the path when it cannot be
  // opened, examined or mapped.
  explicit MappedFile(const std::string& path);
  ~MappedFile();

  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // The file's bytes, valid while this object lives.
  ByteView bytes() const { return {static_cast<const std::uint8_t*>(address_), size_}; }

 private:
  void* address_ = nullptr;
  std::size_t size_ = 0;
};

// Maps `path`; nothing, with the reason on standard error, when it cannot be read.
std::optional<MappedFile> mapFileOrReport(const std::string& path);
