/*
 * Tests reading a decoded payload at two levels: PayloadReader, which takes integers, names and
 * contents in turn, and walkPayload, which drives it over a whole payload and hands the records to
 * a visitor. PayloadOf packs raw bytes and opens them as a stream, so the tests go through the
 * real container and decoder. The reader has one position that moves forward, so a record's
 * content has to be read or skipped before what follows it. RecordingVisitor turns the calls of a
 * walk into lines that can be compared.
 */
#include "engine/payload_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

#include "authoring/package_writer.h"
#include "authoring/payload_writer.h"
#include "engine/install_failure.h"
#include "engine/package_container.h"
#include "engine/payload_walk.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The raw payload `payload`, packed and decoded again as the run decodes it.
class PayloadOf {
 public:
  explicit PayloadOf(const Bytes& payload, PayloadStreamOptions options = {})
      : package_(writePackage(payload, {.dictionarySize = 4096})),
        stream_(openContainer(package_), options) {}

  PayloadStream& stream() { return stream_; }

 private:
  // Declared before stream_ because members are initialised in this order and stream_ is opened
  // from these bytes. Destruction runs in reverse, so the package outlives the stream.
  Bytes package_;
  PayloadStream stream_;
};

std::string text(ContentReader& content) {
  std::string read;
  // An empty piece marks the end, so content of length 0 gives an empty string. Afterwards the
  // reader stands at the first byte behind the content.
  for (ByteView piece = content.next(); !piece.empty(); piece = content.next()) {
    read.append(piece.begin(), piece.end());
  }
  return read;
}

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
  PayloadOf payload(kWorkedExample);
  PayloadReader reader(payload.stream());
  EXPECT_EQ(reader.readU32(), 5u);
  EXPECT_EQ(reader.readString(), "a.txt");
  {
    // The length precedes the content, so readU32 supplies the size and leaves the reader at the
    // first content byte. The block ends this content's use before the reader goes on.
    ContentReader content(reader, reader.readU32());
    EXPECT_EQ(text(content), "hi");
  }
  EXPECT_EQ(reader.readString(), "");
  // 4 bytes of version, 6 of name, 4 of length, 2 of content and 1 terminator make 17.
  EXPECT_EQ(reader.position(), 17u);
  EXPECT_EQ(reader.readString(), "d\\p.zip");
  EXPECT_EQ(reader.readString(), "n.txt");
  EXPECT_EQ(reader.position(), 31u);
  {
    ContentReader content(reader, reader.readU32());
    EXPECT_EQ(content.size(), 3u);
    EXPECT_EQ(text(content), "new");
  }
  EXPECT_EQ(reader.readString(), "");
  EXPECT_EQ(reader.readString(), "old.txt");
  // An empty name closes whichever list is being read: this one ends the removals, the next one
  // the archives.
  EXPECT_EQ(reader.readString(), "");
  EXPECT_EQ(reader.readString(), "");
  EXPECT_EQ(reader.readString(), "b.txt");
  EXPECT_EQ(reader.readString(), "");
  EXPECT_EQ(reader.position(), kWorkedExample.size());
  EXPECT_EQ(reader.skipRest(), 0u);
}

TEST(PayloadReader, ShortestPayloadIsVersionAndThreeTerminators) {
  // Little-endian, so these four bytes are 0x7FFFFFFF, the largest level that the visitor's signed
  // 32-bit version can carry. The three zeros close the empty lists of files, archives and
  // deletions.
  PayloadOf payload({0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0});
  PayloadReader reader(payload.stream());
  EXPECT_EQ(reader.readU32(), 0x7FFFFFFFu);
  for (int section = 0; section < 3; ++section) EXPECT_EQ(reader.readString(), "");
  EXPECT_EQ(reader.position(), 7u);
}

TEST(PayloadReader, NamesKeepTheirBytes) {
  // Just the zero byte ends a name; bytes above 0x7F and the backslash come back unconverted.
  PayloadOf payload({0xC8, 0xE3, 0xF0, 0xE0, 0x5C, 0xFF, 0x00});
  PayloadReader reader(payload.stream());
  EXPECT_EQ(reader.readString(), "\xC8\xE3\xF0\xE0\\\xFF");
}

struct PastEndCase {
  const char* name;
  Bytes payload;
  std::uint32_t skip;  // bytes read before the failing read
  std::function<void(PayloadReader&)> read;
};

