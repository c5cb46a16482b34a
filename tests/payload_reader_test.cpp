#include "engine/payload_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "engine/install_failure.h"

namespace {

PatchPackage packageOf(const std::vector<std::uint8_t>& bytes) {
  PatchPackage package;
  package.size = static_cast<std::uint32_t>(bytes.size());
  package.bytes = std::make_unique<std::uint8_t[]>(bytes.size());
  if (!bytes.empty()) std::memcpy(package.bytes.get(), bytes.data(), bytes.size());
  return package;
}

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
  const PatchPackage package = packageOf(kWorkedExample);
  PayloadReader reader(package);
  EXPECT_EQ(reader.readU32(), 5u);
  EXPECT_EQ(reader.readString(), "a.txt");
  EXPECT_EQ(text(reader.readBlob(reader.readU32())), "hi");
  EXPECT_EQ(reader.readString(), "");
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
  const PatchPackage package = packageOf({0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0});
  PayloadReader reader(package);
  EXPECT_EQ(reader.readU32(), 0x7FFFFFFFu);
  for (int section = 0; section < 3; ++section) EXPECT_EQ(reader.readString(), "");
  EXPECT_EQ(reader.position(), 7u);
}

TEST(PayloadReader, NamesKeepTheirBytes) {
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
    reader.readBlob(c.skip);
    try {
      c.read(reader);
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
  EXPECT_TRUE(reader.readBlob(0).empty());
  EXPECT_EQ(reader.position(), 4u);
}

}  // namespace
