#include "engine/file_system.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "tests/test_support.h"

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

#ifndef _WIN32
TEST(FileSystem, RefusesNamesThatWindows1251DoesNotDefine) {
  ScratchFolder game;
  EXPECT_EQ(systemFileSystem().createFresh("bad\x98.txt"), nullptr);
  EXPECT_EQ(systemFileSystem().lastError(), static_cast<SystemError>(EILSEQ));
  EXPECT_EQ(snapshot(), Tree{});
}
#endif

}  // namespace
