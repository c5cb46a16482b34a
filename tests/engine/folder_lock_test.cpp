/*
 * Checks that FolderLock goes by the folder itself and not by how its path is spelled, and that a
 * lock refused because another holds it can be told from a folder that cannot be opened. Relative
 * spellings count from the current folder, which is the scratch folder.
 */
#include "engine/folder_lock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "tests/support/test_support.h"

namespace {

FolderName nameOf(const std::filesystem::path& path) { return path.native(); }

// Every spelling of one folder meets one lock, which another run cannot take until it is given
// back; a spelling of another folder meets another.
TEST(FolderLock, EverySpellingOfTheFolderMeetsOneLock) {
  const ScratchFolder scratch;
  std::filesystem::create_directories("game/data");
  std::filesystem::create_directory("other");
  const std::filesystem::path game = scratch.path() / "game";
  const struct {
    const char* what;
    FolderName spelling;
  } cases[] = {
      {"the same path", nameOf(game)},
      {"relative", nameOf("game")},
      {"through a subfolder and back", nameOf(game / "data" / ".." / ".")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Held by pointer so that reset() can give the lock back in mid-loop, while second, which was
    // refused, still exists.
    auto first = std::make_unique<FolderLock>(nameOf(game));
    ASSERT_TRUE(first->held());
    const FolderLock second(c.spelling);
    EXPECT_FALSE(second.held());
    // Zero means that the lock is taken elsewhere; an error would give its code.
    EXPECT_EQ(second.failure(), 0u);
    EXPECT_TRUE(FolderLock(nameOf("other")).held());
    first.reset();
    EXPECT_TRUE(FolderLock(c.spelling).held()) << "not given back";
  }
}

TEST(FolderLock, AFolderThatCannotBeOpenedIsAFailure) {
  const ScratchFolder scratch;
  const FolderLock lock(nameOf(scratch.path() / "missing"));
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(lock.failure(), kErrorNotFound);
}

}  // namespace
