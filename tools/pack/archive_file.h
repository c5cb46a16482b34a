#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/byte_streams.h"
#include "engine/file_system.h"
#include "engine/zip_reader.h"

class InstallFailure;

// One entry of a zip archive, as its central directory describes it.
struct ArchiveEntry {
  ZipEntryInfo info;
  std::uint64_t position = 0;  // of its central header, to go back to it
};

// The name that the installer's rebuild gives `entry` where it copies it, and by which it
// matches a record's names (rebuiltEntryName, with names in Windows-1251).
std::string rebuiltName(const ZipEntryInfo& entry);

// Whether readers take `entry`'s name as UTF-8 where its bytes are not ASCII: its flag says so,
// and without it they would read the same bytes in another code page.
bool namedInUtf8(const ZipEntryInfo& entry);

// How a reader takes an entry's name: its bytes, and whether they are UTF-8 (the flag tells
// nothing of a name in ASCII).
using ReadName = std::pair<std::string, bool>;

// `entry`'s name as a reader takes it: as the installer's rebuild gives it (`lowerCased`), or as
// it is.
ReadName readName(const ZipEntryInfo& entry, bool lowerCased);

// `entry`'s name in UTF-8, for messages: decoded from Windows-1251 unless it is UTF-8.
std::string shownName(const ZipEntryInfo& entry);

// "method N", and the method's name where it is one that tools use and pack cannot read.
std::string methodNamed(std::uint16_t method);

// A zip archive of a game tree, its directory read whole and its entries read in any order,
// one at a time. Holds the directory, never an entry's bytes.
class ArchiveFile {
 public:
  // Opens the archive at `path` and reads its directory; nothing when the file is no zip
  // archive. Throws ToolError naming the archive when its directory is damaged, and the
  // reading calls below likewise when an entry is.
  static std::unique_ptr<ArchiveFile> open(const std::filesystem::path& path);

  // The entries, in central-directory order.
  const std::vector<ArchiveEntry>& entries() const { return entries_; }

  const std::filesystem::path& path() const { return path_; }

  // Starts reading `entry`'s stored bytes, closing the entry read before. Throws ToolError where
  // the installer's reader could not copy them: an entry of a method other than stored,
  // deflated or bzip2.
  void openStored(const ArchiveEntry& entry);

  // The next stored bytes of the entry opened last, as many as fit in `buffer` and are left;
  // 0 at its end.
  std::size_t readStored(std::span<std::uint8_t> buffer);

 private:
  ArchiveFile(const std::filesystem::path& path, std::unique_ptr<FileSystem> files,
              std::unique_ptr<ZipReader> reader);

  // Throws ToolError naming the archive, that it is damaged, and where and why `failure` found
  // it so.
  [[noreturn]] void damaged(const InstallFailure& failure) const;

  std::filesystem::path path_;
  std::unique_ptr<FileSystem> files_;  // of the archive's folder; the reader reads through it
  std::unique_ptr<ZipReader> reader_;
  std::vector<ArchiveEntry> entries_;
  std::uint64_t storedLeft_ = 0;
};

// The stored bytes of one entry, as they lie in the archive.
class StoredBytes final : public ByteSource {
 public:
  StoredBytes(ArchiveFile& archive, const ArchiveEntry& entry) : archive_(archive) {
    archive.openStored(entry);
  }

  std::size_t read(std::span<std::uint8_t> buffer) override { return archive_.readStored(buffer); }

 private:
  ArchiveFile& archive_;
};
