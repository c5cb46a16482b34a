/*
 * Gives an entry's content as a stream, and decides whether two entries hold the same. read()
 * takes bytes either straight from the archive or through inflated(), counts them and adds them to
 * the CRC-32; the read that yields nothing runs checkEnd(). A caller must therefore read on until
 * it gets 0 to have the checksum tested.
 */
#include "tools/pack/entry_content.h"

#include <algorithm>

#include "engine/zip_format.h"
#include "tools/file_streams.h"
#include "tools/text_encoding.h"
#include "tools/tool_error.h"

namespace {

constexpr std::size_t kInputPiece = 256u << 10;
// zlib counts in 32 bits on some systems: it is never handed more than this at once.
constexpr std::size_t kLargestStep = 1u << 30;

}  // namespace

EntryContent::EntryContent(ArchiveFile& archive, const ArchiveEntry& entry)
    : archive_(archive), info_(entry.info) {
  if (info_.flag & kEncryptedFlag) fail("is encrypted");
  if (info_.method != kStored && info_.method != kDeflated) {
    fail("is compressed with " + methodNamed(info_.method) +
         ", which pack cannot read: write its archive with stored or deflated entries "
         "(methods 0 and 8)");
  }
  archive_.openStored(entry);
  if (info_.method == kDeflated) {
    input_.resize(kInputPiece);
    inflater_.emplace();
  }
}

std::size_t EntryContent::read(std::span<std::uint8_t> buffer) {
  // An empty buffer returns early, since a count of 0 below would be taken for the content's end.
  if (ended_ || buffer.empty()) return 0;
  buffer = buffer.first(std::min(buffer.size(), kLargestStep));
  const std::size_t count = inflater_ ? inflated(buffer) : archive_.readStored(buffer);
  // produced_ never exceeds the size, so the subtraction cannot wrap. With 10 bytes promised and 8
  // given, a count of 3 is refused.
  if (count > info_.uncompressedSize - produced_) fail("is damaged");
  produced_ += count;
  crc_ = static_cast<std::uint32_t>(crc32(crc_, buffer.data(), static_cast<uInt>(count)));
  if (count == 0) checkEnd();
  return count;
}

std::size_t EntryContent::inflated(std::span<std::uint8_t> buffer) {
  z_stream& stream = inflater_->stream();
  stream.next_out = buffer.data();
  stream.avail_out = static_cast<uInt>(buffer.size());
  // Goes on until a byte comes out or the stream ends, because 0 means the end to read().
  while (stream.avail_out == buffer.size()) {
    if (stream.avail_in == 0) {
      const std::size_t got = archive_.readStored(input_);
      stream.next_in = input_.data();
      stream.avail_in = static_cast<uInt>(got);
    }
    // Noted before the step uses the input up. Without input the decoder may still give bytes it
    // held back; no input and no output together mean that the stream is cut short.
    const bool inputLeft = stream.avail_in != 0;
    const int result = inflater_->step();
    if (result == Z_STREAM_END) break;
    // Out of stored bytes before the stream's end, or bytes that are no deflate stream.
    if (result != Z_OK || (!inputLeft && stream.avail_out == buffer.size())) fail("is damaged");
  }
  return buffer.size() - stream.avail_out;
}

void EntryContent::checkEnd() {
  ended_ = true;
  if (produced_ != info_.uncompressedSize || crc_ != info_.crc) {
    fail("does not match its checksum");
  }
}

void EntryContent::fail(const std::string& what) const {
  throw ToolError(utf8FromPath(archive_.path()) + ": entry " + info_.name + " " + what);
}

bool storedAlike(const ZipEntryInfo& a, const ZipEntryInfo& b) {
  return a.method == b.method && (a.flag & kEncryptedFlag) == (b.flag & kEncryptedFlag) &&
         a.compressedSize == b.compressedSize;
}

bool sameEntry(ArchiveFile& archiveA, const ArchiveEntry& a, ArchiveFile& archiveB,
               const ArchiveEntry& b) {
  if (a.info.crc != b.info.crc || a.info.uncompressedSize != b.info.uncompressedSize) return false;
  if (storedAlike(a.info, b.info)) {
    // Both are read side by side, so the two archives must be separate ArchiveFile objects.
    // Unequal stored bytes prove nothing, as one content can be deflated in several ways.
    StoredBytes storedA(archiveA, a);
    StoredBytes storedB(archiveB, b);
    if (sameBytes(storedA, storedB)) return true;
  }
  EntryContent contentA(archiveA, a);
  EntryContent contentB(archiveB, b);
  return sameBytes(contentA, contentB);
}
