#include "engine/archive_rebuild.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "engine/deflate_ahead.h"
#include "engine/install_failure.h"
#include "engine/install_flags.h"
#include "engine/name_case.h"
#include "engine/payload_reader.h"
#include "engine/staging.h"
#include "engine/zip_file_functions.h"
#include "engine/zip_reader.h"

extern "C" {
#include "zip.h"
}

namespace {

constexpr int kNewEntryLevel = 9;
constexpr std::size_t kLongestEntryName = 0xFFFF;  // a zip header holds 16 bits
constexpr std::uint64_t kZip64Limit = 0xFFFFFFFF;
// Surviving entries move through one buffer of at most this size, so an entry of any size
// can be copied.
constexpr std::size_t kCopyChunk = 1u << 20;
// How many new entries each core may deflate ahead of the one being written.
constexpr unsigned kDeflateWindowPerThread = 2;

[[noreturn]] void writeFailed() { throw InstallFailure::message(MSG_TEMP_WRITE_ERROR); }

void throwIfCancelled(const InstallFlags& flags) {
  if (flags.cancelRequested.load()) throw InstallFailure::quiet();
}

// The new archive, written under the staging name.
class StagedArchive {
 public:
  StagedArchive(const std::string& name, FileSystem& files) {
    zlib_filefunc64_def functions = zipFileFunctions(files);
    handle_ = zipOpen2_64(name.c_str(), APPEND_STATUS_CREATE, nullptr, &functions);
    if (handle_ == nullptr) writeFailed();
  }
  // An archive left open by a failure or a cancel is closed well-formed; the rollback
  // removes it.
  ~StagedArchive() {
    if (handle_ != nullptr) zipClose(handle_, nullptr);
  }
  StagedArchive(const StagedArchive&) = delete;
  StagedArchive& operator=(const StagedArchive&) = delete;

  zipFile get() const { return handle_; }

  // Writes the central directory and closes the file; false if any of it failed.
  bool close() { return zipClose(std::exchange(handle_, nullptr), nullptr) == ZIP_OK; }

