#include "engine/held_file_system.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace {

// The system's disk finds names as Windows does: a name in another case is the file that is
// there, in whichever case; on POSIX names are Windows-1251 that the disk holds in UTF-8.
TEST(HeldFileSystem, FindsFilesAndFoldersIgnoringCase) {
  ScratchFolder game;
  plant({{"Data", "<folder>"}, {"Data/Readme.TXT", "old"}, {"Данные", "<folder>"}});
  HeldFileSystem files(systemDisk(), Links::Refused);

  std::unique_ptr<File> readme = files.openForReading("data\\README.txt");
  ASSERT_NE(readme, nullptr);
  readme.reset();
  EXPECT_FALSE(files.createFolder("DATA"));  // there already
  std::unique_ptr<File> added = files.createFresh("DATA\\New.txt.updtmp");
  ASSERT_NE(added, nullptr);
  ASSERT_TRUE(added->close());
  EXPECT_TRUE(files.replaceFile("dAtA\\new.txt.UPDTMP", "dAtA\\readme.txt"));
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

// The tools' disk of a folder reaches that folder's files from any current folder and without
// changing it; a name that is absolute starts at its root.
TEST(HeldFileSystem, OfAFolderNamesItsFilesWhateverTheCurrentFolder) {
  ScratchFolder scratch;
  plant({{"Game/Data/Readme.TXT", "old"}, {"Elsewhere", "<folder>"}});
  const auto files = std::make_unique<HeldFileSystem>(windows1251DiskIn("Game"), Links::Refused);
  std::filesystem::current_path("Elsewhere");
  const std::filesystem::path elsewhere = std::filesystem::current_path();

  ASSERT_NE(files->openForReading("data\\readme.txt"), nullptr);
  EXPECT_TRUE(files->createFolder("\xC4\xE0\xED\xED\xFB\xE5"));
  std::unique_ptr<File> added = files->createFresh("data\\\xB8\xE6.txt");
  ASSERT_NE(added, nullptr);
  ASSERT_TRUE(added->write(ByteView(reinterpret_cast<const std::uint8_t*>("new"), 3)));
  ASSERT_TRUE(added->close());
  EXPECT_TRUE(files->canReplace("DATA\\README.txt"));
  EXPECT_TRUE(files->replaceFile("data\\\xB8\xE6.txt", "data\\readme.txt"));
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

// Where links are refused, the run reads only a plain file with one name: not a link planted at
// the name, nor a hard link, whose other name may lie where a player must not read; and a
// FIFO, which would stall the run, is no file. A publisher's tree is read as it leads.
TEST(HeldFileSystem, ReadsOnlyAPlainFileWithOneNameWhereLinksAreRefused) {
  ScratchFolder game;
  plant({{"plain.zip", "zip"}, {"secret.zip", "an administrator's"}});
  std::filesystem::create_hard_link("secret.zip", "linked.zip");
#ifndef _WIN32
  std::filesystem::create_symlink("secret.zip", "symbolic.zip");
  ASSERT_EQ(::mkfifo("fifo.zip", 0600), 0);
#endif
  HeldFileSystem refusing(systemDisk(), Links::Refused);
  EXPECT_NE(refusing.openForReading("plain.zip"), nullptr);
  EXPECT_EQ(refusing.openForReading("linked.zip"), nullptr);
  EXPECT_EQ(refusing.lastError(), kErrorManyNames);
#ifndef _WIN32
  EXPECT_EQ(refusing.openForReading("symbolic.zip"), nullptr);
  EXPECT_EQ(refusing.lastError(), kErrorLink);
  EXPECT_EQ(refusing.openForReading("fifo.zip"), nullptr);
  EXPECT_EQ(refusing.lastError(), static_cast<SystemError>(EINVAL));
#endif
  HeldFileSystem following(systemDisk(), Links::Followed);
  EXPECT_NE(following.openForReading("linked.zip"), nullptr);
#ifndef _WIN32
  EXPECT_NE(following.openForReading("symbolic.zip"), nullptr);
#endif
}

#ifdef _WIN32
// On a double-byte system code page a lead byte before a backslash joins it into one character
// (0x81 0x5C is U+2015 in code page 932): Windows walks no folder there, and neither does the
// run, which looks at and holds the folder that Windows walks. On a Russian system both bytes
// are characters of their own, and the backslash cuts the name.
TEST(SystemDisk, CutsANameWhereTheSystemCodePageDoes) {
  // Where the test is run for a code page, the system must have it.
  if (const char* codePage = std::getenv("PATCHER_CODE_PAGE")) {
    ASSERT_EQ(GetACP(), static_cast<UINT>(std::atoi(codePage)));
  }
  ScratchFolder game;
  const std::string name = "a\x81\\b\\c.txt";
  if (GetACP() != 932) {
    EXPECT_EQ(systemDisk().partsOf(name), (std::vector<std::string>{"a\x81", "b", "c.txt"}));
    return;
  }
  EXPECT_EQ(systemDisk().partsOf(name), (std::vector<std::string>{"a\x81\\b", "c.txt"}));
  ASSERT_TRUE(CreateDirectoryW(L"a\u2015b", nullptr));
  HeldFileSystem files(systemDisk(), Links::Refused);
  const std::optional<NameLookup> folder = files.lookAt("a\x81\\b");
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->kind, EntryKind::Folder);
  std::unique_ptr<File> file = files.createFresh(name);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(file->close());
  EXPECT_NE(GetFileAttributesW(L"a\u2015b\\c.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(files.heldFolders(), 2u);
}
#else
TEST(HeldFileSystem, RefusesNamesThatWindows1251DoesNotDefine) {
  ScratchFolder game;
  HeldFileSystem files(systemDisk(), Links::Refused);
  EXPECT_EQ(files.createFresh("bad\x98.txt"), nullptr);
  EXPECT_EQ(files.lastError(), static_cast<SystemError>(EILSEQ));
  EXPECT_EQ(snapshot(), Tree{});
}
#endif

}  // namespace
