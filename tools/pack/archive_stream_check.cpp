#include "tools/pack/archive_stream_check.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "engine/install_failure.h"
#include "engine/little_endian.h"
#include "engine/zip_format.h"
#include "tools/failure_report.h"
#include "tools/pack/entry_content.h"
#include "tools/pack/pack_error.h"

namespace {

constexpr std::size_t kComparedPiece = 256u << 10;
constexpr std::size_t kSignatureSize = 4;

// Why the written archive is not NEW's: ends the check.
struct Difference {
  std::string what;
};

[[noreturn]] void differs(std::string what) { throw Difference{"differs from NEW: " + what}; }

std::string entryNamed(const ZipEntryInfo& entry) { return "entry " + shownName(entry); }

// The entry that a whole local header describes, its sizes from its zip64 field where the
// 32-bit ones say so.
ZipEntryInfo parseLocalHeader(const std::vector<std::uint8_t>& header) {
  const std::uint8_t* at = header.data();
  ZipEntryInfo info;
  info.flag = loadU16(at + 6);
  info.method = loadU16(at + 8);
  info.dosDate = loadU32(at + 10);
  info.crc = loadU32(at + 14);
  info.compressedSize = loadU32(at + 18);
  info.uncompressedSize = loadU32(at + 22);
  const std::size_t nameSize = loadU16(at + 26);
  info.name.assign(reinterpret_cast<const char*>(at + kLocalHeaderSize), nameSize);
  const std::uint8_t* extra = at + kLocalHeaderSize + nameSize;
  const std::uint8_t* extraEnd = header.data() + header.size();
  while (extraEnd - extra >= 4) {
    const std::size_t size = loadU16(extra + 2);
    const std::uint8_t* field = extra + 4;
    if (static_cast<std::size_t>(extraEnd - field) < size) break;
    if (loadU16(extra) == kZip64ExtraId) {
      std::size_t used = 0;
      for (std::uint64_t* value : {&info.uncompressedSize, &info.compressedSize}) {
        if (*value == kZip64Marker && used + 8 <= size) {
          *value = loadU64(field + used);
          used += 8;
        }
      }
    }
    extra = field + size;
  }
  return info;
}

bool sameInfo(const ZipEntryInfo& a, const ZipEntryInfo& b) {
  return a.name == b.name && a.method == b.method && a.flag == b.flag && a.dosDate == b.dosDate &&
         a.crc == b.crc && a.compressedSize == b.compressedSize &&
         a.uncompressedSize == b.uncompressedSize;
}

}  // namespace

// The archive's headers where they lie, and zeros for its stored bytes: as much of the written
// file as a zip reader needs to walk it.
class ArchiveSkeleton {
 public:
  // Keeps `bytes`, written at `at`, after all kept so far.
  void add(std::uint64_t at, ByteView bytes) {
    if (!pieces_.empty() && pieces_.back().first + pieces_.back().second.size() == at) {
      pieces_.back().second.insert(pieces_.back().second.end(), bytes.begin(), bytes.end());
    } else {
      pieces_.emplace_back(at, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    }
  }

  // Writes `bytes` over kept ones at `at`; false unless they all fall within one piece.
  bool overwrite(std::uint64_t at, ByteView bytes) {
    const std::size_t index = pieceAt(at);
    if (index == pieces_.size()) return false;
    auto& [start, kept] = pieces_[index];
    if (at + bytes.size() > start + kept.size()) return false;
    std::memcpy(kept.data() + static_cast<std::size_t>(at - start), bytes.data(), bytes.size());
    return true;
  }

  // Fills `buffer` with the file of `size` bytes from `at`; returns how much it filled.
  std::size_t read(std::uint64_t at, std::uint64_t size, std::span<std::uint8_t> buffer) const {
    if (at >= size) return 0;
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - at));
    std::fill_n(buffer.begin(), count, 0);
    std::size_t index = pieceAt(at);
    if (index == pieces_.size()) index = 0;
    for (; index < pieces_.size() && pieces_[index].first < at + count; ++index) {
      const auto& [start, kept] = pieces_[index];
      const std::uint64_t from = std::max(at, start);
      const std::uint64_t to = std::min(at + count, start + kept.size());
      if (from < to) {
        std::memcpy(buffer.data() + static_cast<std::size_t>(from - at),
                    kept.data() + static_cast<std::size_t>(from - start),
                    static_cast<std::size_t>(to - from));
      }
    }
    return count;
  }

 private:
  using Pieces = std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>>;

  // The last piece that starts at or before `at`; the count of pieces when none does.
  std::size_t pieceAt(std::uint64_t at) const {
    const auto after = std::upper_bound(
        pieces_.begin(), pieces_.end(), at,
        [](std::uint64_t offset, const auto& piece) { return offset < piece.first; });
    const auto index = static_cast<std::size_t>(after - pieces_.begin());
    return index == 0 ? pieces_.size() : index - 1;
  }

  Pieces pieces_;
};

