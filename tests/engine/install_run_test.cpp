/*
 * Runs whole packages through the installer in a scratch folder and compares the host's events,
 * the outcome and the tree that results. Many tests plant kOldGame, edit the content from
 * patchContent() and pack it with packageOf(); hooks on run.files and run.host log calls or press
 * Cancel in mid-run. Names are relative, so the ScratchFolder must exist before plant() and the
 * run. Folders made for staging files outlive a failed run, so they are taken out before trees are
 * compared. The last tests call createParentFolders() alone, against a file system that records.
 */
#include "engine/install_run.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "authoring/package_writer.h"
#include "engine/install_failure.h"
#include "engine/install_flags.h"
#include "engine/little_endian.h"
#include "engine/package_format.h"
#include "engine/staging.h"
#include "engine/way_guard.h"
#include "tests/support/test_support.h"
#include "tests/support/zip_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A folder at the patch's previous level, and the patch that brings it up.
const Tree kOldGame = {
    {"curver.txt", "3\r\n"}, {"keep.txt", "untouched"},         {"retired.dat", "old"},
    {"data", "<folder>"},    {"data/game.cfg", "old settings"},
};

// Covers a file that replaces an old one, an empty file, and a file whose three folders do not
// exist yet. A change here must be matched in kPatchedGame and in the expected list of calls.
PayloadContent patchContent() {
  PayloadContent content;
  content.version = 4;
  content.looseFiles = {fileRecord("data\\game.cfg", "new settings"), fileRecord("empty.txt", ""),
                        fileRecord("a\\b\\c\\deep.txt", "deep")};
  // kOldGame has no never-was.dat, so a successful run also shows that deleting a missing file is
  // no failure.
  content.deletions = {"retired.dat", "never-was.dat"};
  return content;
}

// What kOldGame becomes under patchContent(): version 4 is stamped as "4\r\n", retired.dat is
// gone, and keep.txt, which the patch does not name, keeps its content.
const Tree kPatchedGame = {
    {"curver.txt", "4\r\n"},    {"keep.txt", "untouched"},
    {"data", "<folder>"},       {"data/game.cfg", "new settings"},
    {"empty.txt", ""},          {"a", "<folder>"},
    {"a/b", "<folder>"},        {"a/b/c", "<folder>"},
    {"a/b/c/deep.txt", "deep"},
};

TEST(InstallRun, BringsTheFolderToThePackagesLevel) {
  ScratchFolder game;
  plant(kOldGame);
  // Being longer than "new settings", this content would leave its tail in data/game.cfg if the
  // staging file were written over without being emptied.
  plant({{"data/game.cfg.updtmp", "leftover of an earlier run, longer than the new content"}});
  Installer run;
  run(packageOf(patchContent()));
  EXPECT_EQ(run.host.events, kSuccessEvents);
  EXPECT_TRUE(run.flags.installDone);
  EXPECT_EQ(run.outcome, InstallOutcome::Installed);
  EXPECT_EQ(snapshot(), kPatchedGame);
}

TEST(InstallRun, StagedFilesAreFlushedBeforeTheCommitReplacesEachTarget) {
  ScratchFolder game;
  plant(kOldGame);
  Installer run;
  std::vector<std::string> calls;
  // The hook gets one name for each call; for replaceFile that is the target. Folder creation,
  // reads and lookups are left out, so the list keeps to the order of staging, syncing, replacing
  // and deleting.
  run.files.beforeCall = [&calls](const std::string& operation, const std::string& name) {
    if (operation != "createFolder" && operation != "read" && operation != "lookAt") {
      calls.push_back(operation + " " + name);
    }
  };
  run(packageOf(patchContent()));
  // Before the replacements, each folder on the way to a staging file is synced once,
  // innermost first: the top folder with "data", so not again for "empty.txt" nor for "a".
  // After them, each target's folder once.
  const std::vector<std::string> expected = {
      "openForReading curver.txt",
      "createFresh data\\game.cfg.updtmp",
      "write data\\game.cfg.updtmp",
      "flush data\\game.cfg.updtmp",
      "close data\\game.cfg.updtmp",
      "createFresh empty.txt.updtmp",  // an empty file gets no write
      "flush empty.txt.updtmp",
      "close empty.txt.updtmp",
      "createFresh a\\b\\c\\deep.txt.updtmp",
      "write a\\b\\c\\deep.txt.updtmp",
      "flush a\\b\\c\\deep.txt.updtmp",
      "close a\\b\\c\\deep.txt.updtmp",
      "canReplace data\\game.cfg",
      "canReplace empty.txt",
      "canReplace a\\b\\c\\deep.txt",
      "syncFolderOf data\\game.cfg",
      "syncFolderOf data",
      "syncFolderOf a\\b\\c\\deep.txt",
      "syncFolderOf a\\b\\c",
      "syncFolderOf a\\b",
      "replaceFile data\\game.cfg",
      "replaceFile empty.txt",
      "replaceFile a\\b\\c\\deep.txt",
      "syncFolderOf data\\game.cfg",
      "syncFolderOf empty.txt",
      "syncFolderOf a\\b\\c\\deep.txt",
      "deleteFile retired.dat",
      "deleteFile never-was.dat",
      "syncFolderOf retired.dat",
      "createFresh curver.txt.updtmp",
      "write curver.txt.updtmp",
      "flush curver.txt.updtmp",
      "close curver.txt.updtmp",
      "syncFolderOf curver.txt.updtmp",
      "replaceFile curver.txt",
      "syncFolderOf curver.txt",
  };
  // The whole order counts, not just the set of calls. Content is flushed and its folders synced
  // before a target is replaced, and curver.txt comes after everything else, so a run cut short
  // earlier still leaves the old version there.
  EXPECT_EQ(calls, expected);
}

