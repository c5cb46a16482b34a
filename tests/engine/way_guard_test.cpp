#include "engine/way_guard.h"

#include <gtest/gtest.h>

#include "engine/held_file_system.h"
#include "engine/install_flags.h"
#include "engine/install_run.h"
#include "tests/support/memory_file_system.h"
#include "tests/support/test_support.h"
#include "tests/support/zip_fixture.h"

namespace {

// A game at level 3, with a folder elsewhere that a link may lead to: everything that the
// patch would touch has a twin there, so that a run through a link would change it.
Tree oldGame() {
  const std::string archive = textOf(buildZip({storedEntry("kept.txt", "kept")}));
  return {
      {"curver.txt", "3\r\n"},
      {"data/game.cfg", "old settings"},
      {"data/sub/deep.txt", "old deep"},
      {"paks/a.zip", archive},
      {"old/retired.dat", "retired"},
      {"elsewhere/curver.txt", "the stamp of another"},
      {"elsewhere/game.cfg", "another's settings"},
      {"elsewhere/deep.txt", "another's deep"},
      {"elsewhere/a.zip", archive},
      {"elsewhere/retired.dat", "another's retired file"},
      {"elsewhere/sub/deep.txt", "another's deep"},
  };
}

// Level 4: a file replaced one folder down and one two down, a file in two folders that the
// run makes, an archive rebuilt and a file retired.
const Bytes& patchPackage() {
  static const Bytes package = [] {
    PayloadContent content;
    content.version = 4;
    content.looseFiles = {fileRecord("data\\game.cfg", "new settings"),
                          fileRecord("data\\sub\\deep.txt", "new deep"),
                          fileRecord("maps\\north\\new.map", "a new map")};
    content.archives = {{"paks\\a.zip", {fileRecord("added.txt", "added")}, {}}};
    content.deletions = {"old\\retired.dat"};
    return packageOf(content);
  }();
  return package;
}

// One run of the patch, and what its host saw.
struct Outcome {
  RecordingHost host;
  InstallFlags flags;
  InstallOutcome outcome = InstallOutcome::Quiet;
};

// Runs the patch on `files`, telling `onEvent` of each call of the host as it comes.
std::unique_ptr<Outcome> install(FileSystem& files,
                                 std::function<void(const std::string&)> onEvent = {}) {
  auto run = std::make_unique<Outcome>();
  run->host.onEvent = std::move(onEvent);
  run->outcome = runInstall(
      {run->host, run->flags, shippedMessages(), files, [] { return ByteView(patchPackage()); }});
  return run;
}

TEST(WayGuard, ANameReachedThroughALinkIsRefusedWithNothingChanged) {
  struct Case {
    const char* where;
    Tree links;         // replacing what oldGame() has there
    std::string named;  // the link that the failure names
  };
  const Case cases[] = {
      {"one folder down", {{"data", "<link to elsewhere>"}}, "data"},
      {"deep", {{"data/sub", "<link to elsewhere/sub>"}}, "data\\sub"},
      {"a folder the package would make", {{"maps", "<link to elsewhere>"}}, "maps"},
      {"an archive's folder", {{"paks", "<link to elsewhere>"}}, "paks"},
      {"a retired file's folder", {{"old", "<link to elsewhere>"}}, "old"},
      {"the stamp", {{"curver.txt", "<link to elsewhere/curver.txt>"}}, "curver.txt"},
      {"an old archive", {{"paks/a.zip", "<link to elsewhere/a.zip>"}}, "paks\\a.zip"},
      {"a replaced file", {{"data/game.cfg", "<link to elsewhere/game.cfg>"}}, "data\\game.cfg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    Tree before = oldGame();
    for (const auto& link : c.links) {
      const std::string& name = link.first;
      std::erase_if(before, [&name](const auto& entry) {
        return entry.first == name || entry.first.starts_with(name + "/");
      });
      before[name] = link.second;
    }
    MemoryFileSystem files(before);
    const Tree unchanged = files.visible();
    auto held = std::make_unique<HeldFileSystem>(files.disk(), Links::Refused);
    const auto run = install(*held);
    held.reset();
    EXPECT_EQ(run->outcome, InstallOutcome::Reported);
    const Events refused = {"error: MSG_UNKNOWN_ERROR", "close"};
    // The stamp is looked at before the run says that it installs.
    EXPECT_TRUE(run->host.events == failedEvents("MSG_UNKNOWN_ERROR") ||
                run->host.events == refused);
    ASSERT_EQ(run->host.failures.size(), 1u);
    EXPECT_EQ(run->host.failures[0].name, c.named);
    EXPECT_NE(run->host.failures[0].operation.find("a link to elsewhere"), std::string::npos)
        << run->host.failures[0].operation;
    // As every failure leaves it: as it was, but for folders made for new files.
    Tree after = files.visible();
    if (!unchanged.count("maps")) {
      after.erase("maps");
      after.erase("maps/north");
    }
    EXPECT_EQ(differences(after, unchanged), "");
    EXPECT_EQ(files.heldFolders(), 0u);
  }
}

TEST(WayGuard, WithoutLinksTheRunInstallsHoldingEachFolderOnTheWayUntilItEnds) {
  MemoryFileSystem files(oldGame());
  std::size_t heldAtTheEnd = 0;
  auto held = std::make_unique<HeldFileSystem>(files.disk(), Links::Refused);
  const auto run = install(*held, [&](const std::string& event) {
    if (event == "status: MSG_SUCCESS") heldAtTheEnd = files.heldFolders();
  });
  held.reset();
  EXPECT_EQ(run->host.events, kSuccessEvents);
  // The game folder, data, data\sub, maps, maps\north (made by the run), paks, old.
  EXPECT_EQ(heldAtTheEnd, 7u);
  EXPECT_EQ(files.heldFolders(), 0u);
  EXPECT_EQ(files.visible().at("maps/north/new.map"), "a new map");
  EXPECT_EQ(files.visible().at("elsewhere/game.cfg"), "another's settings");
}

// Passes every call on to `files`, first telling `before` its name and the name it concerns
// (the target, for replaceFile): another program acts there, between two steps of the run.
class Interposer final : public FileSystem {
 public:
  using Step = std::function<void(const std::string& operation, const std::string& name)>;
  Interposer(FileSystem& files, Step before) : files_(files), before_(std::move(before)) {}

  bool createFolder(const std::string& name) override {
    before_("createFolder", name);
    return files_.createFolder(name) || failWith(files_.lastError());
  }
  std::unique_ptr<File> createFresh(const std::string& name) override {
    before_("createFresh", name);
    return kept(files_.createFresh(name));
  }
  std::unique_ptr<File> openForReading(const std::string& name) override {
    before_("openForReading", name);
    return kept(files_.openForReading(name));
  }
  bool deleteFile(const std::string& name) override {
    before_("deleteFile", name);
    return files_.deleteFile(name) || failWith(files_.lastError());
  }
  bool replaceFile(const std::string& source, const std::string& target) override {
    before_("replaceFile", target);
    return files_.replaceFile(source, target) || failWith(files_.lastError());
  }
  bool canReplace(const std::string& target) override {
    before_("canReplace", target);
    return files_.canReplace(target) || failWith(files_.lastError());
  }
  void syncFolderOf(const std::string& name) override { files_.syncFolderOf(name); }
  std::optional<NameLookup> lookAt(const std::string& name) override {
    before_("lookAt", name);
    std::optional<NameLookup> found = files_.lookAt(name);
    if (!found) failWith(files_.lastError());
    return found;
  }

 private:
  std::unique_ptr<File> kept(std::unique_ptr<File> file) {
    if (!file) failWith(files_.lastError());
    return file;
  }

  FileSystem& files_;
  Step before_;
};

TEST(WayGuard, AFolderSwappedForALinkBeforeTheRunMakesItIsRefused) {
  MemoryFileSystem files(oldGame());
  HeldFileSystem held(files.disk(), Links::Refused);
  Interposer planter(held, [&](const std::string& operation, const std::string& name) {
    if (operation == "createFolder" && name == "maps") files.createLink("maps", "elsewhere");
  });
  const auto run = install(planter);
  EXPECT_EQ(run->host.events, failedEvents("MSG_UNKNOWN_ERROR"));
  ASSERT_EQ(run->host.failures.size(), 1u);
  EXPECT_EQ(run->host.failures[0].name, "maps");
  Tree expected = oldGame();
  expected["maps"] = "<link to elsewhere>";
  EXPECT_EQ(differences(files.visible(), MemoryFileSystem(expected).visible()), "");
}

// Once the run has looked at a folder and acts in it, it reaches the folder by the handle that it
// holds: what another program makes of the folder's name afterwards leads it nowhere else. Each
// case acts when every staging file is written and closed, just before the commit; what the run
// then reports is its own affair, but nothing outside the game's own folders changes.
TEST(WayGuard, AFolderChangedUnderTheRunLeadsItNowhereElse) {
  struct Case {
    const char* what;
    std::function<void(MemoryFileSystem&)> attack;
    Tree expected;  // beside the twins elsewhere, which stay as they were
  };
  // A folder that held only its staging file, emptied by moving that file away and then made a
  // link where it stands (a mount point to the object manager's folder, on Windows), where
  // the link leads to a file of the attacker's of the staging file's name and to a victim of
  // the target's.
  const auto emptiedAndLinked = [](MemoryFileSystem& files) {
    ASSERT_TRUE(files.replaceFile("maps\\north\\new.map.updtmp", "taken.updtmp"));
    ASSERT_TRUE(files.turnIntoLink("maps\\north", "elsewhere"));
  };
  // A folder that the run holds moved away inside the game, and a link put in its place; and a
  // retired file's folder, which the run has only looked at, made a link too.
  const auto movedAndLinked = [](MemoryFileSystem& files) {
    ASSERT_TRUE(files.moveFolder("data\\sub", "data\\moved"));
    ASSERT_TRUE(files.createLink("data\\sub", "elsewhere\\sub"));
    ASSERT_TRUE(files.moveFolder("old", "moved-old"));
    ASSERT_TRUE(files.createLink("old", "elsewhere"));
  };
  const Case cases[] = {
      {"nothing happens",
       [](MemoryFileSystem&) {},
       {{"data/game.cfg", "new settings"},
        {"data/sub/deep.txt", "new deep"},
        {"maps/north/new.map", "a new map"},
        {"old", "<folder>"}}},
      {"a folder emptied and made a link where it stands",
       emptiedAndLinked,
       {{"data/game.cfg", "new settings"},
        {"data/sub/deep.txt", "new deep"},
        {"maps/north", "<link to elsewhere>"},
        {"old/retired.dat", "retired"},
        {"taken.updtmp", "a new map"}}},
      {"a held folder moved away and a link put in its place",
       movedAndLinked,
       {{"data/game.cfg", "new settings"},
        {"data/moved/deep.txt", "new deep"},
        {"data/sub", "<link to elsewhere/sub>"},
        {"maps/north/new.map", "a new map"},
        {"moved-old/retired.dat", "retired"},
        {"old", "<link to elsewhere>"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree before = oldGame();
    before["elsewhere/new.map.updtmp"] = "the attacker's file";
    before["elsewhere/new.map"] = "a file of the system's";
    MemoryFileSystem files(before);
    bool attacked = false;
    {
      HeldFileSystem held(files.disk(), Links::Refused);
      Interposer attacker(held, [&](const std::string& operation, const std::string&) {
        if (operation != "canReplace" || attacked) return;
        attacked = true;
        c.attack(files);
      });
      install(attacker);
    }
    EXPECT_TRUE(attacked);
    const Tree after = files.visible();
    for (const auto& [name, content] : before) {
      if (name.starts_with("elsewhere/")) {
        EXPECT_EQ(after.at(name), content) << name;
      }
    }
    for (const auto& [name, content] : c.expected) {
      ASSERT_TRUE(after.count(name)) << name;
      EXPECT_EQ(after.at(name), content) << name;
    }
    EXPECT_EQ(files.heldFolders(), 0u);
  }
}

TEST(WayGuard, FollowsLinksWhenTold) {
  Tree before = oldGame();
  std::erase_if(before, [](const auto& entry) { return entry.first.starts_with("old/"); });
  before["old"] = "<link to elsewhere>";
  MemoryFileSystem files(before);
  HeldFileSystem held(files.disk(), Links::Followed);
  RecordingHost host;
  InstallFlags flags;
  InstallContext context{host, flags, shippedMessages(), held,
                         [] { return ByteView(patchPackage()); }};
  context.followLinks = true;
  EXPECT_EQ(runInstall(context), InstallOutcome::Installed);
  EXPECT_EQ(files.visible().count("elsewhere/retired.dat"), 0u);
}

}  // namespace
