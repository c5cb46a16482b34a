#include "engine/archive_rebuild.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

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

// The zip64 fields are written only for an entry that needs them, so an archive that needs
// none is what the 32-bit calls write. A new entry's stored size is known only afterwards:
// deflate's worst case decides.
bool newEntryNeedsZip64(std::uint32_t size) {
  const std::uint64_t bound = std::uint64_t{size} + (size >> 12) + (size >> 14) + (size >> 25) + 13;
  return bound >= kZip64Limit;
}

void writeNewEntries(PayloadReader& reader, zipFile archive, const InstallFlags& flags,
                     std::vector<std::string>& listed) {
  for (std::string name = reader.readString(); !name.empty(); name = reader.readString()) {
    throwIfCancelled(flags);
    if (name.size() > kLongestEntryName) writeFailed();
    const std::uint32_t size = reader.readU32();
    const ByteView content = reader.readBlob(size);
    if (zipOpenNewFileInZip64(archive, name.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr,
                              Z_DEFLATED, kNewEntryLevel, newEntryNeedsZip64(size)) != ZIP_OK) {
      writeFailed();
    }
    if (size != 0 && zipWriteInFileInZip(archive, content.data(), size) != ZIP_OK) writeFailed();
    if (zipCloseFileInZip(archive) != ZIP_OK) writeFailed();
    listed.push_back(std::move(name));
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
