#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "engine/byte_streams.h"

// A file read from its start, piece by piece. Throws ToolError naming it when it cannot be
// opened or read.
class InputFile final : public ByteSource {
 public:
  explicit InputFile(const std::filesystem::path& path);

  std::size_t read(std::span<std::uint8_t> buffer) override;

  // The file's size when it was opened.
  std::uint64_t size() const { return size_; }

 private:
  std::filesystem::path path_;
  std::ifstream in_;
  std::uint64_t size_ = 0;
};

// A file made empty and then written piece by piece. Throws ToolError naming it when it
// cannot be made or written.
class OutputFile final : public ByteSink {
 public:
  explicit OutputFile(const std::filesystem::path& path);

  void write(ByteView bytes) override;

  // Replaces bytes written before, at `offset`, with `bytes`; writing goes on at the end.
  void writeAt(std::uint64_t offset, ByteView bytes);

  // Writes out what is buffered and closes the file; a failure to do so throws.
  void close();

 private:
  [[noreturn]] void failed() const;

  std::filesystem::path path_;
  std::ofstream out_;
};

// Fills `buffer` from `source` as far as it goes; returns how much, less than the buffer's size
// only at the source's end.
std::size_t readFully(ByteSource& source, std::span<std::uint8_t> buffer);

// Whether `a` and `b` hand out the same bytes; reads them to their ends, or to the first
// difference.
bool sameBytes(ByteSource& a, ByteSource& b);

// Whether the files at `a` and `b` hold the same bytes: their sizes, then their contents.
bool sameFiles(const std::filesystem::path& a, const std::filesystem::path& b);
