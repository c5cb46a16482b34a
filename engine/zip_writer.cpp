#include "engine/zip_writer.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

#include "engine/file_system.h"
#include "engine/install_failure.h"
#include "engine/little_endian.h"
#include "engine/zip_format.h"

namespace {

// The file is written in pieces of at most this size; stored bytes are read straight into the
// piece. Under 2 MiB: a larger write fills the page cache with huge pages, which a host that
// takes back the guest's free memory must supply afresh, at a cost that shows in the write.
constexpr std::size_t kBufferSize = 1024 * 1024;
constexpr std::uint16_t kVersion20 = 20;
constexpr std::uint16_t kVersion45 = 45;
constexpr std::size_t kLongestName = 0xFFFF;
// A local header's zip64 field holds both sizes, whatever they are.
constexpr std::size_t kLocalZip64Size = 16;

// Writes little-endian fields one after another into room made for them.
class Fields {
 public:
  explicit Fields(std::uint8_t* at) : at_(at) {}
  Fields& u16(std::uint64_t value) {
    storeU16(at_, static_cast<std::uint16_t>(value));
    at_ += 2;
    return *this;
  }
  Fields& u32(std::uint64_t value) {
    storeU32(at_, static_cast<std::uint32_t>(value));
    at_ += 4;
    return *this;
  }
  Fields& u64(std::uint64_t value) {
    storeU64(at_, value);
    at_ += 8;
    return *this;
  }
  Fields& text(std::string_view value) {
    at_ = std::copy(value.begin(), value.end(), at_);
    return *this;
  }

 private:
  std::uint8_t* at_;
};

// Makes room for `size` more bytes at the end of `bytes`, and gives their fields.
Fields append(std::vector<std::uint8_t>& bytes, std::size_t size) {
  bytes.resize(bytes.size() + size);
  return Fields(bytes.data() + bytes.size() - size);
}

std::uint64_t field32(std::uint64_t value) { return std::min(value, kZip64Marker); }

bool needsZip64(const ZipEntryHeader& header) {
  return header.zip64 || header.storedSize >= kZip64Marker || header.size >= kZip64Marker;
}

// The local header. minizip writes it before the stored bytes and then fills in the CRC-32
// and the sizes: in the 32-bit fields, or, for a size of 4 GiB or more, in the zip64 field
// (written zeroed where the entry asked for one), leaving 0xFFFFFFFF in the 32-bit fields.
// Where only the stored size is that large, minizip cuts it to 32 bits; here both go to the
// zip64 field, as the format asks.
std::vector<std::uint8_t> localHeader(const ZipEntryHeader& header) {
  const bool zip64 = needsZip64(header);
  const bool large = header.storedSize >= kZip64Marker || header.size >= kZip64Marker;
  std::vector<std::uint8_t> bytes;
  const std::size_t extra = zip64 ? 4 + kLocalZip64Size : 0;
  Fields fields = append(bytes, kLocalHeaderSize + header.name.size() + extra);
  fields.u32(kLocalHeaderSignature)
      .u16(zip64 ? kVersion45 : kVersion20)
      .u16(header.flag)
      .u16(header.method)
      .u32(header.dosDate)
      .u32(header.crc)
      .u32(large ? kZip64Marker : header.storedSize)
      .u32(large ? kZip64Marker : header.size)
      .u16(header.name.size())
      .u16(extra)
      .text(header.name);
  if (zip64) {
    fields.u16(kZip64ExtraId)
        .u16(kLocalZip64Size)
        .u64(large ? header.size : 0)
        .u64(large ? header.storedSize : 0);
  }
  return bytes;
}

// The central header of an entry whose local header is at `offset`: version 4.5 and a zip64
// field only where a size or the offset needs one.
void appendCentralHeader(std::vector<std::uint8_t>& directory, const ZipEntryHeader& header,
                         std::uint64_t offset) {
  const auto large = [](std::uint64_t value) -> std::size_t {
    return value >= kZip64Marker ? 8 : 0;
  };
  const std::size_t zip64 = large(header.size) + large(header.storedSize) + large(offset);
  Fields fields =
      append(directory, kCentralHeaderSize + header.name.size() + (zip64 == 0 ? 0 : 4 + zip64));
  // An entry named in UTF-8 says it was made on NTFS: readers such as Info-ZIP's take a name
  // that the MS-DOS host (0) made in the DOS code page, whatever its flag says.
  const int host = (header.flag & kUtf8NameFlag) ? kHostNtfs << 8 : 0;
  fields.u32(kCentralHeaderSignature)
      .u16(static_cast<std::uint16_t>(host | (zip64 == 0 ? 0 : kVersion45)))  // version made by
      .u16(zip64 == 0 ? kVersion20 : kVersion45)
      .u16(header.flag)
      .u16(header.method)
      .u32(header.dosDate)
      .u32(header.crc)
      .u32(field32(header.storedSize))
      .u32(field32(header.size))
      .u16(header.name.size())
      .u16(zip64 == 0 ? 0 : 4 + zip64)
      .u16(0)  // comment
      .u16(0)  // disk
      .u16(header.internalAttributes)
      .u32(0)  // external attributes
      .u32(field32(offset))
      .text(header.name);
  if (zip64 == 0) return;
  fields.u16(kZip64ExtraId).u16(zip64);
  for (const std::uint64_t value : {header.size, header.storedSize, offset}) {
    if (large(value) != 0) fields.u64(value);
  }
}

}  // namespace

ZipWriter::ZipWriter(const std::string& name, FileSystem& files)
    : name_(name), file_(files.createFresh(name)), buffer_(new std::uint8_t[kBufferSize]) {
  if (!file_) writeFailed("create", files.lastError());
}

