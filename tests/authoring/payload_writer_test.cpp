/*
 * Pins the payload's byte layout through writePayload, then the refusals of both it and the
 * streamed PayloadWriter. A payload is a four-byte little-endian version, then loose files,
 * archives and deletions, where an empty name, a single zero byte, closes a list.
 */
#include "authoring/payload_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "tests/support/test_support.h"

namespace {

TEST(PayloadWriter, WritesTheWorkedExample) {
  PayloadContent content;
  content.version = 5;
  content.looseFiles = {{"a.txt", bytesOf("hi")}};
  content.archives = {{"d\\p.zip", {{"n.txt", bytesOf("new")}}, {"old.txt"}}};
  content.deletions = {"b.txt"};
  // The explicit length is needed because the text holds zero bytes, at the first of which a plain
  // literal would end. After "old.txt" and its terminator, one zero closes the removals and the
  // next the archives.
  const std::vector<std::uint8_t> expected =
      bytesOf(std::string_view("\x05\0\0\0"
                               "a.txt\0\x02\0\0\0hi\0"
                               "d\\p.zip\0n.txt\0\x03\0\0\0new\0old.txt\0\0\0"
                               "b.txt\0\0",
                               56));
  EXPECT_EQ(writePayload(content), expected);
}

TEST(PayloadWriter, EmptyContentIsTheShortestPayload) {
  PayloadContent content;
  content.version = 1;
  // Four bytes of version, then one zero for each of the three empty sections: 7 bytes.
  EXPECT_EQ(writePayload(content), (std::vector<std::uint8_t>{1, 0, 0, 0, 0, 0, 0}));
}

TEST(PayloadWriter, ArchiveWithoutChangesStillClosesBothLists) {
  PayloadContent content;
  content.archives = {{"x.zip", {}, {}}};
  // Five zeros are the default version 0 and the end of the loose files. After the terminator of
  // "x.zip", four more close its entries, its removals, the archives and the deletions.
  EXPECT_EQ(writePayload(content), bytesOf(std::string_view("\0\0\0\0\0x.zip\0\0\0\0\0", 15)));
}

TEST(PayloadWriter, RefusesNamesTheGrammarCannotCarry) {
  // An empty name would read as the end of a list, and a zero inside a name would cut it short.
  const std::string badNames[] = {"", std::string("a\0b", 3)};
  for (const std::string& bad : badNames) {
    PayloadContent loose;
    loose.looseFiles = {{bad, {}}};
    EXPECT_THROW(writePayload(loose), std::invalid_argument);
    PayloadContent removal;
    removal.archives = {{"x.zip", {}, {bad}}};
    EXPECT_THROW(writePayload(removal), std::invalid_argument);
    PayloadContent deletion;
    deletion.deletions = {bad};
    EXPECT_THROW(writePayload(deletion), std::invalid_argument);
  }
}

// The streamed writer keeps to the grammar: each content exactly its announced size, records in
// their sections' order, and a payload under 4 GiB.
TEST(PayloadWriter, RefusesCallsOutsideTheGrammar) {
  struct Case {
    const char* name;
    std::function<void(PayloadWriter&)> calls;
    bool logicError;  // else invalid_argument
  };
  const std::uint8_t three[3] = {1, 2, 3};
  const Case cases[] = {
      {"content longer than announced",
       [&](PayloadWriter& out) {
         out.looseFile("a", 2);
         out.content(three);
       },
       true},
      {"content shorter than announced",
       [&](PayloadWriter& out) {
         out.looseFile("a", 4);
         out.content(three);
         // With three of four bytes given, more content could still follow; only moving on makes
         // the shortfall certain.
         out.endLooseFiles();
       },
       true},
      {"an entry outside an archive", [](PayloadWriter& out) { out.entry("e", 0); }, true},
      {"a loose file after the archives began",
       [](PayloadWriter& out) {
         out.endLooseFiles();
         out.looseFile("a", 0);
       },
       true},
      // The version, "a" and the size field take 10 bytes: one byte past the largest payload.
      {"a content that takes the payload to 4 GiB",
       [](PayloadWriter& out) { out.looseFile("a", 0xFFFFFFF6u); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new sink and writer for each case, so that a refused call leaves nothing behind for the
    // next.
    VectorSink sink;
    PayloadWriter out(sink, 1);
    if (c.logicError) {
      // std::invalid_argument derives from std::logic_error, so this check accepts either, while
      // the one below needs invalid_argument itself.
      EXPECT_THROW(c.calls(out), std::logic_error);
    } else {
      EXPECT_THROW(c.calls(out), std::invalid_argument);
    }
  }
}

}  // namespace
