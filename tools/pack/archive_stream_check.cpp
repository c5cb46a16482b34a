/*
 * Compares an archive with NEW's while it is being written, without storing it whole. write()
 * splits its bytes by position: those at the end go through compareLayout(), byte for byte against
 * NEW's file, and take(), which walks the zip records by the state in expect_; those written
 * further back go to rewrite(). takeHeader() gathers a local header, beginEntry() pairs it with
 * NEW's entry, and endEntry() turns back to headers until the directory begins. A difference
 * travels as an exception up to write() or close(), stays in difference_, and stops the comparing.
 * close() runs the last checks and fills the shared result.
 */
#include "tools/pack/archive_stream_check.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/install_failure.h"
#include "engine/little_endian.h"
#include "engine/zip_format.h"
#include "tools/failure_report.h"
#include "tools/pack/archive_difference.h"
#include "tools/pack/archive_skeleton.h"
#include "tools/pack/entry_check.h"
#include "tools/tool_error.h"

namespace {

constexpr std::size_t kComparedPiece = 256u << 10;
constexpr std::size_t kSignatureSize = 4;

// The entry that a whole local header describes, its sizes from its zip64 field where the
// 32-bit ones say so.
ZipEntryInfo parseLocalHeader(const std::vector<std::uint8_t>& header) {
  const std::uint8_t* at = header.data();
  ZipEntryInfo info;
  info.flag = loadU16(at + kLocalFlagOffset);
  info.method = loadU16(at + kLocalMethodOffset);
  info.dosDate = loadU32(at + kLocalDosDateOffset);
  info.crc = loadU32(at + kLocalCrcOffset);
  info.compressedSize = loadU32(at + kLocalStoredSizeOffset);
  info.uncompressedSize = loadU32(at + kLocalSizeOffset);
  const std::size_t nameSize = loadU16(at + kLocalNameSizeOffset);
  info.name.assign(reinterpret_cast<const char*>(at + kLocalHeaderSize), nameSize);
  const std::uint8_t* extra = at + kLocalHeaderSize + nameSize;
  const std::uint8_t* extraEnd = header.data() + header.size();
  // Each extra field is a two-byte id, a two-byte size and that many bytes of data, so fewer than
  // four bytes left hold no further field. A field that claims more than is left ends the walk, or
  // the loads would run past the header.
  while (extraEnd - extra >= 4) {
    const std::size_t size = loadU16(extra + 2);
    const std::uint8_t* field = extra + 4;
    if (static_cast<std::size_t>(extraEnd - field) < size) break;
    if (loadU16(extra) == kZip64ExtraId) {
      std::size_t used = 0;
      // A zip64 field holds just the values whose 32-bit places carry the marker, the full size
      // before the stored one. With the marker in the stored size alone, that size is the field's
      // first eight bytes; with it in both, it lies at 8.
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

ArchiveStreamCheck::ArchiveStreamCheck(const std::filesystem::path& wanted,
                                       std::set<std::string> carried,
                                       std::shared_ptr<WrittenCheck> result)
    : result_(std::move(result)),
      carried_(std::move(carried)),
      skeleton_(std::make_unique<ArchiveSkeleton>()) {
  headerSize_ = kSignatureSize;
  try {
    wanted_ = ArchiveFile::open(wanted);
    if (!wanted_) differs("NEW's file is no zip archive");
    for (const ArchiveEntry& entry : wanted_->entries()) {
      // matched_ does not hold this entry yet, so its size is the entry's index: the third entry
      // gets 2, and matched_[2] becomes its mark.
      if (!wantedByName_.emplace(readName(entry.info, true), matched_.size()).second) {
        differs("NEW holds two entries that the rebuild names " + shownName(entry.info));
      }
      matched_.push_back(false);
    }
    // A second reading of the same file, apart from the one through wanted_, so that the layout
    // can be compared from start to end whichever entry is being read.
    wantedBytes_.emplace(wanted);
  } catch (const ArchiveDifference& difference) {
    difference_ = difference.what;
  } catch (const ToolError& error) {
    difference_ = error.what();
  }
}

ArchiveStreamCheck::~ArchiveStreamCheck() = default;

std::optional<std::size_t> ArchiveStreamCheck::read(std::span<std::uint8_t>) {
  failWith(kErrorDenied);
  return std::nullopt;
}

bool ArchiveStreamCheck::write(ByteView bytes) {
  // After a difference the bytes are no longer looked at, but the position and size below still
  // follow the writes, so that tell() and seek() go on answering as before.
  if (difference_.empty()) {
    try {
      if (position_ == end_) {
        compareLayout(bytes);
        take(bytes);
      } else {
        rewrite(position_, bytes);
      }
    } catch (const ArchiveDifference& difference) {
      difference_ = difference.what;
    } catch (const ToolError& error) {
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
  // The end itself is allowed, and the next write there appends; a place past it would leave a gap
  // that the walk cannot take. A refused seek leaves the position as it was.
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
    } catch (const ArchiveDifference& difference) {
      difference_ = difference.what;
    } catch (const ToolError& error) {
      difference_ = error.what();
    }
  }
  result_->closed = true;
  result_->difference = difference_;
  result_->sameBytes = difference_.empty() && !layoutDiffers_;
  return true;
}

// Each turn gives the front of `bytes` to the current state, which says how much it used, so a
// write may hold part of a record or several. A write of 50 bytes with a 30-byte header, a 5-byte
// name and 15 stored bytes takes four turns: 4 for the signature, 26 for the rest of the fixed
// header, 5 and 15.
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
        // No size is known here: the decoder finds the end, and what it leaves of `bytes` is read
        // as the next record on the next turn.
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
    // These four bytes are already taken, so they are kept here; the rest of the directory is kept
    // by take(). An archive without entries comes here at once, with its end record.
    skeleton_->add(headerStart_, header_);
    header_.clear();
    expect_ = Expect::Directory;
    return used;
  }
  if (headerSize_ == kLocalHeaderSize) {
    headerSize_ += loadU16(header_.data() + kLocalNameSizeOffset) +
                   std::size_t{loadU16(header_.data() + kLocalExtraSizeOffset)};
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
  entry_ = std::make_unique<EntryCheck>(*wanted_, wanted_->entries()[found->second], info, streamed,
                                        carried_.count(info.name) != 0);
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
  // A streamed entry's header gave no sizes; what its bytes gave takes their place, for rewrite()
  // to hold the second header against.
  if (entry.awaitingHeader) entry.info = found;
  entry_.reset();
  expect_ = Expect::Header;
}

void ArchiveStreamCheck::rewrite(std::uint64_t at, ByteView bytes) {
  // Entries are added as they are written, so their offsets rise and a binary search finds the
  // header. The write must start at that header, have its size, and come once: awaitingHeader is
  // cleared below.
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
    differs(entryNamed(entry->info) +
            ": its local header, written again, gives another CRC-32 or size");
  }
  // beginEntry() kept this header as one piece of the same offset and size, so the new bytes fall
  // within it.
  skeleton_->overwrite(at, bytes);
  entry->awaitingHeader = false;
  // Its sizes were zero where it was first compared.
  layoutDiffers_ = true;
}

void ArchiveStreamCheck::compareLayout(ByteView bytes) {
  std::vector<std::uint8_t> piece;
  while (!layoutDiffers_ && !bytes.empty()) {
    piece.resize(std::min(bytes.size(), kComparedPiece));
    // NEW's file is read in step with the appended bytes; a short read means that it ends first,
    // which counts as a difference.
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
  // NEW's file may go on where the written one stops; one byte more shows it.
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
      // The index is checked first: with a directory that lists more entries than were written,
      // the lookup would run past entries_.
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