namespace {

// The skeleton of a written archive of `size` bytes, read as a file.
class SkeletonFile final : public File {
 public:
  SkeletonFile(const ArchiveSkeleton& skeleton, std::uint64_t size)
      : skeleton_(skeleton), size_(size) {}

  std::optional<std::size_t> read(std::span<std::uint8_t> buffer) override {
    const std::size_t count = skeleton_.read(position_, size_, buffer);
    position_ += count;
    return count;
  }
  bool write(ByteView) override { return failWith(kErrorDenied); }
  bool seek(std::int64_t offset, SeekOrigin origin) override {
    const std::int64_t base = origin == SeekOrigin::Start     ? 0
                              : origin == SeekOrigin::Current ? static_cast<std::int64_t>(position_)
                                                              : static_cast<std::int64_t>(size_);
    if (base + offset < 0) return failWith(kErrorInvalidArgument);
    position_ = static_cast<std::uint64_t>(base + offset);
    return true;
  }
  std::optional<std::uint64_t> tell() override { return position_; }
  bool flush() override { return true; }
  bool close() override { return true; }

 private:
  const ArchiveSkeleton& skeleton_;
  std::uint64_t size_;
  std::uint64_t position_ = 0;
};

// A file system that holds the skeleton alone, under any name, for the zip reader.
class SkeletonFiles final : public FileSystem {
 public:
  SkeletonFiles(const ArchiveSkeleton& skeleton, std::uint64_t size)
      : skeleton_(skeleton), size_(size) {}

  bool createFolder(const std::string&) override { return failWith(kErrorDenied); }
  std::unique_ptr<File> createFresh(const std::string&) override {
    failWith(kErrorDenied);
    return nullptr;
  }
  std::unique_ptr<File> openForReading(const std::string&) override {
    return std::make_unique<SkeletonFile>(skeleton_, size_);
  }
  bool deleteFile(const std::string&) override { return failWith(kErrorDenied); }
  bool replaceFile(const std::string&, const std::string&) override {
    return failWith(kErrorDenied);
  }
  bool canReplace(const std::string&) override { return failWith(kErrorDenied); }
  void syncFolderOf(const std::string&) override {}
  std::optional<NameLookup> lookAt(const std::string&, bool) override {
    failWith(kErrorDenied);
    return std::nullopt;
  }

 private:
  const ArchiveSkeleton& skeleton_;
  std::uint64_t size_;
};

}  // namespace

// One written entry's stored bytes, compared as they come with NEW's entry: raw, or as content.
class EntryCheck {
 public:
  // `written` as its local header gives it; `streamed` when it gives no sizes yet.
  EntryCheck(ArchiveFile& archive, const ArchiveEntry& wanted, const ZipEntryInfo& written,
             bool streamed)
      : archive_(archive), written_(written) {
    const ZipEntryInfo& info = wanted.info;
    if (!streamed &&
        (written.crc != info.crc || written.uncompressedSize != info.uncompressedSize)) {
      differs(entryNamed(written));
    }
    if (!streamed && written.method == info.method &&
        (written.flag & kEncryptedFlag) == (info.flag & kEncryptedFlag) &&
        written.compressedSize == info.compressedSize) {
      archive_.openStored(wanted);
      return;
    }
    if (written.flag & kEncryptedFlag) differs(entryNamed(written) + " is encrypted");
    if (written.method == kDeflated) {
      if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
      inflating_ = true;
    } else if (written.method != kStored) {
      differs(entryNamed(written) + " is stored with method " + std::to_string(written.method));
    }
    content_.emplace(archive, wanted);
    produced_.resize(kComparedPiece);
  }

