/*
 * Tests the two layers that take a patch payload apart: PayloadReader, which moves through the
 * bytes one value at a time, and walkPayload, which reports whole records to a PayloadVisitor.
 * Both are run over one worked example, whose offsets the tests state as plain numbers, so a
 * change to its bytes must be carried into those numbers. The failure tests check two promises: a
 * read that fails leaves the position where it was, and a walk that fails has already reported the
 * records that were complete.
 */
#include "engine/payload_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <vector>

#include "engine/install_failure.h"
#include "engine/payload_walk.h"

namespace {

// The package owns a copy of the bytes, allocated at their exact size, so a read past the end
// leaves the allocation instead of finding spare bytes.
PatchPackage packageOf(const std::vector<std::uint8_t>& bytes) {
  PatchPackage package;
  package.size = static_cast<std::uint32_t>(bytes.size());
  package.bytes = std::make_unique<std::uint8_t[]>(bytes.size());
  // The data pointer of an empty vector may be null, which memcpy must not be given even for a
  // length of zero.
  if (!bytes.empty()) std::memcpy(package.bytes.get(), bytes.data(), bytes.size());
  return package;
}

// Copies the bytes out, so the string stays valid after the package that the view points into is
// gone.
std::string text(ByteView blob) { return std::string(blob.begin(), blob.end()); }

// The 56-byte payload that raises the game to level 5 with one record of every kind.
const std::vector<std::uint8_t> kWorkedExample = {
    0x05, 0x00, 0x00, 0x00,                          // patch version 5
    0x61, 0x2E, 0x74, 0x78, 0x74, 0x00,              // loose file a.txt
    0x02, 0x00, 0x00, 0x00, 0x68, 0x69,              // content "hi"
    0x00,                                            // end of loose files
    0x64, 0x5C, 0x70, 0x2E, 0x7A, 0x69, 0x70, 0x00,  // archive d\p.zip
    0x6E, 0x2E, 0x74, 0x78, 0x74, 0x00,              // entry n.txt
    0x03, 0x00, 0x00, 0x00, 0x6E, 0x65, 0x77,        // content "new", length at offset 31
    0x00,                                            // end of entries
    0x6F, 0x6C, 0x64, 0x2E, 0x74, 0x78, 0x74, 0x00,  // removal old.txt
    0x00,                                            // end of removals
    0x00,                                            // end of archives
    0x62, 0x2E, 0x74, 0x78, 0x74, 0x00,              // deletion b.txt
    0x00,                                            // end of deletions
};

TEST(PayloadReader, WalksTheWorkedExample) {
  // Held in a local because the blobs below point into its bytes.
  const PatchPackage package = packageOf(kWorkedExample);
  PayloadReader reader(package);
  EXPECT_EQ(reader.readU32(), 5u);
  EXPECT_EQ(reader.readString(), "a.txt");
  // The length is read as the argument, so the reader already stands behind it when the blob is
  // taken.
  EXPECT_EQ(text(reader.readBlob(reader.readU32())), "hi");
  EXPECT_EQ(reader.readString(), "");
  // 4 bytes of version, 6 of name, 4 of length, 2 of content and the empty name that ends the
  // section make 17.
  EXPECT_EQ(reader.position(), 17u);
  EXPECT_EQ(reader.readString(), "d\\p.zip");
  EXPECT_EQ(reader.readString(), "n.txt");
  EXPECT_EQ(reader.position(), 31u);
  EXPECT_EQ(reader.readU32(), 3u);
  const ByteView content = reader.readBlob(3);
  EXPECT_EQ(text(content), "new");
  EXPECT_EQ(content.data(), package.bytes.get() + 35) << "a blob is a view into the payload";
  EXPECT_EQ(reader.readString(), "");
  EXPECT_EQ(reader.readString(), "old.txt");
  EXPECT_EQ(reader.readString(), "");
  EXPECT_EQ(reader.readString(), "");
  EXPECT_EQ(reader.readString(), "b.txt");
  EXPECT_EQ(reader.readString(), "");
  EXPECT_EQ(reader.position(), package.size);
}

TEST(PayloadReader, ShortestPayloadIsVersionAndThreeTerminators) {
  // The version bytes are little-endian: FF FF FF 7F gives 0x7FFFFFFF, the largest level that fits
  // the signed integer the visitor receives.
  const PatchPackage package = packageOf({0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0});
  PayloadReader reader(package);
  EXPECT_EQ(reader.readU32(), 0x7FFFFFFFu);
  for (int section = 0; section < 3; ++section) EXPECT_EQ(reader.readString(), "");
  EXPECT_EQ(reader.position(), 7u);
}

TEST(PayloadReader, NamesKeepTheirBytes) {
  // Bytes from 0x80 up are negative where char is signed, and 0xFF then equals -1; it stands right
  // before the zero byte to show that it is kept as part of the name and does not end it.
  const PatchPackage package = packageOf({0xC8, 0xE3, 0xF0, 0xE0, 0x5C, 0xFF, 0x00});
  PayloadReader reader(package);
  EXPECT_EQ(reader.readString(), "\xC8\xE3\xF0\xE0\\\xFF");
}

struct PastEndCase {
  const char* name;
  std::vector<std::uint8_t> payload;
  std::uint32_t skip;  // bytes read as a blob before the failing read
  std::function<void(PayloadReader&)> read;
};

TEST(PayloadReader, ReadsPastTheEndFailAsUnknownAndMoveNothing) {
  // In the last case the position is 4 and the length 0xFFFFFFFD; their sum in 32 bits wraps to 1,
  // which a bounds check by addition would accept as lying inside the 8 bytes. The blob before it
  // asks for 4 bytes with 3 left, one too many.
  const std::vector<PastEndCase> cases = {
      {"integer with three bytes left", {1, 2, 3}, 0, [](PayloadReader& r) { r.readU32(); }},
      {"integer at the end", {1, 2, 3, 4}, 4, [](PayloadReader& r) { r.readU32(); }},
      {"name without its zero byte", {'a', 'b', 'c'}, 0, [](PayloadReader& r) { r.readString(); }},
      {"name at the end", {0}, 1, [](PayloadReader& r) { r.readString(); }},
      {"name in an empty payload", {}, 0, [](PayloadReader& r) { r.readString(); }},
      {"blob longer than what remains",
       {1, 2, 3, 4, 5},
       2,
       [](PayloadReader& r) { r.readBlob(4); }},
      {"blob length that would wrap",
       {1, 2, 3, 4, 5, 6, 7, 8},
       4,
       [](PayloadReader& r) { r.readBlob(0xFFFFFFFDu); }},
  };
  for (const PastEndCase& c : cases) {
    SCOPED_TRACE(c.name);
    const PatchPackage package = packageOf(c.payload);
    PayloadReader reader(package);
    // Outside the try block, because this read has to succeed: it brings the reader to the
    // position that the failing read must keep.
    reader.readBlob(c.skip);
    try {
      c.read(reader);
      // Records the failure without leaving the loop, so the position is still checked and the
      // remaining cases run.
      ADD_FAILURE() << "the read succeeded";
    } catch (const InstallFailure& failure) {
      EXPECT_EQ(failure.kind(), FailureKind::Unknown);
    }
    EXPECT_EQ(reader.position(), c.skip);
  }
}

TEST(PayloadReader, EmptyBlobAtTheEndIsFine) {
  const PatchPackage package = packageOf({0, 0, 0, 0});
  PayloadReader reader(package);
  EXPECT_EQ(reader.readU32(), 0u);
  // With the position equal to the size, a length of 0 needs no byte, so this is the boundary
  // between a valid read and one past the end.
  EXPECT_TRUE(reader.readBlob(0).empty());
  EXPECT_EQ(reader.position(), 4u);
}

// Records each call of the walk as one line.
class RecordingVisitor final : public PayloadVisitor {
 public:
  // Holds copies of names and contents, so it can be compared after the payload is freed.
  std::vector<std::string> calls;

