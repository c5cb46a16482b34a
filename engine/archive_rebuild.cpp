#include "engine/archive_rebuild.h"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engine/file_system.h"
#include "engine/install_failure.h"
#include "engine/install_flags.h"
#include "engine/little_endian.h"
#include "engine/name_case.h"
#include "engine/payload_reader.h"
#include "engine/staging.h"
#include "engine/zip_file_functions.h"

extern "C" {
#include "unzip.h"
#include "zip.h"
}

namespace {

constexpr int kNewEntryLevel = 9;
constexpr std::size_t kLongestEntryName = 0xFFFF;  // a zip header holds 16 bits
constexpr ZPOS64_T kZip64Limit = 0xFFFFFFFF;
// Surviving entries move through one buffer of at most this size, so an entry of any size
// can be copied.
constexpr std::size_t kCopyChunk = 1u << 20;
constexpr std::uint32_t kEndRecordSignature = 0x06054B50;
constexpr std::size_t kEndRecordSize = 22;

[[noreturn]] void writeFailed() { throw InstallFailure::message(MSG_TEMP_WRITE_ERROR); }
[[noreturn]] void damaged() { throw InstallFailure::unknown(); }

void throwIfCancelled(const InstallFlags& flags) {
  if (flags.cancelRequested.load()) throw InstallFailure::quiet();
}

// Whether the file is an archive without entries: an end record that starts the file and
// holds nothing but its comment. minizip does not find an end record at offset 0.
bool isEmptyArchive(FileSystem& files, const std::string& name) {
  const std::unique_ptr<File> file = files.openForReading(name);
  if (!file) return false;
  std::array<std::uint8_t, kEndRecordSize> record{};
  const std::optional<std::size_t> got = file->read(record);
  if (!got || *got != record.size() || loadU32(record.data()) != kEndRecordSignature) return false;
  // Disk numbers, entry counts, directory size and offset: all zero.
  if (std::any_of(record.begin() + 4, record.begin() + 20, [](std::uint8_t b) { return b != 0; })) {
    return false;
  }
  const std::uint64_t commentLength = record[20] | record[21] << 8;
  const std::optional<std::uint64_t> end =
      file->seek(0, SeekOrigin::End) ? file->tell() : std::nullopt;
  return end && *end == kEndRecordSize + commentLength;
}

// The archive being rebuilt, open for reading: through minizip for its directory and entry
// headers, and as a plain file for the stored bytes of the entries it copies. An archive
// without entries has neither.
class OldArchive {
 public:
  OldArchive(const std::string& name, zlib_filefunc64_def& functions, FileSystem& files)
      : handle_(unzOpen2_64(name.c_str(), &functions)) {
    if (handle_ == nullptr) {
      if (!isEmptyArchive(files, name)) damaged();
      return;
    }
    data_ = files.openForReading(name);
    if (!data_) damaged();
  }
  ~OldArchive() { close(); }
  OldArchive(const OldArchive&) = delete;
  OldArchive& operator=(const OldArchive&) = delete;

  // Null for an archive without entries.
  unzFile get() const { return handle_; }
  File& data() const { return *data_; }

  // Closes the archive and an entry still open in it; the result does not matter.
  void close() {
    if (handle_ != nullptr) unzClose(std::exchange(handle_, nullptr));
    data_.reset();
  }