  ~EntryCheck() {
    if (inflating_) inflateEnd(&stream_);
  }
  EntryCheck(const EntryCheck&) = delete;
  EntryCheck& operator=(const EntryCheck&) = delete;

  // Takes the next stored bytes; returns how many of them are the entry's, fewer than all only
  // where a streamed entry's deflate stream ended.
  std::size_t take(ByteView stored) {
    stored_ += stored.size();
    if (!content_) {
      compareRaw(stored);
      return stored.size();
    }
    if (!inflating_) {
      compareContent(stored);
      return stored.size();
    }
    stream_.next_in = const_cast<std::uint8_t*>(stored.data());
    stream_.avail_in = static_cast<uInt>(stored.size());
    do {
      stream_.next_out = produced_.data();
      stream_.avail_out = static_cast<uInt>(produced_.size());
      const int result = inflate(&stream_, Z_NO_FLUSH);
      compareContent({produced_.data(), produced_.size() - stream_.avail_out});
      if (result == Z_STREAM_END) {
        ended_ = true;
        break;
      }
      if (result == Z_MEM_ERROR) throw std::bad_alloc();
      if (result != Z_OK && result != Z_BUF_ERROR) {
        differs(entryNamed(written_) + " holds no deflate stream");
      }
    } while (stream_.avail_in > 0 || stream_.avail_out == 0);
    const std::size_t left = stream_.avail_in;
    stored_ -= left;
    return stored.size() - left;
  }

  // Whether a streamed entry's deflate stream has ended.
  bool ended() const { return ended_; }

  // Checks, at the entry's end, that its content was NEW's to the end; gives what it found:
  // the entry's header with its CRC-32 and sizes as its bytes give them.
  ZipEntryInfo finish() {
    if (!content_) {
      std::uint8_t more = 0;
      if (archive_.readStored({&more, 1}) != 0) differs(entryNamed(written_) + " is cut short");
      return written_;
    }
    if (inflating_ && !ended_) differs(entryNamed(written_) + " is cut short");
    std::uint8_t more = 0;
    if (content_->read({&more, 1}) != 0) differs(entryNamed(written_) + " is cut short");
    ZipEntryInfo found = written_;
    found.crc = crc_;
    found.compressedSize = stored_;
    found.uncompressedSize = size_;
    return found;
  }

 private:
  void compareRaw(ByteView stored) {
    for (std::size_t done = 0; done < stored.size();) {
      const std::size_t count = std::min(stored.size() - done, kComparedPiece);
      produced_.resize(kComparedPiece);
      std::size_t got = 0;
      while (got < count) {
        const std::size_t read = archive_.readStored({produced_.data() + got, count - got});
        if (read == 0) break;
        got += read;
      }
      if (got != count || std::memcmp(produced_.data(), stored.data() + done, count) != 0) {
        // Equal headers, other stored bytes: the content may still be the same, but the bytes
        // before are gone. The rebuild copies old entries raw, so this is OLD's entry, which
        // pack's diff took for NEW's only where their stored bytes are equal.
        differs(entryNamed(written_) + ": its stored bytes");
      }
      done += count;
    }
  }

  void compareContent(ByteView content) {
    if (content.empty()) return;
    crc_ =
        static_cast<std::uint32_t>(crc32(crc_, content.data(), static_cast<uInt>(content.size())));
    size_ += content.size();
    wantedPiece_.resize(content.size());
    if (readFully(*content_, wantedPiece_) != content.size() ||
        std::memcmp(wantedPiece_.data(), content.data(), content.size()) != 0) {
      differs(entryNamed(written_));
    }
  }

  ArchiveFile& archive_;
  ZipEntryInfo written_;
  std::optional<EntryContent> content_;  // NEW's, where the entry is compared by content
  z_stream stream_{};
  bool inflating_ = false;
  bool ended_ = false;
  std::vector<std::uint8_t> produced_;
  std::vector<std::uint8_t> wantedPiece_;
  std::uint64_t stored_ = 0;
  std::uint64_t size_ = 0;
  std::uint32_t crc_ = 0;
};

