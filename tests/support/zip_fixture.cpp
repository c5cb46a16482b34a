/*
 * Builds zip archives field by field into a byte vector and reads such archives back, with zlib
 * used just for the CRC-32 and the deflate streams. An entry carries its header fields and its
 * already stored bytes, so building writes whatever the entry says, even a checksum or method that
 * does not match its data. Reading starts at the end record, follows it to the central directory,
 * and from each central header goes to the local header and data. Every read goes through a
 * bounds-checked cursor that throws on malformed input.
 */
#include "tests/support/zip_fixture.h"

#include <zlib.h>

#include <stdexcept>

namespace {

// Signatures are numbers written low byte first, so 0x04034B50 becomes the bytes 50 4B 03 04, "PK"
// and then 3 and 4.
constexpr std::uint32_t kLocalSignature = 0x04034B50;
constexpr std::uint32_t kCentralSignature = 0x02014B50;
constexpr std::uint32_t kEndSignature = 0x06054B50;
// The end record without a comment: 4 + 4 + 2 + 2 + 4 + 4 + 2 bytes.
constexpr std::size_t kEndSize = 22;

// Appends the low `bytes` bytes of `value`, lowest first: 20 in two bytes gives 14 00. Higher
// bytes are dropped without an error.
void put(Bytes& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void put(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

// The fields that the local and the central header share, from the flag to the extra length.
void putSharedFields(Bytes& out, const ZipEntry& e) {
  put(out, e.flag, 2);
  put(out, e.method, 2);
  put(out, e.dosDate, 4);
  put(out, e.crc, 4);
  put(out, e.stored.size(), 4);
  put(out, e.size, 4);
  put(out, e.name.size(), 2);
  put(out, e.extra.size(), 2);
}

std::uint32_t crcOf(std::string_view content) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
}

// Reads little-endian fields in sequence, each read moving the position on. It keeps a reference,
// so the archive must outlive it.
class Cursor {
 public:
  Cursor(const Bytes& bytes, std::size_t at) : bytes_(bytes), at_(at) {}
  // `size` is at most 4, the width of the result.
  std::uint32_t get(int size) {
    if (at_ + static_cast<std::size_t>(size) > bytes_.size()) fail("header past the end");
    std::uint32_t value = 0;
    for (int i = 0; i < size; ++i) value |= std::uint32_t{bytes_[at_++]} << (8 * i);
    return value;
  }
  std::string text(std::size_t size) {
    if (at_ + size > bytes_.size()) fail("name or field past the end");
    std::string value(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
                      bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + size));
    at_ += size;
    return value;
  }
  std::size_t at() const { return at_; }
  [[noreturn]] static void fail(const std::string& what) {
    throw std::runtime_error("malformed archive: " + what);
  }

 private:
  const Bytes& bytes_;
  std::size_t at_;
};

}  // namespace

ZipEntry storedEntry(std::string name, std::string_view content, std::uint32_t dosDate) {
  ZipEntry entry;
  entry.name = std::move(name);
  entry.stored.assign(content.begin(), content.end());
  entry.dosDate = dosDate;
  entry.crc = crcOf(content);
  entry.size = static_cast<std::uint32_t>(content.size());
  return entry;
}

ZipEntry deflatedEntry(std::string name, std::string_view content, std::uint32_t dosDate) {
  // Starts from empty content for the name and date; the checksum and size set next must describe
  // the uncompressed content.
  ZipEntry entry = storedEntry(std::move(name), "", dosDate);
  entry.method = Z_DEFLATED;
  entry.crc = crcOf(content);
  entry.size = static_cast<std::uint32_t>(content.size());
  z_stream stream{};
  // Negative window bits give a raw deflate stream, without the zlib header and trailer, as zip
  // entries hold it.
  deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // With room for the worst case, the single Z_FINISH call below can complete the stream; the
  // buffer is then cut to what was written.
  entry.stored.resize(deflateBound(&stream, static_cast<uLong>(content.size())));
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  stream.avail_in = static_cast<uInt>(content.size());
  stream.next_out = entry.stored.data();
  stream.avail_out = static_cast<uInt>(entry.stored.size());
  deflate(&stream, Z_FINISH);
  entry.stored.resize(stream.total_out);
  deflateEnd(&stream);
  return entry;
}

