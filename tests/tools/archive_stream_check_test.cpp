// The check of a rebuilt archive against NEW's, fed what the installer's rebuild writes (NEW's
// own bytes, its streamed entries' headers written again over them) with one field changed at
// a time: each change is reported as the difference it is, and bytes that hold NEW's contents
// otherwise are taken.

#include "tools/pack/archive_stream_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/little_endian.h"
#include "engine/zip_format.h"
#include "tests/support/test_support.h"
#include "tests/support/zip_fixture.h"

namespace {

// A deflate stream of one stored block holding `content` (under 64 KiB): the five bits after
// the block's type are padding that decoders skip, so each `padding` gives other bytes of the
// same length and content.
ZipEntry storedBlockEntry(std::string name, std::string_view content, std::uint8_t padding) {
  ZipEntry entry = storedEntry(std::move(name), content);
  const auto size = static_cast<std::uint16_t>(content.size());
  entry.method = kDeflated;
  entry.stored = {static_cast<std::uint8_t>(0x01 | padding << 3), static_cast<std::uint8_t>(size),
                  static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(~size),
                  static_cast<std::uint8_t>(~size >> 8)};
  entry.stored.insert(entry.stored.end(), content.begin(), content.end());
  return entry;
}

std::string textOfSize(std::size_t size, unsigned seed) {
  std::string text;
  for (unsigned word = seed; text.size() < size; word = word * 1103515245u + 12345u) {
    text += "field" + std::to_string(word >> 20) + (word & 64 ? "\n" : " ");
  }
  text.resize(size);
  return text;
}

// NEW's archive: entries copied raw by the rebuild (deflated, stored, deflated as a stored block,
// and one of a method that pack cannot read), and two that the package carries, one of them
// streamed.
std::vector<ZipEntry> newEntries() {
  ZipEntry bzip2 = storedEntry("z.bz2", "BZh9 stands in for a bzip2 stream");
  bzip2.method = 12;
  return {deflatedEntry("a.txt", textOfSize(300000, 1)),
          storedEntry("b.bin", textOfSize(5000, 2)),
          storedBlockEntry("c.dat", textOfSize(1000, 3), 0),
          storedBlockEntry("s.dat", textOfSize(1000, 4), 0),
          deflatedEntry("n.dat", textOfSize(200000, 5)),
          bzip2};
}

const std::set<std::string> kCarried = {"s.dat", "n.dat"};
const std::string kStreamed = "n.dat";

// Where each entry's local header begins in `archive`, by name, and where its directory does.
struct Layout {
  std::map<std::string, std::uint64_t> header;
  std::map<std::string, std::uint64_t> centralHeader;
  std::uint64_t end = 0;  // the end record
};

Layout layoutOf(const Bytes& archive) {
  Layout layout;
  std::uint64_t at = 0;
  while (loadU32(archive.data() + at) == kLocalHeaderSignature) {
    const std::uint8_t* header = archive.data() + at;
    const std::string name(reinterpret_cast<const char*>(header + kLocalHeaderSize),
                           loadU16(header + kLocalNameSizeOffset));
    layout.header[name] = at;
    at += kLocalHeaderSize + loadU16(header + kLocalNameSizeOffset) +
          loadU16(header + kLocalExtraSizeOffset) + loadU32(header + kLocalStoredSizeOffset);
  }
  while (loadU32(archive.data() + at) == kCentralHeaderSignature) {
    const std::uint8_t* header = archive.data() + at;
    layout.centralHeader[std::string(reinterpret_cast<const char*>(header + kCentralHeaderSize),
                                     loadU16(header + 28))] = at;
    at += kCentralHeaderSize + loadU16(header + 28) + loadU16(header + 30) + loadU16(header + 32);
  }
  layout.end = at;
  return layout;
}

// Bytes of an archive by where they lie, to be written in place of its own.
using ByteChanges = std::vector<std::pair<std::uint64_t, std::uint8_t>>;

// How the written archive departs from NEW's bytes.
struct Writing {
  ByteChanges bytes;                 // each byte written there, first and again
  std::uint64_t cutAt = UINT64_MAX;  // closed after so many bytes
  bool headersWrittenAgain = true;   // the streamed entry's, with its sizes
  bool writtenOverAtStart = false;   // bytes at 0 written again at the end
};

// A writing of NEW's bytes with `change` made to it.
template <typename Change>
Writing writing(Change&& change) {
  Writing made;
  change(made);
  return made;
}

// Writes `archive` into `file` as the rebuild does, in uneven pieces: the streamed entry's local
// header first without its CRC-32 and sizes, then again, complete, after its stored bytes.
void write(File& file, const Bytes& archive, const Writing& writing) {
  Bytes bytes = archive;
  for (const auto& [at, value] : writing.bytes) bytes[static_cast<std::size_t>(at)] = value;
  const Layout layout = layoutOf(archive);
  const std::uint64_t streamed = layout.header.at(kStreamed);
  const std::size_t headerSize =
      kLocalHeaderSize + loadU16(archive.data() + streamed + kLocalNameSizeOffset) +
      std::size_t{loadU16(archive.data() + streamed + kLocalExtraSizeOffset)};
  const std::uint64_t streamedEnd =
      streamed + headerSize + loadU32(archive.data() + streamed + kLocalStoredSizeOffset);
  Bytes first = bytes;
  std::fill_n(first.begin() + static_cast<std::ptrdiff_t>(streamed + kLocalCrcOffset),
              kLocalNameSizeOffset - kLocalCrcOffset, 0);
  const std::uint64_t size = std::min<std::uint64_t>(bytes.size(), writing.cutAt);
  for (std::uint64_t at = 0; at < size;) {
    const std::uint64_t piece = std::min<std::uint64_t>(
        {7919, size - at, at < streamedEnd ? streamedEnd - at : UINT64_MAX});
    ASSERT_TRUE(file.write({first.data() + at, static_cast<std::size_t>(piece)}));
    at += piece;
    if (at == streamedEnd && writing.headersWrittenAgain) {
      ASSERT_TRUE(file.seek(static_cast<std::int64_t>(streamed), SeekOrigin::Start));
      ASSERT_TRUE(file.write({bytes.data() + streamed, headerSize}));
      ASSERT_TRUE(file.seek(0, SeekOrigin::End));
    }
  }
  if (writing.writtenOverAtStart) {
    ASSERT_TRUE(file.seek(0, SeekOrigin::Start));
    ASSERT_TRUE(file.write({bytes.data(), 4}));
  }
  ASSERT_TRUE(file.close());
}

class ArchiveStreamCheckTest : public ::testing::Test {
 protected:
  // What the check of `written` against NEW's archive `wanted` found.
  WrittenCheck check(const Bytes& written, const Writing& writing, const Bytes& wanted) {
    const std::filesystem::path path = folder_.path() / "new.zip";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(wanted.data()),
               static_cast<std::streamsize>(wanted.size()));
    auto result = std::make_shared<WrittenCheck>();
    {
      ArchiveStreamCheck file(path, kCarried, result);
      write(file, written, writing);
    }
    return *result;
  }