 private:
  zipFile handle_;
};

// Writes an entry's stored bytes into the entry open in `archive`, in pieces that minizip's
// length fits.
void writeStored(zipFile archive, ByteView stored) {
  for (std::size_t at = 0; at < stored.size(); at += kCopyChunk) {
    const auto piece = static_cast<unsigned>(std::min(kCopyChunk, stored.size() - at));
    if (zipWriteInFileInZip(archive, stored.data() + at, piece) != ZIP_OK) writeFailed();
  }
}

// The zip64 fields are written only for an entry that needs them, so an archive that needs
// none is what the 32-bit calls write. A new entry's stored size is known only afterwards:
// deflate's worst case decides.
bool newEntryNeedsZip64(std::uint32_t size) {
  const std::uint64_t bound = std::uint64_t{size} + (size >> 12) + (size >> 14) + (size >> 25) + 13;
  return bound >= kZip64Limit;
}

// A new entry of the record: its name and its content in the payload.
struct NewEntry {
  std::string name;
  ByteView content;
};

// Reads the record's new entries up to their terminator.
std::vector<NewEntry> readNewEntries(PayloadReader& reader) {
  std::vector<NewEntry> entries;
  for (std::string name = reader.readString(); !name.empty(); name = reader.readString()) {
    const std::uint32_t size = reader.readU32();
    entries.push_back({std::move(name), reader.readBlob(size)});
  }
  return entries;
}

// Writes the record's new entries in order, each deflated ahead on the other cores and then
// written raw with its CRC-32 and sizes: the same bytes as minizip deflating it in place.
void writeNewEntries(PayloadReader& reader, zipFile archive, const InstallFlags& flags,
                     std::vector<std::string>& listed) {
  std::vector<NewEntry> entries = readNewEntries(reader);
  std::vector<ByteView> contents;
  contents.reserve(entries.size());
  for (const NewEntry& entry : entries) contents.push_back(entry.content);
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  DeflateAhead deflated(std::move(contents), threads, kDeflateWindowPerThread * threads);

  for (NewEntry& entry : entries) {
    throwIfCancelled(flags);
    if (entry.name.size() > kLongestEntryName) writeFailed();
    const auto size = static_cast<std::uint32_t>(entry.content.size());
    const std::optional<DeflatedContent> content = deflated.takeNext();
    if (!content) writeFailed();
    zip_fileinfo info{};
    // minizip reads a zero dosDate as "convert tmz_date", in which a month that wraps to 0
    // gives the zero date that it writes for an entry without information.
    info.tmz_date.tm_mon = std::numeric_limits<uInt>::max();
    info.internal_fa = content->text ? 1 : 0;
    if (zipOpenNewFileInZip2_64(archive, entry.name.c_str(), &info, nullptr, 0, nullptr, 0,
                                nullptr, Z_DEFLATED, kNewEntryLevel, 1,
                                newEntryNeedsZip64(size)) != ZIP_OK) {
      writeFailed();
    }
    writeStored(archive, content->stored);
    if (zipCloseFileInZipRaw64(archive, size, content->crc) != ZIP_OK) writeFailed();
    listed.push_back(std::move(entry.name));
  }
}

void copyEntry(const ZipEntryInfo& entry, const std::string& name, ZipReader& from, zipFile to,
               std::vector<std::uint8_t>& buffer) {
  // minizip copies nothing else raw; the failure is the one for an entry that cannot be
  // written into the new archive.
  if (entry.method != 0 && entry.method != Z_DEFLATED) writeFailed();
  // A raw copy would lose the encryption flag and be unreadable.
  if (entry.flag & 1) throw InstallFailure::unknown();
  // Stored bytes are the content itself: differing sizes mean a damaged directory.
  if (entry.method == 0 && entry.compressedSize != entry.uncompressedSize) {
    throw InstallFailure::unknown();
  }

  const int level = from.openStored();
  zip_fileinfo fileInfo{};
  fileInfo.dosDate = entry.dosDate;
  const bool zip64 = entry.compressedSize >= kZip64Limit || entry.uncompressedSize >= kZip64Limit;
  if (zipOpenNewFileInZip2_64(to, name.c_str(), &fileInfo, nullptr, 0, nullptr, 0, nullptr,
                              entry.method, level, 1, zip64) != ZIP_OK) {
    writeFailed();
  }
  if (buffer.empty()) buffer.resize(kCopyChunk);
  for (std::uint64_t left = entry.compressedSize; left > 0;) {
    const auto chunk = static_cast<unsigned>(std::min<std::uint64_t>(left, buffer.size()));
    from.readStored({buffer.data(), chunk});
    if (zipWriteInFileInZip(to, buffer.data(), chunk) != ZIP_OK) writeFailed();
    left -= chunk;
  }
  if (zipCloseFileInZipRaw64(to, entry.uncompressedSize, entry.crc) != ZIP_OK) writeFailed();
}

void copyUnlistedEntries(ZipReader& from, zipFile to, const std::vector<std::string>& listed,
                         const InstallFlags& flags) {
  std::vector<std::uint8_t> buffer;
  while (from.advance()) {
    throwIfCancelled(flags);
    const ZipEntryInfo entry = from.readEntry();
    const std::string name = lowerCaseName(entry.name);
    if (std::binary_search(listed.begin(), listed.end(), name)) continue;
    copyEntry(entry, name, from, to, buffer);
  }
}

}  // namespace

void rebuildArchive(const std::string& name, PayloadReader& reader, FileSystem& files,
                    const InstallFlags& flags) {
  // Declared first so that it is closed after the old archive on every path.
  std::optional<StagedArchive> staged;
  ZipReader old(name, files);
  staged.emplace(stageName(name), files);

  std::vector<std::string> listed;
  writeNewEntries(reader, staged->get(), flags, listed);
  for (std::string removal = reader.readString(); !removal.empty(); removal = reader.readString()) {
    listed.push_back(std::move(removal));
  }
  // std::string orders bytes as unsigned values, a prefix first.
  std::sort(listed.begin(), listed.end());

  copyUnlistedEntries(old, staged->get(), listed, flags);
  old.close();
  if (!staged->close()) writeFailed();
}