  void version(std::int32_t level) override { calls.push_back("version " + std::to_string(level)); }
  void looseFile(const PayloadFile& file) override {
    calls.push_back("file " + file.name + " " + text(file.content));
  }
  // An archive arrives as one record with its entries and removals, and so becomes one line:
  // entries marked with + come first, then removals marked with -.
  void archive(const PayloadArchive& record) override {
    std::string call = "archive " + record.name;
    for (const PayloadFile& entry : record.entries)
      call += " +" + entry.name + " " + text(entry.content);
    for (const std::string& removal : record.removals) call += " -" + removal;
    calls.push_back(call);
  }
  void archivesEnded() override { calls.push_back("archives ended"); }
  void deletion(const std::string& name) override { calls.push_back("delete " + name); }
  void ended(std::uint32_t trailingBytes) override {
    calls.push_back("ended, " + std::to_string(trailingBytes) + " bytes left");
  }
};

TEST(PayloadWalk, HandsOnEveryRecordInPayloadOrder) {
  std::vector<std::uint8_t> bytes = kWorkedExample;
  // One byte behind the last terminator is not an error; the walk reports it as the count of
  // trailing bytes.
  bytes.push_back(0x2A);
  RecordingVisitor visitor;
  // The package is a temporary that dies at the end of this statement, after the visitor has
  // copied what it was handed.
  walkPayload(packageOf(bytes), visitor);
  EXPECT_EQ(visitor.calls, (std::vector<std::string>{
                               "version 5", "file a.txt hi", "archive d\\p.zip +n.txt new -old.txt",
                               "archives ended", "delete b.txt", "ended, 1 bytes left"}));
}

// A payload cut anywhere fails where the cut is, after handing on every record before it, and
// no record that the cut reaches into.
TEST(PayloadWalk, CutPayloadHandsOnTheRecordsBeforeTheCutThenFails) {
  RecordingVisitor whole;
  // The uncut walk supplies the expected calls; each cut must yield a prefix of them.
  walkPayload(packageOf(kWorkedExample), whole);
  // Where each call's record ends in the worked example.
  const std::size_t recordEnds[] = {4, 16, 48, 49, 55, 56};
  // The cut stops short of the full size, since the uncut payload succeeds.
  for (std::size_t cut = 0; cut < kWorkedExample.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    RecordingVisitor visitor;
    try {
      walkPayload(packageOf({kWorkedExample.begin(),
                             kWorkedExample.begin() + static_cast<std::ptrdiff_t>(cut)}),
                  visitor);
      ADD_FAILURE() << "the walk succeeded";
    } catch (const InstallFailure& failure) {
      EXPECT_EQ(failure.kind(), FailureKind::Unknown);
    }
    // A record counts once its last byte lies before the cut. At cut 48 the ends 4, 16 and 48
    // qualify, so version, file and archive are expected; at cut 47 the archive lacks its final
    // terminator and two calls remain.
    const auto handedOn =
        static_cast<std::size_t>(std::count_if(std::begin(recordEnds), std::end(recordEnds),
                                               [cut](std::size_t end) { return end <= cut; }));
    EXPECT_EQ(visitor.calls, std::vector<std::string>(
                                 whole.calls.begin(),
                                 whole.calls.begin() + static_cast<std::ptrdiff_t>(handedOn)));
  }
}

}  // namespace