 private:
  unzFile handle_;
  std::unique_ptr<File> data_;
};

// The new archive, written under the staging name.
class StagedArchive {
 public:
  StagedArchive(const std::string& name, zlib_filefunc64_def& functions)
      : handle_(zipOpen2_64(name.c_str(), APPEND_STATUS_CREATE, nullptr, &functions)) {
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

// An old entry's information and its whole name, which may be longer than any fixed buffer.
struct OldEntry {
  unz_file_info64 info;
  std::string name;
};

// Puts the sizes from a zip64 extra field (id 1) into `info` where its 32-bit fields say
// they are there. minizip does this itself only where unsigned long has 32 bits (Windows);
// elsewhere it leaves 0xFFFFFFFF. The same field read twice gives the same sizes.
void applyZip64Sizes(unz_file_info64& info, ByteView extra) {
  while (extra.size() >= 4) {
    const unsigned id = extra[0] | extra[1] << 8;
    const std::size_t size = extra[2] | extra[3] << 8;
    if (size > extra.size() - 4) damaged();
    ByteView data = extra.subspan(4, size);
    extra = extra.subspan(4 + size);
    if (id != 1) continue;
    for (ZPOS64_T* field : {&info.uncompressed_size, &info.compressed_size}) {
      if (*field != kZip64Limit) continue;
      if (data.size() < 8) damaged();
      *field = ZPOS64_T{loadU32(data.data())} | ZPOS64_T{loadU32(data.data() + 4)} << 32;
      data = data.subspan(8);
    }
    return;
  }
}

OldEntry currentEntry(unzFile archive) {
  OldEntry entry;
  if (unzGetCurrentFileInfo64(archive, &entry.info, nullptr, 0, nullptr, 0, nullptr, 0) !=
      UNZ_OK) {
    damaged();
  }
  std::vector<char> name(entry.info.size_filename + 1);
  std::vector<std::uint8_t> extra(entry.info.size_file_extra);
  if (unzGetCurrentFileInfo64(archive, nullptr, name.data(), static_cast<uLong>(name.size()),
                              extra.data(), static_cast<uLong>(extra.size()), nullptr,
                              0) != UNZ_OK) {
    damaged();
  }
  entry.name.assign(name.data(), entry.info.size_filename);
  // A zero byte inside a name would cut it short in the copy: a different entry.
  if (entry.name.find('\0') != std::string::npos) damaged();
  applyZip64Sizes(entry.info, extra);
  return entry;
}

// The zip64 fields are written only for an entry that needs them, so an archive that needs
// none is what the 32-bit calls write. A new entry's stored size is known only afterwards:
// deflate's worst case decides.
bool newEntryNeedsZip64(std::uint32_t size) {
  const ZPOS64_T bound = ZPOS64_T{size} + (size >> 12) + (size >> 14) + (size >> 25) + 13;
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

void copyEntry(const OldEntry& entry, const std::string& name, const OldArchive& from,
               zipFile to, std::vector<std::uint8_t>& buffer) {
  const unz_file_info64& info = entry.info;
  // minizip copies nothing else raw; the failure is the one for an entry that cannot be
  // written into the new archive.
  if (info.compression_method != 0 && info.compression_method != Z_DEFLATED) writeFailed();
  // A raw copy would lose the encryption flag and be unreadable.
  if (info.flag & 1) damaged();

  // The raw open checks the local header against the directory and gives the level back.
  int level = 0;
  if (unzOpenCurrentFile2(from.get(), nullptr, &level, 1) != UNZ_OK) damaged();
  const ZPOS64_T start = unzGetCurrentFileZStreamPos64(from.get());
  zip_fileinfo fileInfo{};
  fileInfo.dosDate = info.dosDate;
  const bool zip64 = info.compressed_size >= kZip64Limit || info.uncompressed_size >= kZip64Limit;
  if (zipOpenNewFileInZip2_64(to, name.c_str(), &fileInfo, nullptr, 0, nullptr, 0, nullptr,
                              static_cast<int>(info.compression_method), level, 1,
                              zip64) != ZIP_OK) {
    writeFailed();
  }
  // The stored bytes are read straight from the file: minizip's raw read goes by sizes that
  // it takes from a zip64 field only where unsigned long has 32 bits.
  if (buffer.empty()) buffer.resize(kCopyChunk);
  if (start > static_cast<ZPOS64_T>(std::numeric_limits<std::int64_t>::max()) ||
      !from.data().seek(static_cast<std::int64_t>(start), SeekOrigin::Start)) {
    damaged();
  }
  for (ZPOS64_T left = info.compressed_size; left > 0;) {
    const auto chunk = static_cast<unsigned>(std::min<ZPOS64_T>(left, buffer.size()));
    const std::optional<std::size_t> got = from.data().read({buffer.data(), chunk});
    if (!got || *got != chunk) damaged();
    if (zipWriteInFileInZip(to, buffer.data(), chunk) != ZIP_OK) writeFailed();
    left -= chunk;
  }
  unzCloseCurrentFile(from.get());
  if (zipCloseFileInZipRaw64(to, info.uncompressed_size, info.crc) != ZIP_OK) writeFailed();
}

void copyUnlistedEntries(const OldArchive& from, zipFile to,
                         const std::vector<std::string>& listed, const InstallFlags& flags) {
  unz_global_info64 global;
  if (unzGetGlobalInfo64(from.get(), &global) != UNZ_OK) damaged();
  std::vector<std::uint8_t> buffer;
  ZPOS64_T walked = 0;
  int status = unzGoToFirstFile(from.get());
  for (; status == UNZ_OK; status = unzGoToNextFile(from.get())) {
    throwIfCancelled(flags);
    ++walked;
    const OldEntry entry = currentEntry(from.get());
    const std::string name = lowerCaseName(entry.name);
    if (std::binary_search(listed.begin(), listed.end(), name)) continue;
    copyEntry(entry, name, from, to, buffer);
  }
  // The walk must reach the end of the central directory: an archive whose directory cannot
  // be read to its end is damaged, and a rebuild would lose entries. (minizip cannot tell the
  // end of a directory of exactly 65,535 entries; the count can.)
  if (status != UNZ_END_OF_LIST_OF_FILE && walked != global.number_entry) damaged();
}

}  // namespace

void rebuildArchive(const std::string& name, PayloadReader& reader, FileSystem& files,
                    const InstallFlags& flags) {
  zlib_filefunc64_def functions = zipFileFunctions(files);
  // Declared first so that it is closed after the old archive on every path.
  std::optional<StagedArchive> staged;
  OldArchive old(name, functions, files);
  staged.emplace(stageName(name), functions);

  std::vector<std::string> listed;
  writeNewEntries(reader, staged->get(), flags, listed);
  for (std::string removal = reader.readString(); !removal.empty();
       removal = reader.readString()) {
    listed.push_back(std::move(removal));
  }
  // std::string orders bytes as unsigned values, a prefix first.
  std::sort(listed.begin(), listed.end());

  if (old.get() != nullptr) copyUnlistedEntries(old, staged->get(), listed, flags);
  old.close();
  if (!staged->close()) writeFailed();
}