ArchiveStreamCheck::ArchiveStreamCheck(const std::filesystem::path& wanted,
                                       std::shared_ptr<WrittenCheck> result)
    : result_(std::move(result)), skeleton_(std::make_unique<ArchiveSkeleton>()) {
  headerSize_ = kSignatureSize;
  try {
    wanted_ = ArchiveFile::open(wanted);
    if (!wanted_) differs("NEW's file is no zip archive");
    for (const ArchiveEntry& entry : wanted_->entries()) {
      if (!wantedByName_.emplace(readName(entry.info, true), matched_.size()).second) {
        differs("NEW holds two entries that the rebuild names " + shownName(entry.info));
      }
      matched_.push_back(false);
    }
    wantedBytes_.emplace(wanted);
  } catch (const Difference& difference) {
    difference_ = difference.what;
  } catch (const PackError& error) {
    difference_ = error.what();
  }
}

ArchiveStreamCheck::~ArchiveStreamCheck() = default;

std::optional<std::size_t> ArchiveStreamCheck::read(std::span<std::uint8_t>) {
  failWith(kErrorDenied);
  return std::nullopt;
}

bool ArchiveStreamCheck::write(ByteView bytes) {
  if (difference_.empty()) {
    try {
      if (position_ == end_) {
        compareLayout(bytes);
        take(bytes);
      } else {
        rewrite(position_, bytes);
      }
    } catch (const Difference& difference) {
      difference_ = difference.what;
    } catch (const PackError& error) {
      difference_ = error.what();
    }
  }
  position_ += bytes.size();
  end_ = std::max(end_, position_);
  return true;
}

bool ArchiveStreamCheck::seek(std::int64_t offset, SeekOrigin origin) {
  const std::int64_t base = origin == SeekOrigin::Start     ? 0
                            : origin == SeekOrigin::Current ? static_cast<std::int64_t>(position_)
                                                            : static_cast<std::int64_t>(end_);
  if (base + offset < 0 || static_cast<std::uint64_t>(base + offset) > end_) {
    return failWith(kErrorInvalidArgument);
  }
  position_ = static_cast<std::uint64_t>(base + offset);
  return true;
}

bool ArchiveStreamCheck::close() {
  if (difference_.empty()) {
    try {
      finish();
    } catch (const Difference& difference) {
      difference_ = difference.what;
    } catch (const PackError& error) {
      difference_ = error.what();
    }
  }
  result_->closed = true;
  result_->difference = difference_;
  result_->sameBytes = difference_.empty() && !layoutDiffers_;
  return true;
}

void ArchiveStreamCheck::take(ByteView bytes) {
  while (!bytes.empty()) {
    std::size_t used = bytes.size();
    switch (expect_) {
      case Expect::Header:
        used = takeHeader(bytes);
        break;
      case Expect::Stored:
        used = static_cast<std::size_t>(std::min<std::uint64_t>(storedLeft_, bytes.size()));
        if (entry_->take(bytes.first(used)) != used) {
          differs(entryNamed(entries_.back().info) +
                  ": its deflate stream ends before its bytes do");
        }
        storedLeft_ -= used;
        if (storedLeft_ == 0) endEntry();
        break;
      case Expect::Streamed:
        used = entry_->take(bytes);
        if (entry_->ended()) endEntry();
        break;
      case Expect::Directory:
        skeleton_->add(taken_, bytes);
        break;
    }
    taken_ += used;
    bytes = bytes.subspan(used);
  }
}

std::size_t ArchiveStreamCheck::takeHeader(ByteView bytes) {
  if (header_.empty()) headerStart_ = taken_;
  const std::size_t used = std::min(bytes.size(), headerSize_ - header_.size());
  header_.insert(header_.end(), bytes.data(), bytes.data() + used);
  if (header_.size() < headerSize_) return used;
  if (headerSize_ == kSignatureSize) {
    const std::uint32_t signature = loadU32(header_.data());
    if (signature == kLocalHeaderSignature) {
      headerSize_ = kLocalHeaderSize;
      return used;
    }
    if (signature != kCentralHeaderSignature && signature != kZip64EndRecordSignature &&
        signature != kEndRecordSignature) {
      differs("no zip record begins at offset " + std::to_string(headerStart_));
    }
    skeleton_->add(headerStart_, header_);
    header_.clear();
    expect_ = Expect::Directory;
    return used;
  }
  if (headerSize_ == kLocalHeaderSize) {
    headerSize_ += loadU16(header_.data() + 26) + std::size_t{loadU16(header_.data() + 28)};
    if (header_.size() < headerSize_) return used;
  }
  beginEntry();
  return used;
}

