#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "engine/file_system.h"
#include "tools/file_streams.h"
#include "tools/pack/written_check.h"

// A file that the installer writes, compared as it comes with NEW's file and kept nowhere:
// what it found is in `result` once the installer closes it. Reads fail: the installer never
// reads back what it stages.
class LooseFileCheck final : public File {
 public:
  // Compares with the file at `wanted`; with none, takes anything (the stamp, or a file that
  // NEW lacks, which the verification finds by its name).
  LooseFileCheck(const std::optional<std::filesystem::path>& wanted,
                 std::shared_ptr<WrittenCheck> result);

  std::optional<std::size_t> read(std::span<std::uint8_t> buffer) override;
  bool write(ByteView bytes) override;
  bool seek(std::int64_t offset, SeekOrigin origin) override;
  std::optional<std::uint64_t> tell() override { return position_; }
  bool flush() override { return true; }
  bool close() override;

 private:
  std::optional<InputFile> wanted_;
  std::shared_ptr<WrittenCheck> result_;
  std::vector<std::uint8_t> piece_;
  std::uint64_t position_ = 0;
  bool differs_ = false;
};
