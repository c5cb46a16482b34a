#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/byte_streams.h"
#include "tools/pack/archive_file.h"
#include "tools/pack/inflater.h"

// An archive entry's content, inflated piece by piece as it is read, of any size: at its end,
// its size and CRC-32 are checked against the directory's. Throws ToolError naming the archive
// and the entry when it is encrypted, compressed with a method other than stored (0) or
// deflated (8), damaged, or does not match its checksum.
class EntryContent final : public ByteSource {
 public:
  // Opens the entry's stored bytes in `archive`, which reads no other entry while this lives.
  EntryContent(ArchiveFile& archive, const ArchiveEntry& entry);
  EntryContent(const EntryContent&) = delete;
  EntryContent& operator=(const EntryContent&) = delete;

  std::size_t read(std::span<std::uint8_t> buffer) override;

 private:
  [[noreturn]] void fail(const std::string& what) const;
  std::size_t inflated(std::span<std::uint8_t> buffer);
  void checkEnd();

  ArchiveFile& archive_;
  ZipEntryInfo info_;
  std::vector<std::uint8_t> input_;
  std::optional<Inflater> inflater_;  // where the entry is deflated
  bool ended_ = false;
  std::uint64_t produced_ = 0;
  std::uint32_t crc_ = 0;
};

// Whether the stored bytes of entries `a` and `b` may be compared byte for byte, equal bytes
// meaning equal contents: the same method, encryption and stored size.
bool storedAlike(const ZipEntryInfo& a, const ZipEntryInfo& b);

// Whether entry `a` of archive `archiveA` holds the same content as entry `b` of `archiveB`,
// reading as little as it can: no when their CRC-32s or sizes differ; yes when their methods,
// encryption, sizes and stored bytes are the same; else their contents, inflated, decide. Throws as
// EntryContent does, for an entry that must be inflated.
bool sameEntry(ArchiveFile& archiveA, const ArchiveEntry& a, ArchiveFile& archiveB,
               const ArchiveEntry& b);
