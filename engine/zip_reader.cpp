#include "engine/zip_reader.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "engine/byte_view.h"
#include "engine/file_system.h"
#include "engine/install_failure.h"
#include "engine/little_endian.h"
#include "engine/zip_file_functions.h"

namespace {

constexpr std::uint32_t kEndRecordSignature = 0x06054B50;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::uint64_t kZip64Marker = 0xFFFFFFFF;

[[noreturn]] void damaged() { throw InstallFailure::unknown(); }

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

// Puts the sizes from a zip64 extra field (id 1) into `info` where its 32-bit fields say
// they are there. minizip does this itself only where unsigned long has 32 bits (Windows);
// elsewhere it leaves 0xFFFFFFFF. The same field read twice gives the same sizes.
void applyZip64Sizes(ZipEntryInfo& info, ByteView extra) {
  while (extra.size() >= 4) {
    const unsigned id = extra[0] | extra[1] << 8;
    const std::size_t size = extra[2] | extra[3] << 8;
    if (size > extra.size() - 4) damaged();
    ByteView data = extra.subspan(4, size);
    extra = extra.subspan(4 + size);
    if (id != 1) continue;
    for (std::uint64_t* field : {&info.uncompressedSize, &info.compressedSize}) {
      if (*field != kZip64Marker) continue;
      if (data.size() < 8) damaged();
      *field = std::uint64_t{loadU32(data.data())} | std::uint64_t{loadU32(data.data() + 4)} << 32;
      data = data.subspan(8);
    }
    return;
  }
}

}  // namespace

ZipReader::ZipReader(const std::string& name, FileSystem& files) {
  zlib_filefunc64_def functions = zipFileFunctions(files);
  handle_ = unzOpen2_64(name.c_str(), &functions);
  if (handle_ == nullptr) {
    if (!isEmptyArchive(files, name)) damaged();
    return;
  }
  unz_global_info64 global;
  if (unzGetGlobalInfo64(handle_, &global) != UNZ_OK) damaged();
  entries_ = global.number_entry;
  data_ = files.openForReading(name);
  if (!data_) damaged();
}

ZipReader::~ZipReader() { close(); }

void ZipReader::close() {
  if (handle_ != nullptr) unzClose(std::exchange(handle_, nullptr));
  data_.reset();
}

bool ZipReader::advance() {
  if (handle_ == nullptr) return false;
  const int status = started_ ? unzGoToNextFile(handle_) : unzGoToFirstFile(handle_);
  started_ = true;
  if (status == UNZ_OK) {
    ++walked_;
    return true;
  }
  // The walk must reach the end of the directory: a rebuild that stopped short would lose
  // entries. (minizip cannot tell the end of a directory of exactly 65,535 entries; the count
  // can.)
  if (status != UNZ_END_OF_LIST_OF_FILE && walked_ != entries_) damaged();
  return false;
}

ZipEntryInfo ZipReader::readEntry() {
  unz_file_info64 info;
  if (unzGetCurrentFileInfo64(handle_, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
    damaged();
  }
  std::vector<char> name(info.size_filename + 1);
  std::vector<std::uint8_t> extra(info.size_file_extra);
  if (unzGetCurrentFileInfo64(handle_, nullptr, name.data(), static_cast<uLong>(name.size()),
                              extra.data(), static_cast<uLong>(extra.size()), nullptr,
                              0) != UNZ_OK) {
    damaged();
  }
  ZipEntryInfo entry;
  entry.name.assign(name.data(), info.size_filename);
  // A zero byte inside a name would cut it short wherever it is used again.
  if (entry.name.find('\0') != std::string::npos) damaged();
  entry.method = static_cast<std::uint16_t>(info.compression_method);
  entry.flag = static_cast<std::uint16_t>(info.flag);
  entry.dosDate = static_cast<std::uint32_t>(info.dosDate);
  entry.crc = static_cast<std::uint32_t>(info.crc);
  entry.compressedSize = info.compressed_size;
  entry.uncompressedSize = info.uncompressed_size;
  applyZip64Sizes(entry, extra);
  currentStoredSize_ = entry.compressedSize;
  return entry;
}

int ZipReader::openStored() {
  int level = 0;
  if (unzOpenCurrentFile2(handle_, nullptr, &level, 1) != UNZ_OK) damaged();
  // The stored bytes are read straight from the file: minizip's raw read goes by sizes that
  // it takes from a zip64 field only where unsigned long has 32 bits.
  const ZPOS64_T start = unzGetCurrentFileZStreamPos64(handle_);
  unzCloseCurrentFile(handle_);
  if (start > static_cast<ZPOS64_T>(std::numeric_limits<std::int64_t>::max()) ||
      !data_->seek(static_cast<std::int64_t>(start), SeekOrigin::Start)) {
    damaged();
  }
  storedLeft_ = currentStoredSize_;
  return level;
}

void ZipReader::readStored(std::span<std::uint8_t> buffer) {
  if (buffer.size() > storedLeft_) damaged();
  const std::optional<std::size_t> got = data_->read(buffer);
  if (!got || *got != buffer.size()) damaged();
  storedLeft_ -= buffer.size();
}