TEST(PayloadReader, ReadsPastTheEndFailAsUnknown) {
  const auto readContent = [](std::uint32_t size) {
    // Captures size by value, because the returned function runs long after readContent has
    // returned.
    return [size](PayloadReader& r) {
      ContentReader content(r, size);
      content.skip();
    };
  };
  // In the last case, 4 bytes read plus 0xFFFFFFFD gives 1 in 32 bits, which looks well within the
  // 8 bytes of payload. The length must therefore be compared with what remains, not added to the
  // position.
  const std::vector<PastEndCase> cases = {
      {"integer with three bytes left", {1, 2, 3}, 0, [](PayloadReader& r) { r.readU32(); }},
      {"integer at the end", {1, 2, 3, 4}, 4, [](PayloadReader& r) { r.readU32(); }},
      {"name without its zero byte", {'a', 'b', 'c'}, 0, [](PayloadReader& r) { r.readString(); }},
      {"name at the end", {0}, 1, [](PayloadReader& r) { r.readString(); }},
      {"name in an empty payload", {}, 0, [](PayloadReader& r) { r.readString(); }},
      {"content longer than what remains", {1, 2, 3, 4, 5}, 2, readContent(4)},
      {"content length that would wrap", {1, 2, 3, 4, 5, 6, 7, 8}, 4, readContent(0xFFFFFFFDu)},
  };
  for (const PastEndCase& c : cases) {
    SCOPED_TRACE(c.name);
    PayloadOf payload(c.payload);
    PayloadReader reader(payload.stream());
    // Advances the stream itself, not the reader, so the failure's position has to come from the
    // stream.
    for (std::uint32_t i = 0; i < c.skip; ++i) payload.stream().consume(1);
    try {
      c.read(reader);
      ADD_FAILURE() << "the read succeeded";
    } catch (const InstallFailure& failure) {
      EXPECT_EQ(failure.kind(), FailureKind::Unknown);
      // The failure names the byte where the failing read began, not where the data ran out: an
      // integer with three bytes left is reported from byte 0.
      EXPECT_NE(failure.detail().operation.find("from byte " + std::to_string(c.skip)),
                std::string::npos)
          << failure.detail().operation;
    }
  }
}

TEST(PayloadReader, EmptyContentAtTheEndIsFine) {
  // These four bytes are a length of 0 with nothing behind it; no content byte is needed, so
  // reaching the end is no failure.
  PayloadOf payload({0, 0, 0, 0});
  PayloadReader reader(payload.stream());
  ContentReader content(reader, reader.readU32());
  EXPECT_TRUE(content.next().empty());
  EXPECT_EQ(reader.position(), 4u);
}

// Records each call of the walk as one line.
class RecordingVisitor final : public PayloadVisitor {
 public:
  std::vector<std::string> calls;

  void version(std::int32_t level) override { calls.push_back("version " + std::to_string(level)); }
  void looseFile(const std::string& name, ContentReader& content) override {
    calls.push_back("file " + name + " " + text(content));
  }
  void archive(PayloadArchive& record) override {
    std::string call = "archive " + record.name();
    // Entries come before removals in the payload, so they are read to the end first, and each
    // content is taken before the next entry is asked for.
    while (std::optional<std::string> entry = record.nextEntry()) {
      call += " +" + *entry + " " + text(record.content());
    }
    for (const std::string& removal : record.removals()) call += " -" + removal;
    calls.push_back(call);
  }
  void payloadEnded(const std::vector<std::string>& deletions,
                    std::uint32_t trailingBytes) override {
    std::string call = "ended:";
    for (const std::string& name : deletions) call += " delete " + name;
    calls.push_back(call + ", " + std::to_string(trailingBytes) + " bytes left");
  }
};

// A failure passes through to the caller, and the visitor keeps the calls it had received until
// then.
void walk(const Bytes& payload, PayloadVisitor& visitor) {
  PayloadOf decoded(payload);
  walkPayload(decoded.stream(), visitor);
}

TEST(PayloadWalk, HandsOnEveryRecordInPayloadOrder) {
  Bytes bytes = kWorkedExample;
  // One byte behind the last terminator is not an error; it is counted and handed to payloadEnded.
  bytes.push_back(0x2A);
  RecordingVisitor visitor;
  walk(bytes, visitor);
  EXPECT_EQ(visitor.calls, (std::vector<std::string>{"version 5", "file a.txt hi",
                                                     "archive d\\p.zip +n.txt new -old.txt",
                                                     "ended: delete b.txt, 1 bytes left"}));
}

