#include "engine/file_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "tests/support/test_support.h"

namespace {

// The system's file system finds names as Windows does: a name in another case is the file that
// is there, in whichever case; on POSIX names are Windows-1251 that the disk holds in UTF-8.
TEST(FileSystem, FindsFilesAndFoldersIgnoringCase) {
  ScratchFolder game;
  plant({{"Data", "<folder>"}, {"Data/Readme.TXT", "old"}, {"Данные", "<folder>"}});
  FileSystem& files = systemFileSystem();

  std::unique_ptr<File> readme = files.openForReading("data\\README.txt");
  ASSERT_NE(readme, nullptr);
  readme.reset();
  EXPECT_FALSE(files.createFolder("DATA"));  // there already
  std::unique_ptr<File> added = files.createFresh("DATA\\New.txt.updtmp");
  ASSERT_NE(added, nullptr);
  ASSERT_TRUE(added->close());
  EXPECT_TRUE(files.replaceFile("data\\new.txt.UPDTMP", "dAtA\\readme.txt"));
  // Cyrillic capitals and small letters are one name too.
  std::unique_ptr<File> cyrillic = files.createFresh("\xE4\xE0\xED\xED\xFB\xE5\\\xB8\xE6.txt");
  ASSERT_NE(cyrillic, nullptr);
  ASSERT_TRUE(cyrillic->close());
  EXPECT_EQ(snapshot(), (Tree{{"Data", "<folder>"},
                              {"Data/Readme.TXT", ""},
                              {"Данные", "<folder>"},
                              {"Данные/ёж.txt", ""}}));

  // A file that another makes after the folder was looked at is found all the same; on POSIX
  // the folder's time must move on for that, as every disk's does within a second or two.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::ofstream("Data/Other.TXT") << "another's";
  EXPECT_TRUE(files.deleteFile("data\\other.txt"));
  EXPECT_TRUE(files.deleteFile("DATA\\README.TXT"));
  EXPECT_EQ(snapshot(),
            (Tree{{"Data", "<folder>"}, {"Данные", "<folder>"}, {"Данные/ёж.txt", ""}}));
}

// The tools' file system rooted at a folder reaches that folder's files by their full paths,
// from any current folder and without changing it; a name that is absolute stands as it is.
TEST(FileSystem, RootedAtAFolderNamesItsFilesWhateverTheCurrentFolder) {
  ScratchFolder scratch;
  plant({{"Game/Data/Readme.TXT", "old"}, {"Elsewhere", "<folder>"}});
  const std::unique_ptr<FileSystem> files = windows1251FileSystemIn("Game");
  std::filesystem::current_path("Elsewhere");
  const std::filesystem::path elsewhere = std::filesystem::current_path();

  ASSERT_NE(files->openForReading("data\\readme.txt"), nullptr);
  EXPECT_TRUE(files->createFolder("\xC4\xE0\xED\xED\xFB\xE5"));
  std::unique_ptr<File> added = files->createFresh("\xE4\xE0\xED\xED\xFB\xE5\\\xB8\xE6.txt");
  ASSERT_NE(added, nullptr);
  ASSERT_TRUE(added->write(ByteView(reinterpret_cast<const std::uint8_t*>("new"), 3)));
  ASSERT_TRUE(added->close());
  EXPECT_TRUE(files->canReplace("DATA\\README.txt"));
  EXPECT_TRUE(files->replaceFile("\xC4\xC0\xCD\xCD\xDB\xC5\\\xB8\xE6.txt", "data\\readme.txt"));
  files->syncFolderOf("data\\readme.txt");
  std::string outside = (scratch.path() / "Outside.txt").string();
  std::replace(outside.begin(), outside.end(), '/', '\\');
  std::unique_ptr<File> absolute = files->createFresh(outside);
  ASSERT_NE(absolute, nullptr);
  ASSERT_TRUE(absolute->close());

  EXPECT_EQ(std::filesystem::current_path(), elsewhere);
  std::filesystem::current_path(scratch.path());
  EXPECT_EQ(snapshot(), (Tree{{"Elsewhere", "<folder>"},
                              {"Game", "<folder>"},
                              {"Game/Data", "<folder>"},
                              {"Game/Data/Readme.TXT", "new"},
                              {"Game/Данные", "<folder>"},
                              {"Outside.txt", ""}}));
}

#ifndef _WIN32
TEST(FileSystem, RefusesNamesThatWindows1251DoesNotDefine) {
  ScratchFolder game;
  EXPECT_EQ(systemFileSystem().createFresh("bad\x98.txt"), nullptr);
  EXPECT_EQ(systemFileSystem().lastError(), static_cast<SystemError>(EILSEQ));
  EXPECT_EQ(snapshot(), Tree{});
}
#endif

}  // namespace