ZipWriter::~ZipWriter() {
  if (file_) file_->close();
}

void ZipWriter::writeFailed(const char* what, SystemError code) const {
  throw InstallFailure::message(MSG_TEMP_WRITE_ERROR,
                                {std::string(what) + " the staging archive", name_, code});
}

void ZipWriter::add(const ZipEntryHeader& header, ByteView stored) {
  assert(stored.size() == header.storedSize);
  const std::uint64_t offset = position_;
  beginEntry(header);
  put(stored);
  appendCentralHeader(directory_, header, offset);
  ++entries_;
}

void ZipWriter::add(const ZipEntryHeader& header,
                    const std::function<void(std::span<std::uint8_t>)>& read) {
  const std::uint64_t offset = position_;
  beginEntry(header);
  for (std::uint64_t left = header.storedSize; left > 0;) {
    if (held_ == kBufferSize) flushHeld();
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, kBufferSize - held_));
    read({buffer_.get() + held_, piece});
    held_ += piece;
    position_ += piece;
    left -= piece;
  }
  appendCentralHeader(directory_, header, offset);
  ++entries_;
}

void ZipWriter::beginStreamedEntry(const ZipEntryHeader& header) {
  entryStart_ = position_;
  beginEntry(header);
}

void ZipWriter::writeStored(ByteView stored) { put(stored); }

void ZipWriter::endStreamedEntry(const ZipEntryHeader& header) {
  rewriteLocalHeader(header);
  appendCentralHeader(directory_, header, entryStart_);
  ++entries_;
}

void ZipWriter::rewriteLocalHeader(const ZipEntryHeader& header) {
  const std::vector<std::uint8_t> bytes = localHeader(header);
  if (bytes.size() != entryLocalHeaderSize_) writeFailed("an entry's sizes do not fit in");
  const std::uint64_t buffered = position_ - held_;
  if (entryStart_ >= buffered) {
    std::memcpy(buffer_.get() + (entryStart_ - buffered), bytes.data(), bytes.size());
    return;
  }
  // Written out already: the header is written again where it lies, in place.
  flushHeld();
  const auto end = static_cast<std::int64_t>(position_);
  if (!file_->seek(static_cast<std::int64_t>(entryStart_), SeekOrigin::Start) ||
      !file_->write(bytes) || !file_->seek(end, SeekOrigin::Start)) {
    writeFailed("rewrite a local header in", file_->lastError());
  }
}

void ZipWriter::close() {
  try {
    writeDirectory();
  } catch (...) {
    file_.reset();
    throw;
  }
  const std::unique_ptr<File> file = std::move(file_);
  if (!file->flush()) writeFailed("flush", file->lastError());
  if (!file->close()) writeFailed("close", file->lastError());
}

void ZipWriter::beginEntry(const ZipEntryHeader& header) {
  if (header.name.size() > kLongestName) writeFailed("an entry's name is too long for");
  const std::vector<std::uint8_t> bytes = localHeader(header);
  entryLocalHeaderSize_ = bytes.size();
  put(bytes);
}

void ZipWriter::put(ByteView bytes) {
  while (!bytes.empty()) {
    if (held_ == 0 && bytes.size() >= kBufferSize) {
      const ByteView piece = bytes.first(kBufferSize);
      if (!file_->write(piece)) writeFailed("write", file_->lastError());
      position_ += piece.size();
      bytes = bytes.subspan(piece.size());
      continue;
    }
    const std::size_t piece = std::min(bytes.size(), kBufferSize - held_);
    std::memcpy(buffer_.get() + held_, bytes.data(), piece);
    held_ += piece;
    position_ += piece;
    bytes = bytes.subspan(piece);
    if (held_ == kBufferSize) flushHeld();
  }
}

void ZipWriter::flushHeld() {
  const std::size_t held = std::exchange(held_, 0);
  if (held != 0 && !file_->write({buffer_.get(), held})) {
    writeFailed("write", file_->lastError());
  }
}

// The central directory, then the end records: the zip64 ones where the directory starts at
// 4 GiB or later (as minizip writes them) or the entries number 65,535 or more (which minizip
// leaves to a 16-bit count of 0xFFFF that no reader can trust).
void ZipWriter::writeDirectory() {
  const std::uint64_t directoryStart = position_;
  put(directory_);
  const std::uint64_t directorySize = directory_.size();
  const bool zip64 = directoryStart >= kZip64Marker || entries_ >= kZip64CountMarker;
  std::vector<std::uint8_t> end;
  if (zip64) {
    const std::uint64_t recordStart = position_;
    append(end, kZip64EndRecordSize + kZip64LocatorSize)
        .u32(kZip64EndRecordSignature)
        .u64(kZip64EndRecordSize - 12)  // the record's size counts from after this field
        .u16(kVersion45)
        .u16(kVersion45)
        .u32(0)  // this disk
        .u32(0)  // the directory's disk
        .u64(entries_)
        .u64(entries_)
        .u64(directorySize)
        .u64(directoryStart)
        .u32(kZip64LocatorSignature)
        .u32(0)  // the record's disk
        .u64(recordStart)
        .u32(1);  // disks
  }
  append(end, kEndRecordSize)
      .u32(kEndRecordSignature)
      .u16(0)
      .u16(0)
      .u16(std::min(entries_, kZip64CountMarker))
      .u16(std::min(entries_, kZip64CountMarker))
      .u32(field32(directorySize))
      .u32(field32(directoryStart))
      .u16(0);  // comment
  put(end);
  flushHeld();
}