void ArchiveStreamCheck::beginEntry() {
  skeleton_->add(headerStart_, header_);
  const ZipEntryInfo info = parseLocalHeader(header_);
  const auto found = wantedByName_.find(readName(info, false));
  if (found == wantedByName_.end()) differs(entryNamed(info) + ", which NEW lacks");
  if (matched_[found->second]) differs(entryNamed(info) + " twice");
  matched_[found->second] = true;
  ++matchedCount_;
  // A deflated entry has stored bytes; none in its local header says that they are to come.
  const bool streamed = info.method == kDeflated && info.compressedSize == 0;
  entries_.push_back({headerStart_, header_.size(), info, streamed});
  entry_ =
      std::make_unique<EntryCheck>(*wanted_, wanted_->entries()[found->second], info, streamed);
  header_.clear();
  headerSize_ = kSignatureSize;
  if (streamed) {
    expect_ = Expect::Streamed;
    return;
  }
  expect_ = Expect::Stored;
  storedLeft_ = info.compressedSize;
  if (storedLeft_ == 0) endEntry();
}

void ArchiveStreamCheck::endEntry() {
  WrittenEntry& entry = entries_.back();
  const ZipEntryInfo found = entry_->finish();
  if (entry.awaitingHeader) entry.info = found;
  entry_.reset();
  expect_ = Expect::Header;
}

void ArchiveStreamCheck::rewrite(std::uint64_t at, ByteView bytes) {
  const auto entry = std::lower_bound(
      entries_.begin(), entries_.end(), at,
      [](const WrittenEntry& written, std::uint64_t offset) { return written.offset < offset; });
  if (entry == entries_.end() || entry->offset != at || !entry->awaitingHeader ||
      bytes.size() != entry->headerSize) {
    differs("bytes at offset " + std::to_string(at) + " are written again");
  }
  const std::vector<std::uint8_t> header(bytes.begin(), bytes.end());
  if (loadU32(header.data()) != kLocalHeaderSignature ||
      !sameInfo(parseLocalHeader(header), entry->info)) {
    differs(entryNamed(entry->info) + ": its local header, written again, gives other sizes");
  }
  skeleton_->overwrite(at, bytes);
  entry->awaitingHeader = false;
  // Its sizes were zero where it was first compared.
  layoutDiffers_ = true;
}

void ArchiveStreamCheck::compareLayout(ByteView bytes) {
  std::vector<std::uint8_t> piece;
  while (!layoutDiffers_ && !bytes.empty()) {
    piece.resize(std::min(bytes.size(), kComparedPiece));
    layoutDiffers_ = readFully(*wantedBytes_, piece) != piece.size() ||
                     std::memcmp(piece.data(), bytes.data(), piece.size()) != 0;
    bytes = bytes.subspan(piece.size());
  }
}

void ArchiveStreamCheck::finish() {
  if (expect_ != Expect::Directory) differs("it ends before its central directory");
  for (const WrittenEntry& entry : entries_) {
    if (entry.awaitingHeader) differs(entryNamed(entry.info) + ": its sizes are never written");
  }
  if (matchedCount_ != matched_.size()) {
    const auto missing = static_cast<std::size_t>(
        std::find(matched_.begin(), matched_.end(), false) - matched_.begin());
    differs("it lacks " + entryNamed(wanted_->entries()[missing].info));
  }
  readBack();
  std::uint8_t more = 0;
  layoutDiffers_ = layoutDiffers_ || wantedBytes_->read({&more, 1}) != 0;
}

// The zip reader walks the skeleton: the directory must describe each entry as its local
// header does, in the order written.
void ArchiveStreamCheck::readBack() {
  SkeletonFiles files(*skeleton_, end_);
  try {
    ZipReader reader("the staged archive", files);
    std::size_t index = 0;
    while (reader.advance()) {
      const ZipEntryInfo listed = reader.readEntry();
      if (index == entries_.size() || !sameInfo(listed, entries_[index].info)) {
        differs("its central directory does not describe its entries as written (" +
                entryNamed(listed) + ")");
      }
      reader.openStored();
      ++index;
    }
    if (index != entries_.size())
      differs("its central directory lists fewer entries than it holds");
    reader.close();
  } catch (const InstallFailure& failure) {
    differs("no zip reader takes it: " + describeFailure(failure.detail()));
  }
}