// What a visitor leaves unread of a record is skipped: the walk goes on at the next record.
TEST(PayloadWalk, WhatAVisitorLeavesUnreadIsSkipped) {
  class Skimmer final : public PayloadVisitor {
   public:
    std::vector<std::string> calls;
    void version(std::int32_t) override {}
    void looseFile(const std::string& name, ContentReader&) override { calls.push_back(name); }
    void archive(PayloadArchive& record) override {
      // Takes the first entry's name and leaves its content, the end of the entries and the
      // removal unread. That "b.txt" still arrives shows that the walk skipped them all.
      calls.push_back(record.name() + " " + record.nextEntry().value_or("-"));
    }
    void payloadEnded(const std::vector<std::string>& deletions, std::uint32_t) override {
      calls.insert(calls.end(), deletions.begin(), deletions.end());
    }
  } skimmer;
  walk(kWorkedExample, skimmer);
  EXPECT_EQ(skimmer.calls, (std::vector<std::string>{"a.txt", "d\\p.zip n.txt", "b.txt"}));
}

// A payload large enough to wrap a small window many times walks the same, whether the decoder
// has a thread of its own or the reader decodes what it waits for.
TEST(PayloadWalk, WalksAcrossTheWindowInEitherWayOfDecoding) {
  PayloadContent content;
  content.version = 7;
  std::vector<std::string> expected = {"version 7"};
  std::string archive = "archive pak.zip";
  for (std::size_t i = 0; i < 40; ++i) {
    std::string bytes;
    // File i holds 300 * i bytes, from none up to 11700, so records begin and end at varied places
    // in the window.
    for (std::size_t j = 0; j < 300 * i; ++j) bytes += static_cast<char>('a' + (i * j) % 23);
    const std::string name = "file" + std::to_string(i) + std::string(i * 5, 'n');
    content.looseFiles.push_back({name, Bytes(bytes.begin(), bytes.end())});
    expected.push_back("file " + name + " " + bytes);
    if (i % 3 == 0) continue;
    // Creates the archive the first time and changes nothing later, so the entries gathered so far
    // are kept.
    content.archives.resize(1);
    content.archives[0].name = "pak.zip";
    // The entry holds the loose file's bytes reversed, so handing on one in place of the other
    // would show.
    content.archives[0].entries.push_back({"e" + name, Bytes(bytes.rbegin(), bytes.rend())});
    archive += " +e" + name + " " + std::string(bytes.rbegin(), bytes.rend());
  }
  content.archives[0].removals = {"gone.txt"};
  content.deletions = {"old.dat"};
  // The visitor writes removals after all entries, so this is added once the loop is done.
  expected.push_back(archive + " -gone.txt");
  expected.push_back("ended: delete old.dat, 0 bytes left");
  const Bytes payload = writePayload(content);
  ASSERT_GT(payload.size(), 40u * 4096);

  for (const bool ownThread : {false, true}) {
    SCOPED_TRACE(ownThread ? "own thread" : "reader's thread");
    PayloadOf decoded(payload, {.windowFloor = 4096, .ownThread = ownThread});
    // With a larger window the walk could pass without ever wrapping, so the test insists on the
    // small one.
    ASSERT_EQ(decoded.stream().window(), 4096u);
    RecordingVisitor visitor;
    walkPayload(decoded.stream(), visitor);
    EXPECT_EQ(visitor.calls, expected);
  }
}

// A payload cut anywhere fails where the cut is, after handing on every record before it, and
// no record that the cut reaches into; the rest of the payload is handed on only once all of it
// was read.
TEST(PayloadWalk, CutPayloadHandsOnTheRecordsBeforeTheCutThenFails) {
  RecordingVisitor whole;
  walk(kWorkedExample, whole);
  // Where each call's record ends in the worked example.
  const std::size_t recordEnds[] = {4, 16, 48, 56};
  for (std::size_t cut = 0; cut < kWorkedExample.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    // Lives outside the try block so that the calls made before the failure can still be examined.
    RecordingVisitor visitor;
    try {
      walk({kWorkedExample.begin(), kWorkedExample.begin() + static_cast<std::ptrdiff_t>(cut)},
           visitor);
      ADD_FAILURE() << "the walk succeeded";
    } catch (const InstallFailure& failure) {
      EXPECT_EQ(failure.kind(), FailureKind::Unknown);
    }
    // Counts the records that lie wholly before the cut: a cut at 20 is past 4 and 16, so the
    // version and the loose file are expected and the archive is not.
    const auto handedOn =
        static_cast<std::size_t>(std::count_if(std::begin(recordEnds), std::end(recordEnds),
                                               [cut](std::size_t end) { return end <= cut; }));
    EXPECT_EQ(visitor.calls, std::vector<std::string>(
                                 whole.calls.begin(),
                                 whole.calls.begin() + static_cast<std::ptrdiff_t>(handedOn)));
  }
}

}  // namespace
