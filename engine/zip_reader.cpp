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
#include "engine/zip_format.h"

namespace {

constexpr std::uint64_t kEndSearchWindow = 0xFFFF;  // where minizip looks for the end records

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
  const std::uint64_t commentLength = loadU16(record.data() + 20);
  const std::optional<std::uint64_t> end =
      file->seek(0, SeekOrigin::End) ? file->tell() : std::nullopt;
  return end && *end == kEndRecordSize + commentLength;
}

// Whether every one of a central header's extra fields fits in what the header holds; a header
// where one claims more is damaged, whatever minizip makes of it.
bool extraFieldsFit(ByteView extra) {
  while (extra.size() >= 4) {
    const std::size_t size = loadU16(extra.data() + 2);
    if (size > extra.size() - 4) return false;
    extra = extra.subspan(4 + size);
  }
  return true;
}

// The bytes [offset, offset + size) of the file; nothing where it cannot read them all.
std::optional<std::vector<std::uint8_t>> readAt(File& file, std::uint64_t offset,
                                                std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
      !file.seek(static_cast<std::int64_t>(offset), SeekOrigin::Start)) {
    return std::nullopt;
  }
  const std::optional<std::size_t> got = file.read(bytes);
  if (!got || *got != size) return std::nullopt;
  return bytes;
}

std::optional<std::size_t> lastSignature(const std::vector<std::uint8_t>& bytes,
                                         std::uint32_t signature) {
  for (std::size_t at = bytes.size(); at >= 4; --at) {
    if (loadU32(bytes.data() + at - 4) == signature) return at - 4;
  }
  return std::nullopt;
}

// Where minizip finds the central directory's end: the last end-record signature in the
// file's last 64 KiB, and the zip64 locator that it follows there, if any.
struct DirectoryEnd {
  std::optional<std::size_t> endRecord;  // positions in the tail
  std::optional<std::size_t> locator;
  std::uint64_t zip64RecordAt = 0;
};

DirectoryEnd findDirectoryEnd(File& file, const std::vector<std::uint8_t>& tail) {
  DirectoryEnd end;
  end.endRecord = lastSignature(tail, kEndRecordSignature);
  const std::optional<std::size_t> locator = lastSignature(tail, kZip64LocatorSignature);
  if (!locator || tail.size() - *locator < kZip64LocatorSize) return end;
  // What minizip checks before it follows the locator: one disk, and a zip64 end record there.
  const std::uint8_t* fields = tail.data() + *locator;
  if (loadU32(fields + 4) != 0 || loadU32(fields + 16) != 1) return end;
  const std::uint64_t recordAt =
      std::uint64_t{loadU32(fields + 8)} | std::uint64_t{loadU32(fields + 12)} << 32;
  const auto record = readAt(file, recordAt, 4);
  if (!record || loadU32(record->data()) != kZip64EndRecordSignature) return end;
  end.locator = locator;
  end.zip64RecordAt = recordAt;
  return end;
}

// The size of the central directory, as the end records give it; nothing for an archive that
// minizip would read from elsewhere than its end: a zip64 locator not right before the end
// record (one inside an entry's data could give minizip a directory that leaves out the
// archive's real entries), or records that cannot be read.
std::optional<std::uint64_t> directorySize(File& file, std::uint64_t fileSize) {
  const std::uint64_t start = fileSize - std::min<std::uint64_t>(fileSize, kEndSearchWindow);
  const auto tail = readAt(file, start, static_cast<std::size_t>(fileSize - start));
  if (!tail) return std::nullopt;
  const DirectoryEnd end = findDirectoryEnd(file, *tail);
  if (!end.endRecord || tail->size() - *end.endRecord < kEndRecordSize) return std::nullopt;
  if (!end.locator) return loadU32(tail->data() + *end.endRecord + 12);
  if (*end.endRecord != *end.locator + kZip64LocatorSize) return std::nullopt;
  const auto size = readAt(file, end.zip64RecordAt + 40, 8);
  if (!size) return std::nullopt;
  return std::uint64_t{loadU32(size->data())} | std::uint64_t{loadU32(size->data() + 4)} << 32;
}

}  // namespace

ZipReader::ZipReader(const std::string& name, FileSystem& files) : name_(name), access_{files} {
  zlib_filefunc64_def functions = zipFileFunctions(access_);
  handle_ = unzOpen2_64(name.c_str(), &functions);
  if (handle_ == nullptr) {
    if (!isEmptyArchive(files, name)) damaged("open it as a zip archive", access_.lastError);
    return;
  }
  // No destructor runs for a constructor that throws: what is open is closed here.
  try {
    unz_global_info64 global;
    if (unzGetGlobalInfo64(handle_, &global) != UNZ_OK) damaged("read its end record");
    entries_ = global.number_entry;
    data_ = files.openForReading(name);
    if (!data_) damaged("open it", files.lastError());
    if (!data_->seek(0, SeekOrigin::End)) damaged("find its size", data_->lastError());
    const std::optional<std::uint64_t> size = data_->tell();
    if (!size) damaged("find its size", data_->lastError());
    fileSize_ = *size;
    const std::optional<std::uint64_t> directory = directorySize(*data_, fileSize_);
    if (!directory) damaged("find its central directory", data_->lastError());
    directorySize_ = *directory;
  } catch (...) {
    close();
    throw;
  }
}

