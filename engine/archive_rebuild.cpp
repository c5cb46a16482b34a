#include "engine/archive_rebuild.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "engine/deflate_ahead.h"
#include "engine/install_failure.h"
#include "engine/install_flags.h"
#include "engine/payload_name.h"
#include "engine/payload_walk.h"
#include "engine/staging.h"
#include "engine/zip_format.h"
#include "engine/zip_reader.h"
#include "engine/zip_writer.h"

namespace {

// The zip64 fields are written only for an entry that needs them, so an archive that needs
// none is what the 32-bit calls write. minizip writes a new entry's local header before it
// deflates, so deflate's worst case decides, here too, for the same bytes.
bool newEntryNeedsZip64(std::uint32_t size) { return deflatedBound(size) >= kZip64Marker; }

// The headers of a new entry of `size` bytes, but for what deflating it tells.
ZipEntryHeader newEntryHeader(const std::string& name, std::uint32_t size) {
  ZipEntryHeader header;
  header.name = name;
  header.method = kDeflated;
  header.flag = kLevel9Flag;
  header.size = size;
  header.zip64 = newEntryNeedsZip64(size);
  return header;
}

void writeDeflated(ZipWriter& archive, const std::string& name, std::uint32_t size,
                   const DeflatedContent& content) {
  ZipEntryHeader header = newEntryHeader(name, size);
  header.crc = content.crc;
  header.storedSize = content.stored.size();
  // minizip records zlib's guess that the content is text.
  header.internalAttributes = content.text ? 1 : 0;
  archive.add(header, content.stored);
}

// Deflates `content` into the archive as it is decoded.
void streamEntry(ZipWriter& archive, const std::string& name, ContentReader& content) {
  ZipEntryHeader header = newEntryHeader(name, content.size());
  archive.beginStreamedEntry(header);
  EntryDeflater deflater;
  std::uint64_t stored = 0;
  const auto out = [&](ByteView bytes) {
    archive.writeStored(bytes);
    stored += bytes.size();
  };
  for (ByteView piece = content.next(); !piece.empty(); piece = content.next()) {
    deflater.deflate(piece, false, out);
  }
  deflater.deflate({}, true, out);
  header.crc = deflater.crc();
  header.storedSize = stored;
  header.internalAttributes = deflater.text() ? 1 : 0;
  archive.endStreamedEntry(header);
}

std::vector<std::uint8_t> readWhole(ContentReader& content) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(content.size());
  for (ByteView piece = content.next(); !piece.empty(); piece = content.next()) {
    bytes.insert(bytes.end(), piece.begin(), piece.end());
  }
  return bytes;
}

// Writes the record's new entries in order, as their bytes are decoded: each deflated ahead on
// the other cores while the ones before it are written, or, where it is too large for that,
// deflated as a stream. The same bytes as minizip deflating each in place. Gives their names.
std::vector<std::string> writeNewEntries(PayloadArchive& record, ZipWriter& archive,
                                         const InstallFlags& flags) {
  std::vector<std::string> names;
  DeflateAhead ahead(processorCount(), kDeflateAheadBudget);
  // The entries handed to `ahead`, by name and size, in order.
  std::deque<std::pair<std::string, std::uint32_t>> deflating;
  const auto writeNext = [&] {
    ahead.takeNext([&](const DeflatedContent& content) {
      writeDeflated(archive, deflating.front().first, deflating.front().second, content);
    });
    deflating.pop_front();
  };

  while (std::optional<std::string> name = record.nextEntry()) {
    throwIfCancelled(flags);
    ContentReader& content = record.content();
    if (ahead.takes(content.size())) {
      while (!ahead.hasRoomFor(content.size())) writeNext();
      ahead.submit(readWhole(content));
      deflating.emplace_back(*name, content.size());
      while (!deflating.empty() && ahead.nextReady()) writeNext();
    } else {
      while (!deflating.empty()) writeNext();
      streamEntry(archive, *name, content);
    }
    names.push_back(std::move(*name));
  }
  while (!deflating.empty()) writeNext();
  return names;
}

// minizip writes the date of an entry given a zero DOS date from its broken-down time, which
// is all zero here: day 0 of month 1 of 1980.
constexpr std::uint32_t kDateOfZeroDate = 0x00200000;

// Copies the old entry `entry` of the archive `archive` raw under `name`.
void copyEntry(const std::string& archive, const ZipEntryInfo& entry, const std::string& name,
               ZipReader& from, ZipWriter& to) {
  const auto failure = [&](const std::string& what) {
    return FailureDetail{what + " \"" + entry.name + "\"", archive};
  };
  // minizip copies nothing else raw; the failure is the one for an entry that cannot be
  // written into the new archive.
  if (entry.method != kStored && entry.method != kDeflated) {
    throw InstallFailure::message(
        MSG_TEMP_WRITE_ERROR,
        failure("copy the old entry stored with method " + std::to_string(entry.method)));
  }
  // A raw copy would lose the encryption flag and be unreadable.
  if (entry.flag & kEncryptedFlag) {
    throw InstallFailure::unknown(failure("copy the encrypted old entry"));
  }
  // Stored bytes are the content itself: differing sizes mean a damaged directory.
  if (entry.method == kStored && entry.compressedSize != entry.uncompressedSize) {
    throw InstallFailure::unknown(failure("copy the old entry stored with two sizes"));
  }

  from.openStored();
  ZipEntryHeader header;
  header.name = name;
  header.method = entry.method;
  // minizip reads the deflate level from flag bits 1 and 2 and writes them back from it; a
  // name in UTF-8 stays marked so, or it would be read in another code page.
  header.flag = entry.flag & (kLevelFlags | kUtf8NameFlag);
  header.dosDate = entry.dosDate != 0 ? entry.dosDate : kDateOfZeroDate;
  header.crc = entry.crc;
  header.storedSize = entry.compressedSize;
  header.size = entry.uncompressedSize;
  to.add(header, [&](std::span<std::uint8_t> piece) { from.readStored(piece); });
}

void copyUnlistedEntries(const std::string& archive, ZipReader& from, ZipWriter& to,
                         const std::vector<std::string>& listed, FileSystem& files,
                         const InstallFlags& flags) {
  while (from.advance()) {
    throwIfCancelled(flags);
    const ZipEntryInfo entry = from.readEntry();
    const std::string name = rebuiltEntryName(entry.name, entry.flag, files);
    if (std::binary_search(listed.begin(), listed.end(), name)) continue;
    copyEntry(archive, entry, name, from, to);
  }
}

}  // namespace

std::string rebuiltEntryName(const std::string& name, std::uint16_t flag, const NameCase& names) {
  return (flag & kUtf8NameFlag) ? lowerCaseUtf8Name(name) : names.lowerCase(name);
}

void rebuildArchive(PayloadArchive& record, FileSystem& files, const InstallFlags& flags) {
  // Declared first so that it is closed after the old archive on every path.
  std::optional<ZipWriter> staged;
  ZipReader old(record.name(), files);
  staged.emplace(stageName(record.name()), files);

  std::vector<std::string> listed = writeNewEntries(record, *staged, flags);
  const std::vector<std::string>& removals = record.removals();
  listed.insert(listed.end(), removals.begin(), removals.end());
  // std::string orders bytes as unsigned values, a prefix first.
  std::sort(listed.begin(), listed.end());

  copyUnlistedEntries(record.name(), old, *staged, listed, files, flags);
  old.close();
  staged->close();
}