#ifndef _WIN32
// A link at a staging name, planted by someone who may write to the game folder, must not
// redirect the elevated installer's write. (Windows' CREATE_NEW refuses any existing name.)
TEST(InstallRun, LinkPlantedAtAStagingNameIsNotFollowed) {
  ScratchFolder scratch;
  plant({{"victim.txt", "must stay as it is"}, {"game", "<folder>"}});
  // The run works in the current folder, so from here on victim.txt lies outside the game.
  std::filesystem::current_path("game");
  plant(kOldGame);
  std::filesystem::create_symlink("../../victim.txt", "data/game.cfg.updtmp");
  Installer run;
  run(packageOf(patchContent()));
  EXPECT_EQ(run.host.events, kSuccessEvents);
  EXPECT_EQ(snapshot(), kPatchedGame);
  // snapshot() shows the current folder, so step back out to see victim.txt.
  std::filesystem::current_path("..");
  EXPECT_EQ(snapshot()["victim.txt"], "must stay as it is");
}
#endif

struct FailureCase {
  const char* name;
  Tree before;
  // A function, so that the package is built when its case runs.
  std::function<Bytes()> package;
  // What the host replies to a question; false in the one case whose events hold an "ask".
  bool answer;
  Events events;
  Tree after;  // empty: the folder is as it was
};

