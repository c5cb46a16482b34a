/*
 * Opens a zip archive through the engine's reader, loads its directory into entries, and then
 * hands out the stored bytes of one entry at a time. The reader's place and storedLeft_ are shared
 * by the reading calls, so openStored() must come before readStored(). An InstallFailure from the
 * engine becomes a ToolError naming the archive, except in open(), where a reader that cannot be
 * made means that the file is no zip archive.
 */
#include "tools/pack/archive_file.h"

#include <algorithm>

#include "engine/archive_rebuild.h"
#include "engine/file_system.h"
#include "engine/held_file_system.h"
#include "engine/install_failure.h"
#include "engine/payload_name.h"
#include "engine/windows1251.h"
#include "engine/zip_format.h"
#include "tools/failure_report.h"
#include "tools/text_encoding.h"
#include "tools/tool_error.h"

namespace fs = std::filesystem;

std::string rebuiltName(const ZipEntryInfo& entry) {
  static const NameCase windows1251;
  return rebuiltEntryName(entry.name, entry.flag, windows1251);
}

bool namedInUtf8(const ZipEntryInfo& entry) {
  // Only bytes from 0x80 up make the flag matter: 0x41 & 0x80 is 0, while 0xD0 & 0x80 is not.
  return (entry.flag & kUtf8NameFlag) &&
         std::any_of(entry.name.begin(), entry.name.end(), [](char c) { return (c & 0x80) != 0; });
}

ReadName readName(const ZipEntryInfo& entry, bool lowerCased) {
  return {lowerCased ? rebuiltName(entry) : entry.name, namedInUtf8(entry)};
}

std::string shownName(const ZipEntryInfo& entry) {
  return (entry.flag & kUtf8NameFlag) ? entry.name : windows1251ToUtf8(entry.name);
}

std::unique_ptr<ArchiveFile> ArchiveFile::open(const fs::path& path) {
  // The engine's file system takes names in Windows-1251: the archive is opened from its own
  // folder, which a name in any script can reach. A publisher's tree: links are followed.
  auto files =
      std::make_unique<HeldFileSystem>(windows1251DiskIn(path.parent_path()), Links::Followed);
  const std::optional<std::string> name = payloadNameOf(utf8FromPath(path.filename()));
  if (!name) throw ToolError(utf8FromPath(path) + ": the name cannot be written in Windows-1251");
  std::unique_ptr<ZipReader> reader;
  try {
    reader = std::make_unique<ZipReader>(*name, *files);
  } catch (const InstallFailure&) {
    // Covers only the making of the reader; a failure later, while the directory is walked, is
    // damage and throws from the constructor.
    return nullptr;
  }
  // The reader works through `files`, so both move in together; reader_ is declared after files_
  // and is therefore destroyed first. Plain new, as make_unique cannot reach the private
  // constructor.
  return std::unique_ptr<ArchiveFile>(new ArchiveFile(path, std::move(files), std::move(reader)));
}

ArchiveFile::ArchiveFile(const fs::path& path, std::unique_ptr<FileSystem> files,
                         std::unique_ptr<ZipReader> reader)
    : path_(path), files_(std::move(files)), reader_(std::move(reader)) {
  try {
    while (reader_->advance()) {
      const std::uint64_t position = reader_->entryPosition();
      entries_.push_back({reader_->readEntry(), position});
    }
  } catch (const InstallFailure& failure) {
    damaged(failure);
  }
}

std::string methodNamed(std::uint16_t method) {
  return "method " + std::to_string(method) + (method == kDeflate64 ? " (Deflate64)" : "");
}

void ArchiveFile::openStored(const ArchiveEntry& entry) {
  const std::uint16_t method = entry.info.method;
  // Refused before the reader is moved, so the entry opened earlier and its count stay as they
  // were.
  if (method != kStored && method != kDeflated && method != kBzip2) {
    throw ToolError(utf8FromPath(path_) + ": entry " + shownName(entry.info) +
                    " is compressed with " + methodNamed(method) +
                    ", which the installer cannot copy: write the archive with stored or "
                    "deflated entries (methods 0 and 8)");
  }
  try {
    reader_->goToEntry(entry.position);
    // The compressed size, since the bytes are handed out as they lie and are not unpacked.
    storedLeft_ = reader_->readEntry().compressedSize;
    reader_->openStored();
  } catch (const InstallFailure& failure) {
    damaged(failure);
  }
}

std::size_t ArchiveFile::readStored(std::span<std::uint8_t> buffer) {
  // Compared in 64 bits, so a large entry is not cut short where size_t has 32. With 10 bytes left
  // and a buffer of 4, the calls return 4, 4, 2 and then 0.
  const std::size_t count =
      static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), storedLeft_));
  try {
    reader_->readStored(buffer.first(count));
  } catch (const InstallFailure& failure) {
    damaged(failure);
  }
  storedLeft_ -= count;
  return count;
}

void ArchiveFile::damaged(const InstallFailure& failure) const {
  throw ToolError(utf8FromPath(path_) + ": a damaged zip archive (" +
                  describeFailure(failure.detail()) + ")");
}
