#include "engine/way_guard.h"

#include <gtest/gtest.h>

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
    const auto run = install(files);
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
  const auto run = install(files, [&](const std::string& event) {
    if (event == "status: MSG_SUCCESS") heldAtTheEnd = files.heldFolders();
  });
  EXPECT_EQ(run->host.events, kSuccessEvents);
  // data, data\sub, maps, maps\north (made by the run), paks, old.
  EXPECT_EQ(heldAtTheEnd, 6u);
  EXPECT_EQ(files.heldFolders(), 0u);
  EXPECT_EQ(files.visible().at("maps/north/new.map"), "a new map");
  EXPECT_EQ(files.visible().at("elsewhere/game.cfg"), "another's settings");
}

// Passes every call to a MemoryFileSystem, and plants a link where the run is about to make a
// folder, after the run looked at the way and found nothing there.
class LinkPlanter final : public FileSystem {
 public:
  explicit LinkPlanter(MemoryFileSystem& files) : files_(files) {}

  bool createFolder(const std::string& name) override {
    if (name == "maps") files_.createLink("maps", "elsewhere");
    return files_.createFolder(name) || failWith(files_.lastError());
  }
  std::unique_ptr<File> createFresh(const std::string& name) override {
    return files_.createFresh(name);
  }
  std::unique_ptr<File> openForReading(const std::string& name) override {
    return files_.openForReading(name);
  }
  bool deleteFile(const std::string& name) override { return files_.deleteFile(name); }
  bool replaceFile(const std::string& source, const std::string& target) override {
    return files_.replaceFile(source, target);
  }
  bool canReplace(const std::string& target) override { return files_.canReplace(target); }
  void syncFolderOf(const std::string& name) override { files_.syncFolderOf(name); }
  std::optional<NameLookup> lookAt(const std::string& name, bool hold) override {
    return files_.lookAt(name, hold);
  }

 private:
  MemoryFileSystem& files_;
};

TEST(WayGuard, AFolderSwappedForALinkBeforeTheRunMakesItIsRefused) {
  MemoryFileSystem files(oldGame());
  LinkPlanter planter(files);
  const auto run = install(planter);
  EXPECT_EQ(run->host.events, failedEvents("MSG_UNKNOWN_ERROR"));
  ASSERT_EQ(run->host.failures.size(), 1u);
  EXPECT_EQ(run->host.failures[0].name, "maps");
  Tree expected = oldGame();
  expected["maps"] = "<link to elsewhere>";
  EXPECT_EQ(differences(files.visible(), MemoryFileSystem(expected).visible()), "");
}

TEST(WayGuard, FollowsLinksWhenTold) {
  Tree before = oldGame();
  std::erase_if(before, [](const auto& entry) { return entry.first.starts_with("old/"); });
  before["old"] = "<link to elsewhere>";
  MemoryFileSystem files(before);
  RecordingHost host;
  InstallFlags flags;
  InstallContext context{host, flags, shippedMessages(), files,
                         [] { return ByteView(patchPackage()); }};
  context.followLinks = true;
  EXPECT_EQ(runInstall(context), InstallOutcome::Installed);
  EXPECT_EQ(files.visible().count("elsewhere/retired.dat"), 0u);
}

}  // namespace