TEST(InstallRun, FailuresAreReportedOnceAndRolledBack) {
  // Makes a package builder from an edit. Each call starts from a new patchContent(), so no case
  // sees another's changes; edit is captured by copy because the parameter is gone once patch
  // returns.
  const auto patch = [](std::function<void(PayloadContent&)> edit) {
    return [edit] {
      PayloadContent content = patchContent();
      edit(content);
      return packageOf(content);
    };
  };
  Tree blockedBefore = kOldGame;
  // keep.txt becomes a folder with something in it, which a file cannot replace.
  blockedBefore["keep.txt"] = "<folder>";
  blockedBefore["keep.txt/inside"] = "a folder where a file should go";
  Tree editionBefore = kOldGame;
  // The version is still 3; it is the second line, "Online", that does not match the package and
  // gets it refused.
  editionBefore["curver.txt"] = "3\r\nOnline";
  Tree trailingAfter = kPatchedGame;

  const FailureCase cases[] = {
      {"damaged package",
       kOldGame,
       [] {
         // The bit is flipped after packing, so the digest no longer fits. The expected events
         // hold no status: the damage is found before installing begins.
         Bytes package = packageOf(patchContent());
         package[30] ^= 1;
         return package;
       },
       true,
       {"error: MSG_FILE_DAMAGED", "close"},
       {}},
      {"another edition",
       editionBefore,
       patch([](PayloadContent&) {}),
       true,
       {"error: MSG_WRONG_EDITION", "close"},
       {}},
      {"answer No",
       kOldGame,
       patch([](PayloadContent& c) { c.version = 3; }),
       false,
       {"ask: MSG_ALREADY_INSTALLED", "close"},
       {}},
      {"staging file cannot be created",
       kOldGame,
       patch([](PayloadContent& c) { c.looseFiles.push_back(fileRecord("keep.txt\\x.txt", "x")); }),
       true,
       failedEvents("MSG_TEMP_WRITE_ERROR"),
       {}},
      {"an archive that the folder lacks",
       kOldGame,
       patch([](PayloadContent& c) {
         // kOldGame has no data\pak.zip to update. longPatchOldGame() plants one for the runs that
         // must get further.
         c.archives.push_back({"data\\pak.zip", {}, {}});
       }),
       true,
       failedEvents("MSG_UNKNOWN_ERROR"),
       {}},
      {"folder part longer than 999 bytes",
       kOldGame,
       patch([](PayloadContent& c) {
         // One byte past the limit: 1000 bytes before the last backslash. The tests of
         // createParentFolders() below show that 999 still pass.
         c.looseFiles.push_back(fileRecord(std::string(1000, 'd') + "\\f.txt", "x"));
       }),
       true,
       failedEvents("MSG_UNKNOWN_ERROR"),
       {}},
      // Found before the commit replaces anything: not even the names before it are replaced.
      {"target that cannot be replaced",
       blockedBefore,
       patch([](PayloadContent& c) {
         // Second place puts keep.txt after data\game.cfg. If targets were checked one by one as
         // they are replaced, data/game.cfg would already hold the new settings when keep.txt
         // fails.
         c.looseFiles.insert(c.looseFiles.begin() + 1, fileRecord("keep.txt", "new"));
       }),
       true,
       failedEvents("MSG_UNKNOWN_ERROR"),
       {}},
      // The end check comes after the commit, the deletions and the stamp, and undoes none.
      {"bytes after the deletion section", kOldGame,
       [] {
         // The extra byte goes in before packing, so the digest and the decoder both accept it and
         // the failure is left to the check at the payload's end.
         Bytes payload = writePayload(patchContent());
         payload.push_back(0);
         return writePackage(payload, {.dictionarySize = 1u << 16});
       },
       true, failedEvents("MSG_UNKNOWN_ERROR"), trailingAfter},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder game;
    plant(c.before);
    Installer run;
    run.host.answer = c.answer;
    run(c.package());
    EXPECT_EQ(run.host.events, c.events);
    EXPECT_FALSE(run.flags.installDone);
    // Reported exactly where the host was shown the error.
    const bool reported = std::any_of(c.events.begin(), c.events.end(), [](const auto& event) {
      return event.starts_with("error: ");
    });
    // A No is an end the user chose, so it counts as Quiet although nothing was installed.
    EXPECT_EQ(run.outcome, reported ? InstallOutcome::Reported : InstallOutcome::Quiet);
    Tree after = snapshot();
    // Folders made for staging files stay; they are no part of the comparison.
    for (const char* folder : {"a", "a/b", "a/b/c"}) {
      // The folders stay in where the case expects them, as trailingAfter does; elsewhere they are
      // dropped.
      if (!c.after.count(folder)) after.erase(folder);
    }
    EXPECT_EQ(after, c.after.empty() ? c.before : c.after);
  }
}

