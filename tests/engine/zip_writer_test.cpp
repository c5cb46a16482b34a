#include "engine/zip_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/file_system.h"

extern "C" {
#include "zip.h"
}

namespace {

// A file held in memory in pages of 64 KiB, where a page never written, or written with zeros
// only, takes no memory: archives of more than 4 GiB of zeros fit.
class SparseFile final : public File {
 public:
  static constexpr std::size_t kPage = 64 * 1024;

  std::optional<std::size_t> read(std::span<std::uint8_t>) override { return std::nullopt; }
  bool write(ByteView bytes) override {
    largestWrite_ = std::max(largestWrite_, bytes.size());
    while (!bytes.empty()) {
      const std::uint64_t page = position_ / kPage;
      const auto at = static_cast<std::size_t>(position_ % kPage);
      const std::size_t piece = std::min(bytes.size(), kPage - at);
      const ByteView part = bytes.first(piece);
      static const std::vector<std::uint8_t> zeroPage(kPage);
      const bool zeros = std::memcmp(part.data(), zeroPage.data(), piece) == 0;
      auto found = pages_.find(page);
      if (found == pages_.end() && !zeros) {
        found = pages_.emplace(page, std::vector<std::uint8_t>(kPage)).first;
      }
      if (found != pages_.end()) std::memcpy(found->second.data() + at, part.data(), piece);
      position_ += piece;
      size_ = std::max(size_, position_);
      bytes = bytes.subspan(piece);
    }
    return true;
  }
  bool seek(std::int64_t offset, SeekOrigin origin) override {
    const std::uint64_t base = origin == SeekOrigin::Start     ? 0
                               : origin == SeekOrigin::Current ? position_
                                                               : size_;
    position_ = base + static_cast<std::uint64_t>(offset);
    return true;
  }
  std::optional<std::uint64_t> tell() override { return position_; }
  bool flush() override { return true; }
  bool close() override { return true; }

  // The same bytes: the same size, and the same content in every page.
  bool sameAs(const SparseFile& other) const {
    return size_ == other.size_ && covers(other) && other.covers(*this);
  }
  std::uint64_t size() const { return size_; }
  std::size_t largestWrite() const { return largestWrite_; }

 private:
  bool covers(const SparseFile& other) const {
    const std::vector<std::uint8_t> zeroPage(kPage);
    return std::all_of(pages_.begin(), pages_.end(), [&](const auto& page) {
      const auto found = other.pages_.find(page.first);
      return page.second == (found == other.pages_.end() ? zeroPage : found->second);
    });
  }

  std::map<std::uint64_t, std::vector<std::uint8_t>> pages_;
  std::uint64_t position_ = 0;
  std::uint64_t size_ = 0;
  std::size_t largestWrite_ = 0;
};

// Hands out one SparseFile, which it keeps, to whoever creates a file.
class SparseFileSystem final : public FileSystem {
 public:
  SparseFile file;

  bool createFolder(const std::string&) override { return false; }
  std::unique_ptr<File> createFresh(const std::string&) override {
    return std::make_unique<Borrowed>(file);
  }
  std::unique_ptr<File> openForReading(const std::string&) override { return nullptr; }
  bool deleteFile(const std::string&) override { return false; }
  bool replaceFile(const std::string&, const std::string&) override { return false; }
  bool canReplace(const std::string&) override { return false; }
  void syncFolderOf(const std::string&) override {}
  std::optional<NameLookup> lookAt(const std::string&) override { return std::nullopt; }

