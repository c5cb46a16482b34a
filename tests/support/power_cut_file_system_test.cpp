/*
 * Checks what a disk may hold after a simulated power cut. A table of cases runs its operations on
 * a new file system each time and looks at the two extremes, where none or all of the pending
 * changes survive, and at a cut before the first operation. A separate test lets one of two writes
 * survive, to show what is left where the other was lost.
 */
#include "tests/support/power_cut_file_system.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/support/test_support.h"

namespace {

using Rules = PowerCutFileSystem::Rules;

// Creates `name` holding `content`, flushed or not, and closes it.
void create(FileSystem& files, const std::string& name, std::string_view content, bool flushed) {
  const std::unique_ptr<File> file = files.createFresh(name);
  // A failed ASSERT returns from this helper alone: the test is marked as failed, but its caller
  // goes on.
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write(bytesOf(content)));
  if (flushed) {
    ASSERT_TRUE(file->flush());
  }
  ASSERT_TRUE(file->close());
}

struct Case {
  const char* name;
  Rules rules;
  // Durable from the start, and so also what a cut after 0 operations must give back.
  Tree before;
  std::function<void(PowerCutFileSystem&)> operations;
  Tree nothingSurvives;  // of what was not durable at the cut
  Tree everythingSurvives;
};

TEST(PowerCutFileSystem, ACutKeepsWhatReachedStableStorageAndMayKeepTheRest) {
  const Tree oldTarget = {{"t", "old"}};
  // Since t.new is already durable here, the replacement is the only change that can be pending in
  // the cases that start from this tree.
  const Tree staged = {{"t", "old"}, {"t.new", "new"}};
  const auto replace = [](PowerCutFileSystem& files) {
    ASSERT_TRUE(files.replaceFile("t.new", "t"));
  };
  const Case cases[] = {
      {"data flushed, creation synced",
       Rules::Posix,
       {},
       [](PowerCutFileSystem& files) {
         create(files, "f", "new", true);
         files.syncFolderOf("f");
       },
       {{"f", "new"}},
       {{"f", "new"}}},
      {"data not flushed",
       Rules::Posix,
       {},
       [](PowerCutFileSystem& files) {
         // The sync secures the name and not the data, so the worst case is an empty f rather than
         // none.
         create(files, "f", "new", false);
         files.syncFolderOf("f");
       },
       {{"f", ""}},
       {{"f", "new"}}},
      {"creation not synced",
       Rules::Posix,
       {},
       [](PowerCutFileSystem& files) { create(files, "f", "new", true); },
       {},
       {{"f", "new"}}},
      {"a file in a new folder whose parent was not synced",
       Rules::Posix,
       {},
       [](PowerCutFileSystem& files) {
         // The only sync below is of the folder a, which secures the name f in it but not the name
         // a in the top folder. If a is lost, the file's creation has no folder and is skipped,
         // and its flushed data with it.
         ASSERT_TRUE(files.createFolder("a"));
         create(files, "a\\f", "new", true);
         files.syncFolderOf("a\\f");
       },
       {},
       {{"a", "<folder>"}, {"a/f", "new"}}},
      {"a file in a new folder, the parent synced too",
       Rules::Posix,
       {},
       [](PowerCutFileSystem& files) {
         ASSERT_TRUE(files.createFolder("a"));
         create(files, "a\\f", "new", true);
         files.syncFolderOf("a\\f");
         // The folder of "a" is the top folder, so this is the sync that secures a itself.
         files.syncFolderOf("a");
       },
       {{"a", "<folder>"}, {"a/f", "new"}},
       {{"a", "<folder>"}, {"a/f", "new"}}},
      {"a replacement waits for the sync on POSIX",
       Rules::Posix,
       staged,
       replace,
       {{"t", "old"}, {"t.new", "new"}},
       {{"t", "new"}}},
      {"a replacement is written through on Windows",
       Rules::Windows,
       staged,
       replace,
       {{"t", "new"}},
       {{"t", "new"}}},
      {"a creation is durable once its folder is flushed on Windows",
       Rules::Windows,
       {},
       [](PowerCutFileSystem& files) {
         create(files, "f", "new", true);
         files.syncFolderOf("f");
       },
       {{"f", "new"}},
       {{"f", "new"}}},
      {"a replacement whose source was lost is skipped",
       Rules::Windows,
       oldTarget,
       [](PowerCutFileSystem& files) {
         // The creation of t.new is never synced, while the move is durable at once. With the
         // creation lost, the move finds no source and t keeps "old".
         create(files, "t.new", "new", true);
         ASSERT_TRUE(files.replaceFile("t.new", "t"));
       },
       {{"t", "old"}},
       {{"t", "new"}}},
      {"a deletion waits for the sync",
       Rules::Windows,
       oldTarget,
       [](PowerCutFileSystem& files) { ASSERT_TRUE(files.deleteFile("t")); },
       {{"t", "old"}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PowerCutFileSystem files(c.rules, c.before);
    c.operations(files);
    const std::size_t done = files.operations().size();
    EXPECT_EQ(files.afterCut(done, [](std::size_t) { return false; }), c.nothingSurvives);
    EXPECT_EQ(files.afterCut(done, [](std::size_t) { return true; }), c.everythingSurvives);
    // No change lies before this cut, so `survives` isn't asked and its answer doesn't matter.
    EXPECT_EQ(files.afterCut(0, [](std::size_t) { return true; }), c.before);
    // With nothing lost, the replay has to arrive at the same tree as the live disk, which checks
    // the log against what the program saw.
    EXPECT_EQ(files.visible(), c.everythingSurvives);
  }
}

TEST(PowerCutFileSystem, ALostWriteLeavesZerosUnderALaterOneThatSurvives) {
  PowerCutFileSystem files(Rules::Posix, {});
  const std::unique_ptr<File> file = files.createFresh("f");
  // Synced before the writes, so that the creation is durable and the two writes are the pending
  // changes 0 and 1.
  files.syncFolderOf("f");
  ASSERT_TRUE(file->write(bytesOf("ab")));
  ASSERT_TRUE(file->write(bytesOf("cd")));
  const std::size_t done = files.operations().size();
  ASSERT_EQ(files.pendingAfter(done), 2u);
  // Write 1 alone survives: "cd" goes to offset 2 of an empty file, so bytes 0 and 1 become zeros.
  // The length 4 is given because the text starts with a zero byte.
  EXPECT_EQ(files.afterCut(done, [](std::size_t pending) { return pending == 1; }),
            (Tree{{"f", std::string("\0\0cd", 4)}}));
}

}  // namespace