// A package whose names would harm the game on Windows is refused before the run acts on the
// name: one box, MSG_UNKNOWN_ERROR, whose detail names both names; no staging file stays.
TEST(InstallRun, NamesThatWouldHarmTheGameAreRefusedWithTheFolderAsItWas) {
  // first is the name being refused, spelled as in the package; second is the earlier name it
  // clashes with, or empty where the name is wrong by itself.
  struct Case {
    const char* name;
    std::function<void(PayloadContent&)> edit;
    std::string operation;
    std::string first;
    std::string second;
  };
  const Case cases[] = {
      {"one file twice, in another case",
       [](PayloadContent& c) { c.looseFiles.push_back(fileRecord("DATA\\Game.CFG", "again")); },
       "refuse a name that the package writes twice", "DATA\\Game.CFG", "data\\game.cfg"},
      {"a loose file and an archive of one name",
       [](PayloadContent& c) {
         c.archives.push_back({"Empty.txt", {}, {}});
       },
       "refuse a name that the package writes twice", "Empty.txt", "empty.txt"},
      {"another's staging file, then its target",
       [](PayloadContent& c) {
         // Loose files come before archives, so the staging name is already known when
         // data\pak.zip is reached. The archive's name is therefore the one refused.
         c.looseFiles.push_back(fileRecord("data\\pak.zip.UPDTMP", "the archive's bytes"));
         c.archives.push_back({"data\\pak.zip", {}, {}});
       },
       "refuse a name whose staging file the package also writes", "data\\pak.zip",
       "data\\pak.zip.UPDTMP"},
      {"a target, then its staging file",
       [](PayloadContent& c) { c.looseFiles.push_back(fileRecord("Data\\Game.cfg.updtmp", "x")); },
       "refuse a name that is another's staging file", "Data\\Game.cfg.updtmp", "data\\game.cfg"},
      {"the deletion of a written file",
       [](PayloadContent& c) { c.deletions.push_back("A\\B\\C\\DEEP.TXT"); },
       "refuse to delete a file that the package writes", "A\\B\\C\\DEEP.TXT", "a\\b\\c\\deep.txt"},
      {"a device",
       [](PayloadContent& c) { c.looseFiles.push_back(fileRecord("data\\aux.txt", "x")); },
       "refuse a name that Windows cannot hold as a file: a device name", "data\\aux.txt", ""},
      {"a stream",
       [](PayloadContent& c) {
         c.archives.push_back({"keep.txt:hidden", {}, {}});
       },
       "refuse a name that Windows cannot hold as a file: the character :", "keep.txt:hidden", ""},
      {"a deletion that Windows cannot hold",
       [](PayloadContent& c) { c.deletions.push_back("retired.dat."); },
       "refuse a name that Windows cannot hold as a file: a name that ends in a dot or a space",
       "retired.dat.", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder game;
    plant(kOldGame);
    PayloadContent content = patchContent();
    c.edit(content);
    Installer run;
    run(packageOf(content));
    EXPECT_EQ(run.host.events, failedEvents("MSG_UNKNOWN_ERROR"));
    // Stops the test here if there is no failure, since failures[0] would then be out of range.
    ASSERT_EQ(run.host.failures.size(), 1u);
    EXPECT_EQ(run.host.failures[0].operation, c.operation);
    EXPECT_EQ(run.host.failures[0].name, c.first);
    EXPECT_EQ(run.host.failures[0].otherName, c.second);
    Tree after = snapshot();
    // Just the folders are dropped, so a staging file left behind, such as data/game.cfg.updtmp,
    // would still make the trees differ.
    for (const char* folder : {"a", "a/b", "a/b/c"}) after.erase(folder);
    EXPECT_EQ(after, kOldGame);
  }
}

TEST(InstallRun, CancelIsActedOnAtTheNextTestPoint) {
  struct Case {
    const char* name;
    // Sets the hook that presses Cancel, and may plant files. The hooks hold run by reference, so
    // they must not outlive it.
    std::function<void(Installer&)> arm;
    Events events;
    bool installs;
  };
  const Case cases[] = {
      {"pressed before the question: it is still asked",
       [](Installer& run) {
         run.host.onEvent = [&run](const std::string& event) {
           if (event.starts_with("ask")) run.flags.cancelRequested = true;
         };
         // Puts the folder at the package's own version, 4, which is what makes the run ask.
         plant({{"curver.txt", "4"}});
       },
       {"ask: MSG_ALREADY_INSTALLED", "status: MSG_INSTALLING", "close"},
       false},
      {"pressed while the first loose file is written",
       [](Installer& run) {
         run.files.beforeCall = [&run](const std::string& operation, const std::string&) {
           // Set just before the first staging file is created. That file must be gone again when
           // the run ends.
           if (operation == "createFresh") run.flags.cancelRequested = true;
         };
       },
       {"status: MSG_INSTALLING", "close"},
       false},
      {"pressed during the commit: ignored",
       [](Installer& run) {
         run.files.beforeCall = [&run](const std::string& operation, const std::string&) {
           // By the first replacement the last test point is past, so the run goes on to the end.
           if (operation == "replaceFile") run.flags.cancelRequested = true;
         };
       },
       kSuccessEvents, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder game;
    plant(kOldGame);
    Installer run;
    c.arm(run);
    // Taken after arm(), because the first case changes curver.txt from "3\r\n" to "4"; an earlier
    // snapshot would not match.
    const Tree before = snapshot();
    run(packageOf(patchContent()));
    EXPECT_EQ(run.host.events, c.events);
    EXPECT_EQ(run.flags.installDone, c.installs);
    EXPECT_EQ(run.outcome, c.installs ? InstallOutcome::Installed : InstallOutcome::Quiet);
    // The run acts on the flag or ignores it, but does not clear it.
    EXPECT_TRUE(run.flags.cancelRequested);
    if (c.installs) {
      EXPECT_EQ(snapshot(), kPatchedGame);
    } else {
      Tree after = snapshot();
      for (const char* folder : {"a", "a/b", "a/b/c"}) after.erase(folder);
      EXPECT_EQ(after, before);
    }
  }
}

// A patch whose payload takes a while to decode: loose files and new archive entries of noise,
// 6 MiB in all, and the archive they go into.
PayloadContent longPatch() {
  PayloadContent content = patchContent();
  // A fixed start value makes the same bytes each time. Noise hardly compresses, so a place in the
  // packed stream lies at about the same fraction of the payload.
  std::uint32_t state = 2024;
  const auto noise = [&state] {
    // 128 KiB, made 24 times for loose files and 24 times for archive entries: 48 pieces, 6 MiB.
    Bytes bytes(128 * 1024);
    for (std::uint8_t& byte : bytes) {
      state = state * 1103515245u + 12345u;
      byte = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
  };
  ArchiveRecord archive{"data\\pak.zip", {}, {"old.txt"}};
  for (int i = 0; i < 24; ++i) {
    content.looseFiles.push_back({"noise\\" + std::to_string(i) + ".bin", noise()});
    archive.entries.push_back({"noise/" + std::to_string(i) + ".bin", noise()});
  }
  content.archives.push_back(archive);
  return content;
}

Tree longPatchOldGame() {
  Tree game = kOldGame;
  // Without this archive the run would fail with MSG_UNKNOWN_ERROR, as in the case of the archive
  // that the folder lacks, and not for the reason under test.
  game["data/pak.zip"] = textOf(buildZip({storedEntry("old.txt", "old")}));
  return game;
}

// Every failure of the package itself is found before the commit, wherever in the stream it
// lies: staging files deleted, folder as it was, the decoder's own text.
TEST(InstallRun, DecoderFailuresAnywhereInTheStreamAreFoundBeforeTheCommit) {
  const Bytes payload = writePayload(longPatch());
  const Bytes package = writePackage(payload, {.dictionarySize = 1u << 20});
  const Bytes withMarker = writePackage(payload, {.dictionarySize = 1u << 20, .endMarker = true});
  // Keeps the header and the first streamBytes of the stream, then seals the result anew. The
  // digest fits the shortened package, so the failure comes from the decoder and not as
  // MSG_FILE_DAMAGED.
  const auto cut = [](const Bytes& whole, std::size_t streamBytes) {
    Bytes container(whole.begin(),
                    whole.begin() + static_cast<std::ptrdiff_t>(kHeaderSize + streamBytes));
    return sealPackage(std::move(container));
  };
  const std::size_t stream = package.size() - kDigestSize - kHeaderSize;
  // The old digest is taken off and the header declares one byte more than the payload has. The
  // marker then ends the stream at payload.size() bytes, one short of the declared size.
  Bytes markerEarly(withMarker.begin(), withMarker.end() - kDigestSize);
  storeU32(markerEarly.data() + kUnpackedSizeOffset,
           static_cast<std::uint32_t>(payload.size() + 1));

  struct Case {
    const char* name;
    Bytes package;
    bool staged;  // whether the run had staged files when the failure was found
  };
  const Case cases[] = {
      {"stream cut near its start", cut(package, 300), false},
      {"stream cut in the middle", cut(package, stream / 2), true},
      {"stream cut before its last bytes", cut(package, stream - 8), true},
      {"end marker one byte before the declared size", sealPackage(markerEarly), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder game;
    plant(longPatchOldGame());
    const Tree before = snapshot();
    Installer run;
    // Counts staging files. There are 27 loose files, 3 small and 24 of noise, so a count above 24
    // means that most of the noise was already staged.
    int created = 0;
    run.files.beforeCall = [&created](const std::string& operation, const std::string&) {
      if (operation == "createFresh") ++created;
    };
    run(c.package);
    EXPECT_EQ(run.host.events, failedEvents("LZMA Decompress Error"));
    // Near the start, no more than the first small files; further on, more than half of them.
    EXPECT_EQ(created > 24, c.staged) << created;
    Tree after = snapshot();
    for (const char* folder : {"a", "a/b", "a/b/c", "noise"}) after.erase(folder);
    EXPECT_EQ(after, before);
  }
}

// Cancel while the payload is still being decoded: the run stops at its first test point,
// without waiting for the rest.
TEST(InstallRun, CancelDuringTheDecodeIsActedOnAtTheFirstTestPoint) {
  ScratchFolder game;
  plant(longPatchOldGame());
  const Tree before = snapshot();
  Installer run;
  run.host.onEvent = [&run](const std::string& event) {
    // Pressed as soon as the status appears, before the first loose file is staged.
    if (event == "status: MSG_INSTALLING") run.flags.cancelRequested = true;
  };
  int created = 0;
  run.files.beforeCall = [&created](const std::string& operation, const std::string&) {
    if (operation == "createFresh") ++created;
  };
  run(packageOf(longPatch()));
  EXPECT_EQ(run.host.events, (Events{"status: MSG_INSTALLING", "close"}));
  // Zero shows that a test point lies ahead of the first staging file.
  EXPECT_EQ(created, 0);
  EXPECT_EQ(snapshot(), before);
}

TEST(InstallRun, PackageWithoutTestPointsIgnoresCancel) {
  ScratchFolder game;
  plant(kOldGame);
  Installer run;
  run.flags.cancelRequested = true;
  PayloadContent content;
  // With neither loose files nor archives the run meets no test point, so a Cancel set before it
  // starts changes nothing: the deletion and the stamp still happen.
  content.version = 4;
  content.deletions = {"retired.dat"};
  run(packageOf(content));
  EXPECT_EQ(run.host.events, kSuccessEvents);
  Tree expected = kOldGame;
  expected.erase("retired.dat");
  expected["curver.txt"] = "4\r\n";
  EXPECT_EQ(snapshot(), expected);
}

TEST(InstallRun, ShortestPayloadStillWritesTheStamp) {
  ScratchFolder game;
  Installer run;
  PayloadContent content;
  // An empty folder has no curver.txt to compare with, so version 1 installs without a question.
  content.version = 1;
  run(packageOf(content));
  EXPECT_EQ(run.host.events, kSuccessEvents);
  EXPECT_EQ(snapshot(), (Tree{{"curver.txt", "1\r\n"}}));
}

// Records the folders it is asked to create and touches nothing.
class FolderRecorder final : public FileSystem {
 public:
  std::vector<std::string> created;

  // Reports success, so that the caller goes on to the next folder inward.
  bool createFolder(const std::string& name) override {
    created.push_back(name);
    return true;
  }
  std::unique_ptr<File> createFresh(const std::string&) override { return nullptr; }
  std::unique_ptr<File> openForReading(const std::string&) override { return nullptr; }
  bool deleteFile(const std::string&) override { return false; }
  bool replaceFile(const std::string&, const std::string&) override { return false; }
  bool canReplace(const std::string&) override { return false; }
  void syncFolderOf(const std::string&) override {}
  // Reports a folder at whatever name is asked for, so no part of a path looks missing or like a
  // file.
  std::optional<NameLookup> lookAt(const std::string&) override {
    return NameLookup{EntryKind::Folder};
  }
};

TEST(CreateParentFolders, CreatesEachFolderOutermostFirst) {
  struct Case {
    std::string path;
    std::vector<std::string> created;
  };
  // The part after the last backslash is the file and is not created, so "a\\b\\" is folders
  // throughout. Neither the drive "C:" nor the empty part before a leading backslash is created by
  // itself.
  const Case cases[] = {
      {"", {}},
      {"file.txt", {}},
      {"a\\b\\c\\file.txt", {"a", "a\\b", "a\\b\\c"}},
      {"C:\\Games\\file.txt", {"C:\\Games"}},
      {"\\root\\file.txt", {"\\root"}},
      {"a\\b\\", {"a", "a\\b"}},
      {std::string(999, 'x') + "\\f", {std::string(999, 'x')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 40));
    FolderRecorder files;
    WayGuard way(files);
    createParentFolders(c.path, files, way);
    EXPECT_EQ(files.created, c.created);
  }
}

TEST(CreateParentFolders, FolderPartPastTheLimitFailsBeforeCreatingAnything) {
  FolderRecorder files;
  WayGuard way(files);
  // The folder part is 1 + 1 + 998 = 1000 bytes. Its first folder, "a", would be fine alone, so
  // the empty list proves that the length is checked before the first creation.
  EXPECT_THROW(createParentFolders("a\\" + std::string(998, 'x') + "\\f", files, way),
               InstallFailure);
  EXPECT_TRUE(files.created.empty());
}

}  // namespace