  ScratchFolder folder_;
};

// A little-endian field of `size` bytes at `at` of `archive`, moved by `delta`.
ByteChanges moved(const Bytes& archive, std::uint64_t at, std::size_t size, std::int64_t delta) {
  const std::uint64_t value =
      size == 2 ? loadU16(archive.data() + at) : loadU32(archive.data() + at);
  const auto changed = static_cast<std::uint64_t>(static_cast<std::int64_t>(value) + delta);
  ByteChanges bytes;
  for (std::size_t i = 0; i < size; ++i) {
    bytes.emplace_back(at + i, static_cast<std::uint8_t>(changed >> (8 * i)));
  }
  return bytes;
}

// Where the stored bytes of the entry whose local header is at `header` begin.
std::uint64_t storedAt(const Bytes& archive, std::uint64_t header) {
  return header + kLocalHeaderSize + loadU16(archive.data() + header + kLocalNameSizeOffset) +
         loadU16(archive.data() + header + kLocalExtraSizeOffset);
}

TEST_F(ArchiveStreamCheckTest, EachChangeIsReportedAsTheDifferenceItIs) {
  const std::vector<ZipEntry> entries = newEntries();
  const Bytes archive = buildZip(entries);
  const Layout at = layoutOf(archive);
  const auto local = [&](const char* name, std::size_t offset) {
    return at.header.at(name) + offset;
  };
  const auto stored = [&](const char* name, std::size_t index) {
    return storedAt(archive, at.header.at(name)) + index;
  };
  const auto central = [&](const char* name, std::size_t offset) {
    return at.centralHeader.at(name) + offset;
  };
  std::vector<ZipEntry> twice = entries;
  twice.insert(twice.begin() + 2, entries[0]);
  std::vector<ZipEntry> lacking = entries;
  lacking.erase(lacking.begin() + 1);
  std::vector<ZipEntry> twoInOneCase = entries;
  twoInOneCase.push_back(storedEntry("A.TXT", "upper"));
  // The end record counting one entry less; the directory without the last central header too.
  Bytes countedShort = archive;
  for (const std::uint64_t count : {8u, 10u}) {
    for (const auto& [offset, value] : moved(archive, at.end + count, 2, -1)) {
      countedShort[static_cast<std::size_t>(offset)] = value;
    }
  }
  Bytes shortDirectory = countedShort;
  const std::uint64_t last = central("z.bz2", 0);
  const auto removed = static_cast<std::int64_t>(at.end - last);
  for (const auto& [offset, value] : moved(archive, at.end + 12, 4, -removed)) {
    shortDirectory[static_cast<std::size_t>(offset)] = value;
  }
  shortDirectory.erase(shortDirectory.begin() + static_cast<std::ptrdiff_t>(last),
                       shortDirectory.begin() + static_cast<std::ptrdiff_t>(at.end));
  Bytes damaged = archive;
  damaged[static_cast<std::size_t>(central("b.bin", 0))] ^= 0xFF;

  struct Row {
    const char* what;
    Writing writing;
    std::string difference;  // empty: taken
    Bytes written = {};      // NEW's archive where empty
    Bytes wanted = {};       // likewise
  };
  const Row rows[] = {
      {"NEW's own bytes", Writing(), ""},
      {"a copied entry's deflate stream in other bytes of its content",
       {{{stored("c.dat", 0), 0x01 | 7 << 3}}},
       ""},
      {"a carried entry's deflate stream in other bytes of its content",
       {{{stored("s.dat", 0), 0x01 | 31 << 3}}},
       ""},
      {"local header CRC-32",
       {moved(archive, local("a.txt", kLocalCrcOffset), 4, 1)},
       "entry a.txt: its CRC-32"},
      {"local header size",
       {moved(archive, local("a.txt", kLocalSizeOffset), 4, 1)},
       "entry a.txt: its size"},
      {"local header stored size, past the deflate stream",
       {moved(archive, local("a.txt", kLocalStoredSizeOffset), 4, 1)},
       "entry a.txt: its deflate stream ends before its bytes do"},
      {"local header stored size, within the deflate stream",
       {moved(archive, local("a.txt", kLocalStoredSizeOffset), 4, -1)},
       "entry a.txt: its deflate stream is cut short"},
      {"local header stored size of a stored entry, short",
       {moved(archive, local("b.bin", kLocalStoredSizeOffset), 4, -1)},
       "entry b.bin: its content ends before NEW's does"},
      {"local header stored size of a stored entry, long",
       {moved(archive, local("b.bin", kLocalStoredSizeOffset), 4, 1)},
       "entry b.bin holds more than NEW's content"},
      {"local header name",
       {{{local("a.txt", kLocalHeaderSize), 'x'}}},
       "entry x.txt, which NEW lacks"},
      {"local header method",
       {moved(archive, local("a.txt", kLocalMethodOffset), 2, 4)},
       "entry a.txt is compressed with method 12, which cannot be compared with NEW's by content"},
      {"local header flags",
       {moved(archive, local("a.txt", kLocalFlagOffset), 2, kEncryptedFlag)},
       "entry a.txt is encrypted"},
      {"local header signature",
       {{{local("b.bin", 0), 0x51}}},
       "no zip record begins at offset " + std::to_string(at.header.at("b.bin"))},
      {"a stored entry's bytes", {{{stored("b.bin", 4000), '#'}}}, "entry b.bin: its content"},
      {"a deflated entry's bytes, no deflate stream",
       {{{stored("a.txt", 0), 0x07}}},
       "entry a.txt holds no deflate stream"},
      {"a carried entry's bytes", {{{stored("s.dat", 700), '#'}}}, "entry s.dat: its content"},
      {"the bytes of an entry of another method",
       {{{stored("z.bz2", 20), '#'}}},
       "entry z.bz2 is compressed with method 12, and its stored bytes differ from NEW's"},
      {"a streamed entry's header written again",
       {moved(archive, local("n.dat", kLocalCrcOffset), 4, 1)},
       "entry n.dat: its local header, written again, gives another CRC-32 or size"},
      {"a streamed entry's header never written again",
       writing([](Writing& w) { w.headersWrittenAgain = false; }),
       "entry n.dat: its sizes are never written"},
      {"other bytes written again", writing([](Writing& w) { w.writtenOverAtStart = true; }),
       "bytes at offset 0 are written again"},
      {"cut short in an entry", writing([&](Writing& w) { w.cutAt = stored("a.txt", 1000); }),
       "it ends before its central directory"},
      {"directory count", Writing(),
       "no zip reader takes it: read the old archive: the central headers do not fill the "
       "directory",
       countedShort},
      {"directory short of an entry", Writing(),
       "its central directory lists fewer entries than it holds", shortDirectory},
      {"directory offset",
       {moved(archive, central("b.bin", 42), 4, 1)},
       "no zip reader takes it: read the old archive: read a local header"},
      {"directory name",
       {{{central("b.bin", kCentralHeaderSize), 'x'}}},
       "its central directory does not describe its entries as written (entry x.bin)"},
      {"end record signature", {{{at.end, 0x51}}}, "no zip reader takes it"},
      {"an entry written twice", Writing(), "entry a.txt twice", buildZip(twice)},
      {"an entry left out", Writing(), "it lacks entry b.bin", buildZip(lacking)},
      {"NEW's file no zip archive",
       Writing(),
       "NEW's file is no zip archive",
       {},
       bytesOf("no zip")},
      {"NEW with one name in two cases",
       {},
       "NEW holds two entries that the rebuild names A.TXT",
       {},
       buildZip(twoInOneCase)},
      {"NEW's directory damaged", Writing(), "new.zip", {}, damaged},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const WrittenCheck found = check(row.written.empty() ? archive : row.written, row.writing,
                                     row.wanted.empty() ? archive : row.wanted);
    EXPECT_TRUE(found.closed);
    if (row.difference.empty()) {
      EXPECT_EQ(found.difference, "");
    } else {
      EXPECT_NE(found.difference.find(row.difference), std::string::npos) << found.difference;
    }
  }
}

}  // namespace