ZipReader::~ZipReader() { close(); }

void ZipReader::damaged(const char* what, SystemError code) const {
  throw InstallFailure::unknown({std::string("read the old archive: ") + what, name_, code});
}

void ZipReader::close() {
  if (handle_ != nullptr) unzClose(std::exchange(handle_, nullptr));
  data_.reset();
}

bool ZipReader::advance() {
  if (handle_ == nullptr) return false;
  const int status = started_ ? unzGoToNextFile(handle_) : unzGoToFirstFile(handle_);
  started_ = true;
  if (status == UNZ_OK) {
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(handle_, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
      damaged("read a central header", access_.lastError);
    }
    const ZPOS64_T header = unzGetOffset64(handle_);
    if (walked_++ == 0) firstHeader_ = header;
    headersEnd_ = header + kCentralHeaderSize + info.size_filename + info.size_file_extra +
                  info.size_file_comment;
    return true;
  }
  // The walk must reach the end of the directory: a rebuild that stopped short would lose
  // entries. minizip stops at the end record's count (it cannot tell the end of a directory of
  // exactly 65,535 entries; the count can), so the headers walked must also fill the directory.
  if (status != UNZ_END_OF_LIST_OF_FILE && walked_ != entries_) {
    damaged("walk the central directory to its end", access_.lastError);
  }
  if (walked_ != 0 && headersEnd_ - firstHeader_ != directorySize_) {
    damaged("the central headers do not fill the directory");
  }
  return false;
}

ZipEntryInfo ZipReader::readEntry() {
  unz_file_info64 info;
  if (unzGetCurrentFileInfo64(handle_, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
    damaged("read a central header", access_.lastError);
  }
  std::vector<char> name(info.size_filename + 1);
  std::vector<std::uint8_t> extra(info.size_file_extra);
  if (unzGetCurrentFileInfo64(handle_, nullptr, name.data(), static_cast<uLong>(name.size()),
                              extra.data(), static_cast<uLong>(extra.size()), nullptr,
                              0) != UNZ_OK) {
    damaged("read a central header", access_.lastError);
  }
  ZipEntryInfo entry;
  entry.name.assign(name.data(), info.size_filename);
  // A zero byte inside a name would cut it short wherever it is used again.
  if (entry.name.find('\0') != std::string::npos) damaged("an entry's name holds a zero byte");
  entry.method = static_cast<std::uint16_t>(info.compression_method);
  entry.flag = static_cast<std::uint16_t>(info.flag);
  entry.dosDate = static_cast<std::uint32_t>(info.dosDate);
  entry.crc = static_cast<std::uint32_t>(info.crc);
  entry.compressedSize = info.compressed_size;
  entry.uncompressedSize = info.uncompressed_size;
  if (!extraFieldsFit(extra)) damaged("an extra field runs past its central header");
  currentStoredSize_ = entry.compressedSize;
  return entry;
}

std::uint64_t ZipReader::entryPosition() const { return unzGetOffset64(handle_); }

void ZipReader::goToEntry(std::uint64_t position) {
  if (unzSetOffset64(handle_, position) != UNZ_OK) {
    damaged("read a central header", access_.lastError);
  }
  revisiting_ = true;
}

void ZipReader::openStored() {
  if (unzOpenCurrentFile2(handle_, nullptr, nullptr, 1) != UNZ_OK) {
    damaged("read a local header", access_.lastError);
  }
  // The stored bytes are read straight from the file into the caller's buffer: minizip's raw
  // read would pass them through a small buffer of its own, and take their CRC-32.
  const ZPOS64_T start = unzGetCurrentFileZStreamPos64(handle_);
  unzCloseCurrentFile(handle_);
  if (start > static_cast<ZPOS64_T>(std::numeric_limits<std::int64_t>::max()) ||
      !data_->seek(static_cast<std::int64_t>(start), SeekOrigin::Start)) {
    damaged("seek to an entry's stored bytes", data_->lastError());
  }
  // Entries whose stored bytes overlap could make a copy many times the archive's size; in a
  // sound archive all of them fit in the file together.
  const std::uint64_t before =
      revisiting_ ? std::min<std::uint64_t>(start, fileSize_) : storedTotal_;
  if (currentStoredSize_ > fileSize_ - before) {
    damaged("entries' stored bytes overlap or run past the end");
  }
  if (!revisiting_) storedTotal_ += currentStoredSize_;
  storedLeft_ = currentStoredSize_;
}

void ZipReader::readStored(std::span<std::uint8_t> buffer) {
  if (buffer.size() > storedLeft_) damaged("read past an entry's stored bytes");
  const std::optional<std::size_t> got = data_->read(buffer);
  if (!got || *got != buffer.size()) damaged("read an entry's stored bytes", data_->lastError());
  storedLeft_ -= buffer.size();
}
