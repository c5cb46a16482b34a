/*
 * Compares one entry in one of two ways, and can go over from the first to the second but not
 * back. take() holds the stored bytes against NEW's for as long as byContent_ is false;
 * compareContentFrom() sets up the decoder and NEW's content, and from then on decode() hands what
 * it produces to countContent(), which compares it and adds up its CRC-32 and size. finish() must
 * come last, since it asks NEW's content for its end.
 */
#include "tools/pack/entry_check.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/zip_format.h"
#include "tools/file_streams.h"
#include "tools/pack/archive_difference.h"

namespace {

constexpr std::size_t kComparedPiece = 256u << 10;

}  // namespace

EntryCheck::EntryCheck(ArchiveFile& archive, const ArchiveEntry& wanted,
                       const ZipEntryInfo& written, bool streamed, bool carried)
    : archive_(archive), wanted_(wanted), written_(written), produced_(kComparedPiece) {
  const ZipEntryInfo& info = wanted.info;
  if (!streamed) {
    if (written.crc != info.crc) differs(entryNamed(written) + ": its CRC-32");
    if (written.uncompressedSize != info.uncompressedSize) {
      differs(entryNamed(written) + ": its size");
    }
  }
  // storedAlike() looks at neither the CRC-32 nor the full size; where the header gives them, both
  // were compared above, which leaves the stored bytes to settle it.
  if (!carried && !streamed && storedAlike(written, info)) {
    wantedStored_.emplace(archive_, wanted);
    return;
  }
  compareContentFrom(0, false);
}

std::size_t EntryCheck::take(ByteView stored) {
  std::size_t used = 0;
  if (!byContent_) {
    // Stored bytes that are NEW's need no decoding: compared until the first that differs.
    for (; used < stored.size() && !byContent_;) {
      const std::size_t count = std::min(stored.size() - used, kComparedPiece);
      if (readFully(*wantedStored_, {produced_.data(), count}) == count &&
          std::memcmp(produced_.data(), stored.data() + used, count) == 0) {
        used += count;
      } else {
        // The piece that differs is not counted in `used`. If an entry's first 600,000 bytes come
        // at once and differ at 300,000, the first 262,144 are found the same, NEW's own are
        // decoded up to there, and the other 337,856 go to decode() below.
        compareContentFrom(stored_ + used, true);
      }
    }
  }
  if (used < stored.size()) used += decode(stored.subspan(used), false);
  stored_ += used;
  return used;
}

ZipEntryInfo EntryCheck::finish() {
  if (!byContent_) return written_;
  if (inflater_ && !ended_) differs(entryNamed(written_) + ": its deflate stream is cut short");
  std::uint8_t more = 0;
  // A read that gives 0 also makes EntryContent check NEW's size and CRC-32.
  if (content_->read({&more, 1}) != 0) {
    differs(entryNamed(written_) + ": its content ends before NEW's does");
  }
  ZipEntryInfo found = written_;
  found.crc = crc_;
  found.compressedSize = stored_;
  found.uncompressedSize = size_;
  return found;
}

void EntryCheck::compareContentFrom(std::uint64_t same, bool storedDiffer) {
  if (written_.flag & kEncryptedFlag) differs(entryNamed(written_) + " is encrypted");
  if (written_.method == kDeflated) {
    inflater_.emplace();
  } else if (written_.method != kStored) {
    differs(entryNamed(written_) + " is compressed with method " + std::to_string(written_.method) +
            (storedDiffer ? ", and its stored bytes differ from NEW's"
                          : ", which cannot be compared with NEW's by content"));
  }
  byContent_ = true;
  if (same != 0) {
    // The written bytes so far were NEW's own: decoded again from NEW's archive, they leave the
    // decoder where the written ones would have.
    StoredBytes wantedStored(archive_, wanted_);
    std::vector<std::uint8_t> piece(kComparedPiece);
    for (std::uint64_t left = same; left != 0;) {
      const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
      const std::size_t got = readFully(wantedStored, {piece.data(), count});
      decode({piece.data(), got}, true);
      left -= count;
    }
  }
  wantedStored_.reset();
  // Opened after the stored bytes are done with, because the archive serves one reader at a time.
  // NEW's content is then read and dropped up to where the decoder stands, so that the next
  // decoded byte meets its counterpart.
  content_.emplace(archive_, wanted_);
  for (std::uint64_t left = size_; left != 0;) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(left, produced_.size()));
    readFully(*content_, {produced_.data(), count});
    left -= count;
  }
}

std::size_t EntryCheck::decode(ByteView stored, bool known) {
  if (!inflater_) {
    countContent(stored, known);
    return stored.size();
  }
  z_stream& stream = inflater_->stream();
  stream.next_in = const_cast<std::uint8_t*>(stored.data());
  stream.avail_in = static_cast<uInt>(stored.size());
  // A full output buffer may mean that more waits inside the decoder, so the loop goes on even
  // with no input left. That extra step may find nothing to do, and Z_BUF_ERROR says just that.
  do {
    stream.next_out = produced_.data();
    stream.avail_out = static_cast<uInt>(produced_.size());
    const int result = inflater_->step();
    countContent({produced_.data(), produced_.size() - stream.avail_out}, known);
    if (result == Z_STREAM_END) {
      ended_ = true;
      break;
    }
    if (result != Z_OK && result != Z_BUF_ERROR) {
      differs(entryNamed(written_) + " holds no deflate stream");
    }
  } while (stream.avail_in > 0 || stream.avail_out == 0);
  return stored.size() - stream.avail_in;
}

void EntryCheck::countContent(ByteView content, bool known) {
  if (content.empty()) return;
  // Known bytes count too, since finish() gives the CRC-32 and size of the whole entry.
  crc_ = static_cast<std::uint32_t>(crc32(crc_, content.data(), static_cast<uInt>(content.size())));
  size_ += content.size();
  if (known) return;
  wantedPiece_.resize(content.size());
  const std::size_t got = readFully(*content_, wantedPiece_);
  if (got != content.size()) differs(entryNamed(written_) + " holds more than NEW's content");
  if (std::memcmp(wantedPiece_.data(), content.data(), content.size()) != 0) {
    differs(entryNamed(written_) + ": its content");
  }
}