 private:
  struct Borrowed final : File {
    explicit Borrowed(File& file) : to(file) {}
    std::optional<std::size_t> read(std::span<std::uint8_t> b) override { return to.read(b); }
    bool write(ByteView bytes) override { return to.write(bytes); }
    bool seek(std::int64_t o, SeekOrigin origin) override { return to.seek(o, origin); }
    std::optional<std::uint64_t> tell() override { return to.tell(); }
    bool flush() override { return to.flush(); }
    bool close() override { return to.close(); }
    File& to;
  };
};

// minizip's file functions over one SparseFile.
zlib_filefunc64_def sparseFunctions(SparseFile& file) {
  zlib_filefunc64_def functions{};
  functions.opaque = &file;
  functions.zopen64_file = [](voidpf opaque, const void*, int) -> voidpf { return opaque; };
  functions.zwrite_file = [](voidpf, voidpf f, const void* buffer, uLong size) -> uLong {
    static_cast<SparseFile*>(f)->write({static_cast<const std::uint8_t*>(buffer), size});
    return size;
  };
  functions.ztell64_file = [](voidpf, voidpf f) -> ZPOS64_T {
    return *static_cast<SparseFile*>(f)->tell();
  };
  functions.zseek64_file = [](voidpf, voidpf f, ZPOS64_T offset, int origin) -> long {
    const SeekOrigin from = origin == ZLIB_FILEFUNC_SEEK_SET   ? SeekOrigin::Start
                            : origin == ZLIB_FILEFUNC_SEEK_CUR ? SeekOrigin::Current
                                                               : SeekOrigin::End;
    static_cast<SparseFile*>(f)->seek(static_cast<std::int64_t>(offset), from);
    return 0;
  };
  functions.zclose_file = [](voidpf, voidpf) -> int { return 0; };
  functions.zerror_file = [](voidpf, voidpf) -> int { return 0; };
  return functions;
}

// An entry to write: its headers, and stored bytes that are `stored` followed by `zeros`
// zero bytes.
struct Entry {
  std::string name;
  ZipEntryHeader header;
  std::vector<std::uint8_t> stored;
  std::uint64_t zeros = 0;
};

Entry entry(std::string name, std::uint16_t method, std::uint16_t flag, std::uint32_t dosDate,
            std::string stored, std::uint64_t size) {
  Entry e{std::move(name), {}, std::vector<std::uint8_t>(stored.begin(), stored.end()), 0};
  e.header.method = method;
  e.header.flag = flag;
  e.header.dosDate = dosDate;
  e.header.crc = 0x12345678u + static_cast<std::uint32_t>(stored.size());
  e.header.storedSize = stored.size();
  e.header.size = size;
  return e;
}

// Calls `take` with the entry's stored bytes in pieces of at most 1 MiB.
template <typename Take>
void forEachPiece(const Entry& e, Take take) {
  const std::vector<std::uint8_t> zeros(1u << 20);
  take(ByteView(e.stored));
  for (std::uint64_t left = e.zeros; left > 0;) {
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
    take(ByteView(zeros).first(piece));
    left -= piece;
  }
}

// What minizip writes for these entries given raw, as the rebuild gave them to it.
void writeWithMinizip(std::vector<Entry> entries, SparseFile& file) {
  zlib_filefunc64_def functions = sparseFunctions(file);
  zipFile archive = zipOpen2_64("archive", APPEND_STATUS_CREATE, nullptr, &functions);
  ASSERT_NE(archive, nullptr);
  for (const Entry& e : entries) {
    zip_fileinfo info{};
    info.dosDate = e.header.dosDate;
    // minizip takes a zero date from the broken-down time, whose month wraps to 0 here.
    if (info.dosDate == 0) info.tmz_date.tm_mon = std::numeric_limits<uInt>::max();
    info.internal_fa = e.header.internalAttributes;
    const int level = e.header.flag == 6 ? 1 : e.header.flag == 4 ? 2 : e.header.flag == 2 ? 9 : 6;
    ASSERT_EQ(zipOpenNewFileInZip2_64(archive, e.name.c_str(), &info, nullptr, 0, nullptr, 0,
                                      nullptr, e.header.method, level, 1, e.header.zip64),
              ZIP_OK);
    forEachPiece(e, [&](ByteView piece) {
      ASSERT_EQ(zipWriteInFileInZip(archive, piece.data(), static_cast<unsigned>(piece.size())),
                ZIP_OK);
    });
    ASSERT_EQ(zipCloseFileInZipRaw64(archive, e.header.size, e.header.crc), ZIP_OK);
  }
  ASSERT_EQ(zipClose(archive, nullptr), ZIP_OK);
}

// Writes the entries with ZipWriter: those with zeros through the reading call, the rest whole.
void writeWithZipWriter(std::vector<Entry> entries, SparseFileSystem& files) {
  ZipWriter archive("archive", files);
  for (Entry& e : entries) {
    e.header.name = e.name;
    if (e.zeros == 0) {
      archive.add(e.header, e.stored);
      continue;
    }
    std::size_t at = 0;
    archive.add(e.header, [&](std::span<std::uint8_t> piece) {
      const std::size_t head = std::min(piece.size(), e.stored.size() - at);
      std::copy_n(e.stored.begin() + static_cast<std::ptrdiff_t>(at), head, piece.begin());
      std::fill(piece.begin() + static_cast<std::ptrdiff_t>(head), piece.end(), 0);
      at += head;
    });
  }
  archive.close();
}

void expectWhatMinizipWrites(const std::vector<Entry>& entries) {
  SparseFile reference;
  writeWithMinizip(entries, reference);
  SparseFileSystem files;
  writeWithZipWriter(entries, files);
  EXPECT_EQ(files.file.size(), reference.size());
  EXPECT_TRUE(files.file.sameAs(reference));
  // A write of 2 MiB or more would fill the page cache with huge pages.
  EXPECT_LT(files.file.largestWrite(), std::size_t{2} << 20);
}

TEST(ZipWriter, WritesWhatMinizipWritesForRawEntries) {
  Entry text = entry("Text.txt", 8, 2, 0, "deflated bytes", 40);
  text.header.internalAttributes = 1;
  Entry zip64Asked = entry("asked/zip64.bin", 8, 2, 0, "small, but the header asks", 99);
  zip64Asked.header.zip64 = true;
  const std::vector<Entry> cases[] = {
      {},
      {entry("empty", 8, 2, 0, "\x03\x00", 0)},
      {entry("stored.bin", 0, 0, 0x5A8C3A21, "stored as is", 12), text,
       entry("level1", 8, 6, 0x21, "x", 5), entry("level2", 8, 4, 0x21, "y", 5),
       entry("level6", 8, 0, 0x21, "z", 5), zip64Asked,
       entry(std::string(300, 'n'), 0, 0, 0x5A8C3A21, std::string(5u << 20, 's'), 5u << 20)},
  };
  for (const std::vector<Entry>& c : cases) {
    SCOPED_TRACE(c.size());
    expectWhatMinizipWrites(c);
  }
}

// An entry of more than 4 GiB (zip64 sizes in both headers), an entry whose local header lies
// past 4 GiB (a zip64 offset in the central header) and a directory that starts there (the
// zip64 end records).
TEST(ZipWriter, WritesWhatMinizipWritesPast4GiB) {
  Entry small = entry("small", 8, 2, 0x21, "abc", 3);
  Entry big = entry("big.bin", 0, 0, 0x21, "head", 0);
  big.zeros = (std::uint64_t{1} << 32) + 5;
  big.header.storedSize = big.header.size = big.stored.size() + big.zeros;
  big.header.zip64 = true;
  Entry after = entry("after", 8, 2, 0x21, "def", 3);
  expectWhatMinizipWrites({small, big, after});
}

}  // namespace
