/*
 * Exercises the in-memory file system through its public calls: the folders a starting tree brings
 * with it, the names each operation accepts, how long an open file lasts, and seeks and writes at
 * the edges of what an offset can hold. Trees spell names with "/" and the calls with a backslash,
 * so an operation on "d\\n" shows as "d/n" in the expected tree. Results are matched against whole
 * trees, so a stray or lost entry fails a test just as wrong content does.
 */
#include "tests/support/memory_file_system.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "tests/support/test_support.h"

namespace {

// Reads from the file's current position until a read yields 0 bytes. The buffer holds 3 bytes, so
// longer content needs several reads and shows whether the position moves on between them. A
// failed read has no value, and value() then throws, which fails the test.
std::string readAll(File& file) {
  std::string text;
  std::uint8_t buffer[3];
  while (const std::size_t got = file.read(buffer).value()) text.append(buffer, buffer + got);
  return text;
}

TEST(MemoryFileSystem, HoldsTheFoldersThatItsFilesNeed) {
  const MemoryFileSystem files({{"a/b/f", "x"}, {"e", "<folder>"}, {"g", ""}});
  EXPECT_EQ(
      files.visible(),
      (Tree{{"a", "<folder>"}, {"a/b", "<folder>"}, {"a/b/f", "x"}, {"e", "<folder>"}, {"g", ""}}));
}

struct Case {
  const char* name;
  std::function<bool(MemoryFileSystem&)> operation;
  bool succeeds;
  // The whole tree, so a refused case names `before` here and thereby checks that the refusal
  // changed nothing.
  Tree after;
};

TEST(MemoryFileSystem, MakesNamesOnlyInFoldersThatExistAndNeverOverAFolder) {
  const Tree before = {{"d", "<folder>"}, {"f", "old"}};
  const Case cases[] = {
      {"a file in a folder",
       [](auto& fs) { return fs.createNew("d\\n") != nullptr; },
       true,
       {{"d", "<folder>"}, {"d/n", ""}, {"f", "old"}}},
      {"a file in a missing folder", [](auto& fs) { return fs.createFresh("m\\n") != nullptr; },
       false, before},
      {"a new file over a file", [](auto& fs) { return fs.createNew("f") != nullptr; }, false,
       before},
      {"a fresh file over a file",
       [](auto& fs) { return fs.createFresh("f") != nullptr; },
       true,
       {{"d", "<folder>"}, {"f", ""}}},
      {"a fresh file over a folder", [](auto& fs) { return fs.createFresh("d") != nullptr; }, false,
       before},
      {"a folder in a folder",
       [](auto& fs) { return fs.createFolder("d\\e"); },
       true,
       {{"d", "<folder>"}, {"d/e", "<folder>"}, {"f", "old"}}},
      {"a folder that exists", [](auto& fs) { return fs.createFolder("d"); }, false, before},
      {"a folder over a file", [](auto& fs) { return fs.createFolder("f"); }, false, before},
      {"a move into a folder",
       [](auto& fs) { return fs.replaceFile("f", "d\\f"); },
       true,
       {{"d", "<folder>"}, {"d/f", "old"}}},
      {"a move into a missing folder", [](auto& fs) { return fs.replaceFile("f", "m\\f"); }, false,
       before},
      {"a move onto a folder", [](auto& fs) { return fs.replaceFile("f", "d"); }, false, before},
      {"a move of a missing file", [](auto& fs) { return fs.replaceFile("m", "f"); }, false,
       before},
      {"a replacement check on a folder", [](auto& fs) { return fs.canReplace("d"); }, false,
       before},
      {"a deletion of a folder", [](auto& fs) { return fs.deleteFile("d"); }, false, before},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own file system, so the 0 expected from lastError() after a success can't
    // be disturbed by a refusal in an earlier case.
    MemoryFileSystem files(before);
    EXPECT_EQ(c.operation(files), c.succeeds);
    EXPECT_EQ(files.lastError(), c.succeeds ? SystemError{0} : MemoryFileSystem::kRefused);
    EXPECT_EQ(files.visible(), c.after);
  }
}

TEST(MemoryFileSystem, AnOpenFileOutlivesItsName) {
  MemoryFileSystem files({{"f", "old"}, {"g", "new"}});
  const std::unique_ptr<File> deleted = files.openForReading("f");
  ASSERT_TRUE(deleted);
  ASSERT_TRUE(files.deleteFile("f"));
  const std::unique_ptr<File> replaced = files.openForReading("g");
  ASSERT_TRUE(replaced);
  const std::unique_ptr<File> written = files.createFresh("h");
  ASSERT_TRUE(written);
  ASSERT_TRUE(files.replaceFile("h", "g"));
  // The handle was opened under the name h, and the move took that same file to g. The write must
  // therefore show under g, and not in the old file that `replaced` still reads.
  ASSERT_TRUE(written->write(bytesOf("newer")));

  EXPECT_EQ(readAll(*deleted), "old");
  EXPECT_EQ(readAll(*replaced), "new");
  EXPECT_EQ(files.visible(), (Tree{{"g", "newer"}}));
}

TEST(MemoryFileSystem, SeeksWithinWhatAnOffsetCanSayAndWritesZerosUpToAWritePastTheEnd) {
  MemoryFileSystem files({});
  const std::unique_ptr<File> file = files.createFresh("f");
  ASSERT_TRUE(file->write(bytesOf("ab")));
  // The file holds 2 bytes, so this asks for position -1; the refusal must leave the position at
  // 2.
  EXPECT_FALSE(file->seek(-3, SeekOrigin::End));
  EXPECT_EQ(file->lastError(), MemoryFileSystem::kRefused);
  EXPECT_EQ(file->tell(), 2u);
  ASSERT_TRUE(file->seek(1, SeekOrigin::Current));
  // From position 3 the sum would overflow, and the next seek would land far below 0. Both must
  // leave the position at 3, where the write of "c" then lands.
  EXPECT_FALSE(file->seek(std::numeric_limits<std::int64_t>::max(), SeekOrigin::Current));
  EXPECT_FALSE(file->seek(std::numeric_limits<std::int64_t>::min(), SeekOrigin::End));
  ASSERT_TRUE(file->write(bytesOf("c")));
  EXPECT_EQ(files.visible(), (Tree{{"f", std::string("ab\0c", 4)}}));

  const std::unique_ptr<File> reader = files.openForReading("f");
  EXPECT_FALSE(reader->write(bytesOf("x")));
  ASSERT_TRUE(reader->seek(10, SeekOrigin::Start));
  EXPECT_EQ(readAll(*reader), "");
}

TEST(MemoryFileSystemDeathTest, AFileGrowingPastTheWriteLimitEndsTheProcess) {
  MemoryFileSystem files({}, 4);
  const std::unique_ptr<File> file = files.createFresh("f");
  ASSERT_TRUE(file->write(bytesOf("abcd")));
  // Exactly 4 bytes are still accepted; the fifth ends the process. EXPECT_DEATH runs the write in
  // a child process, so the test run itself goes on.
  EXPECT_DEATH(file->write(bytesOf("e")), "a file grew past 4 bytes");
}

}  // namespace
