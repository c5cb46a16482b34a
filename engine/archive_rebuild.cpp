#include "engine/archive_rebuild.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "engine/deflate_ahead.h"
#include "engine/install_failure.h"
#include "engine/install_flags.h"
#include "engine/name_case.h"
#include "engine/payload_walk.h"
#include "engine/staging.h"
#include "engine/zip_format.h"
#include "engine/zip_reader.h"
#include "engine/zip_writer.h"

namespace {

constexpr std::uint16_t kDeflated = 8;
// minizip's flag for level 9.
constexpr std::uint16_t kLevel9Flag = 2;
// How many new entries each core may deflate ahead of the one being written.
constexpr unsigned kDeflateWindowPerThread = 2;

void throwIfCancelled(const InstallFlags& flags) {
  if (flags.cancelRequested.load()) throw InstallFailure::quiet({"cancelled"});
}

// The zip64 fields are written only for an entry that needs them, so an archive that needs
// none is what the 32-bit calls write. minizip writes a new entry's local header before it
// deflates, so deflate's worst case decides, here too, for the same bytes.
bool newEntryNeedsZip64(std::uint32_t size) {
  const std::uint64_t bound = std::uint64_t{size} + (size >> 12) + (size >> 14) + (size >> 25) + 13;
  return bound >= kZip64Marker;
}

// Writes the record's new entries in order, each deflated ahead on the other cores and then
// written with its CRC-32 and sizes: the same bytes as minizip deflating it in place.
void writeNewEntries(const PayloadArchive& record, ZipWriter& archive, const InstallFlags& flags) {
  std::vector<ByteView> contents;
  contents.reserve(record.entries.size());
  for (const PayloadFile& entry : record.entries) contents.push_back(entry.content);
  const unsigned threads = processorCount();
  DeflateAhead deflated(std::move(contents), threads, kDeflateWindowPerThread * threads);

  for (const PayloadFile& entry : record.entries) {
    throwIfCancelled(flags);
    const auto size = static_cast<std::uint32_t>(entry.content.size());
    const std::optional<DeflatedContent> content = deflated.takeNext();
    if (!content) {
      throw InstallFailure::message(MSG_TEMP_WRITE_ERROR,
                                    {"deflate the new entry \"" + entry.name + "\"", record.name});
    }
    ZipEntryHeader header;
    header.name = entry.name;
    header.method = kDeflated;
    header.flag = kLevel9Flag;
    header.crc = content->crc;
    header.storedSize = content->stored.size();
    header.size = size;
    // minizip records zlib's guess that the content is text.
    header.internalAttributes = content->text ? 1 : 0;
    header.zip64 = newEntryNeedsZip64(size);
    archive.add(header, content->stored);
  }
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
  if (entry.method != 0 && entry.method != kDeflated) {
    throw InstallFailure::message(
        MSG_TEMP_WRITE_ERROR,
        failure("copy the old entry stored with method " + std::to_string(entry.method)));
  }
  // A raw copy would lose the encryption flag and be unreadable.
  if (entry.flag & 1) throw InstallFailure::unknown(failure("copy the encrypted old entry"));
  // Stored bytes are the content itself: differing sizes mean a damaged directory.
  if (entry.method == 0 && entry.compressedSize != entry.uncompressedSize) {
    throw InstallFailure::unknown(failure("copy the old entry stored with two sizes"));
  }

  from.openStored();
  ZipEntryHeader header;
  header.name = name;
  header.method = entry.method;
  // minizip reads the deflate level from flag bits 1 and 2 and writes them back from it.
  header.flag = entry.flag & 6;
  header.dosDate = entry.dosDate != 0 ? entry.dosDate : kDateOfZeroDate;
  header.crc = entry.crc;
  header.storedSize = entry.compressedSize;
  header.size = entry.uncompressedSize;
  to.add(header, [&](std::span<std::uint8_t> piece) { from.readStored(piece); });
}

void copyUnlistedEntries(const std::string& archive, ZipReader& from, ZipWriter& to,
                         const std::vector<std::string>& listed, const InstallFlags& flags) {
  while (from.advance()) {
    throwIfCancelled(flags);
    const ZipEntryInfo entry = from.readEntry();
    const std::string name = lowerCaseName(entry.name);
    if (std::binary_search(listed.begin(), listed.end(), name)) continue;
    copyEntry(archive, entry, name, from, to);
  }
}

}  // namespace

void rebuildArchive(const PayloadArchive& record, FileSystem& files, const InstallFlags& flags) {
  // Declared first so that it is closed after the old archive on every path.
  std::optional<ZipWriter> staged;
  ZipReader old(record.name, files);
  staged.emplace(stageName(record.name), files);

  writeNewEntries(record, *staged, flags);
  std::vector<std::string> listed = record.removals;
  for (const PayloadFile& entry : record.entries) listed.push_back(entry.name);
  // std::string orders bytes as unsigned values, a prefix first.
  std::sort(listed.begin(), listed.end());

  copyUnlistedEntries(record.name, old, *staged, listed, flags);
  old.close();
  staged->close();
}