Bytes buildZip(const std::vector<ZipEntry>& entries, const std::string& comment) {
  Bytes out;
  std::vector<std::size_t> offsets;
  for (const ZipEntry& e : entries) {
    // Taken before the signature is written, because the central header must point at the local
    // header's first byte.
    offsets.push_back(out.size());
    put(out, kLocalSignature, 4);
    put(out, 20, 2);
    putSharedFields(out, e);
    put(out, e.name);
    put(out, e.extra);
    out.insert(out.end(), e.stored.begin(), e.stored.end());
  }
  const std::size_t directory = out.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ZipEntry& e = entries[i];
    put(out, kCentralSignature, 4);
    put(out, 20, 2);
    put(out, 20, 2);
    putSharedFields(out, e);
    put(out, e.comment.size(), 2);
    put(out, 0, 2);
    put(out, e.internalAttributes, 2);
    put(out, e.externalAttributes, 4);
    put(out, offsets[i], 4);
    put(out, e.name);
    put(out, e.extra);
    put(out, e.comment);
  }
  put(out, kEndSignature, 4);
  put(out, 0, 4);
  put(out, entries.size(), 2);
  put(out, entries.size(), 2);
  // The directory's size: the 12 bytes of the end record written so far (signature, disk numbers,
  // two counts) are taken off. One empty entry named "a" has a 31-byte local and a 47-byte central
  // header, so 90 - 12 - 31 = 47.
  put(out, out.size() - 4 - 4 - 4 - directory, 4);
  put(out, directory, 4);
  put(out, comment.size(), 2);
  put(out, comment);
  return out;
}

std::vector<ZipEntry> parseZip(const Bytes& archive) {
  if (archive.size() < kEndSize) Cursor::fail("no end record");
  // The end record is looked for in the last 22 bytes alone, which is why an archive comment is
  // not accepted.
  Cursor end(archive, archive.size() - kEndSize);
  if (end.get(4) != kEndSignature) Cursor::fail("no end record at the end");
  end.get(4);
  const std::uint32_t count = end.get(2);
  if (end.get(2) != count) Cursor::fail("entry counts differ");
  end.get(4);
  Cursor central(archive, end.get(4));
  if (end.get(2) != 0) Cursor::fail("archive comment");

  std::vector<ZipEntry> entries;
  for (std::uint32_t i = 0; i < count; ++i) {
    ZipEntry e;
    if (central.get(4) != kCentralSignature) Cursor::fail("central header signature");
    central.get(2);
    central.get(2);
    e.flag = static_cast<std::uint16_t>(central.get(2));
    e.method = static_cast<std::uint16_t>(central.get(2));
    e.dosDate = central.get(4);
    e.crc = central.get(4);
    const std::uint32_t storedSize = central.get(4);
    e.size = central.get(4);
    const std::uint32_t nameLength = central.get(2);
    const std::uint32_t extraLength = central.get(2);
    const std::uint32_t commentLength = central.get(2);
    central.get(2);
    e.internalAttributes = static_cast<std::uint16_t>(central.get(2));
    e.externalAttributes = central.get(4);
    const std::uint32_t offset = central.get(4);
    e.name = central.text(nameLength);
    e.extra = central.text(extraLength);
    e.comment = central.text(commentLength);

    // The local header is found by its recorded offset, so the entries' data may lie in another
    // order than the directory's.
    Cursor local(archive, offset);
    if (local.get(4) != kLocalSignature) Cursor::fail("local header signature of " + e.name);
    local.get(2);
    // Each get() moves the cursor, so these comparisons must stay in the header's field order.
    // Stopping at the first mismatch is harmless, since that path throws.
    if (local.get(2) != e.flag || local.get(2) != e.method || local.get(4) != e.dosDate ||
        local.get(4) != e.crc || local.get(4) != storedSize || local.get(4) != e.size ||
        local.get(2) != nameLength) {
      Cursor::fail("local header of " + e.name + " disagrees with the central one");
    }
    // Both lengths come before the name in the header, so this one is read first.
    const std::uint32_t localExtra = local.get(2);
    if (local.text(nameLength) != e.name || localExtra != extraLength) {
      Cursor::fail("local name or extra field of " + e.name);
    }
    // Steps over the extra field to reach the stored bytes.
    local.text(localExtra);
    const std::string stored = local.text(storedSize);
    e.stored.assign(stored.begin(), stored.end());
    entries.push_back(std::move(e));
  }
  return entries;
}

Bytes contentOf(const ZipEntry& entry) {
  if (entry.method == 0) return entry.stored;
  // One spare byte: inflate must have room to show that nothing follows.
  Bytes content(std::size_t{entry.size} + 1);
  z_stream stream{};
  inflateInit2(&stream, -MAX_WBITS);
  stream.next_in = const_cast<Bytef*>(entry.stored.data());
  stream.avail_in = static_cast<uInt>(entry.stored.size());
  stream.next_out = content.data();
  stream.avail_out = static_cast<uInt>(content.size());
  const int result = inflate(&stream, Z_FINISH);
  inflateEnd(&stream);
  // Content longer than its stated size runs into the spare byte: for size 5, a sixth byte makes
  // total_out 6. Shorter content fails the same comparison.
  if (result != Z_STREAM_END || stream.total_out != entry.size) {
    throw std::runtime_error("entry " + entry.name + " does not inflate to its size");
  }
  content.pop_back();
  return content;
}
