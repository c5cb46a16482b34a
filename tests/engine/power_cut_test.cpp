// The power cut after every operation of a representative run, on a file system that keeps
// what has reached stable storage apart from what has not (PowerCutFileSystem states its
// rules). Whatever survives a cut: every file that the run replaces holds its old content or
// its new one, whole, and none that was there is gone; the stamp claims the new level only
// once every one of them is at it; and a second run, answering Yes if it asks, leaves the
// folder as an uncut run does.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/install_flags.h"
#include "engine/install_run.h"
#include "engine/version_stamp.h"
#include "tests/support/power_cut_file_system.h"
#include "tests/support/test_support.h"
#include "tests/support/zip_fixture.h"

namespace {

using Rules = PowerCutFileSystem::Rules;

const Events kSuccessAfterAsking = {"ask: MSG_ALREADY_INSTALLED", "status: MSG_INSTALLING",
                                    "status: MSG_SUCCESS", "button: MSG_CLOSE"};

// Random mixes of what survives, tried at each cut besides nothing and everything.
constexpr std::uint32_t kMixesPerCut = 16;

// The game of the online edition at level 3: a settings file, an archive, a retired file, and
// two staging files that a run cut short left, their data lost.
const Tree& oldGame() {
  static const Tree tree = {
      {"curver.txt", "3\r\nonline"},
      {"curver.txt.updtmp", ""},
      {"data", "<folder>"},
      {"data/game.cfg", "old settings"},
      {"data/game.cfg.updtmp", std::string(8, '\0')},
      {"data/a.zip", textOf(buildZip({storedEntry("kept.txt", "kept as it is"),
                                      deflatedEntry("replaced.txt", "old text, old text"),
                                      storedEntry("removed.bin", "gone after the patch")}))},
      {"retired.dat", "retired"},
      {"data/retired.dat", "retired too"},
  };
  return tree;
}

// Level 4: the settings replaced, a map in two new folders, the archive rebuilt, the retired
// files deleted.
const Bytes& patchPackage() {
  static const Bytes package = [] {
    PayloadContent content;
    content.version = 4;
    content.looseFiles = {fileRecord("data\\game.cfg", "new settings"),
                          fileRecord("maps\\north\\new.map", "a map in folders of its own")};
    content.archives = {{"data\\a.zip",
                         {fileRecord("replaced.txt", "new text"), fileRecord("added.txt", "added")},
                         {"removed.bin"}}};
    content.deletions = {"retired.dat", "data\\retired.dat"};
    return packageOf(content);
  }();
  return package;
}

// Every file that the run replaces, the stamp last.
const std::vector<std::string> kTargets = {"data/game.cfg", "maps/north/new.map", "data/a.zip",
                                           "curver.txt"};
// Every file that the run deletes.
const std::vector<std::string> kRetired = {"retired.dat", "data/retired.dat"};

Events install(FileSystem& files) {
  RecordingHost host;
  InstallFlags flags;
  runInstall({host, flags, shippedMessages(), files, [] { return ByteView(patchPackage()); }});
  return host.events;
}

// What is wrong with the folder that a cut left, one line each; empty when nothing is.
std::string faultsAfterCut(const Tree& left, const Tree& patched) {
  std::string faults;
  std::vector<std::string> behind;
  for (const std::string& target : kTargets) {
    const auto now = left.find(target);
    const auto old = oldGame().find(target);
    if (now != left.end() && now->second == patched.at(target)) continue;
    behind.push_back(target);
    if (now == left.end()) {
      if (old != oldGame().end()) faults += "missing: " + target + "\n";
    } else if (old == oldGame().end() || now->second != old->second) {
      faults += "neither old nor new: " + target + "\n";
    }
  }
  if (std::find(behind.begin(), behind.end(), kStampFileName) == behind.end()) {
    for (const std::string& target : behind) {
      faults += "the stamp claims the new level before: " + target + "\n";
    }
    for (const std::string& retired : kRetired) {
      if (left.count(retired)) faults += "the stamp claims the new level beside: " + retired + "\n";
    }
  }
  return faults;
}

// Cuts the power after every operation of a run under `rules`, at each cut keeps nothing that
// was not durable, everything, and random mixes, and checks what is left and a second run on
// it. Records the figures as the test's properties.
void cutAfterEveryOperation(Rules rules, const std::string& label) {
  PowerCutFileSystem clean(rules, oldGame());
  ASSERT_EQ(install(clean), kSuccessEvents);
  const Tree patched = clean.visible();
  const std::vector<std::string>& operations = clean.operations();

  std::size_t outcomes = 0;
  std::set<Tree> disks;
  for (std::size_t done = 0; done <= operations.size(); ++done) {
    const std::string cut =
        done == 0 ? "before the first operation" : "after " + operations[done - 1];
    std::vector<std::function<bool(std::size_t)>> survivals = {[](std::size_t) { return false; },
                                                               [](std::size_t) { return true; }};
    if (clean.pendingAfter(done) > 1) {
      for (std::uint32_t mix = 0; mix < kMixesPerCut; ++mix) {
        // mt19937's numbers are the same on every platform.
        auto bits = std::make_shared<std::mt19937>(static_cast<std::uint32_t>(done) * 100 + mix);
        survivals.push_back([bits](std::size_t) { return ((*bits)() >> 16) & 1; });
      }
    }
    for (std::size_t outcome = 0; outcome < survivals.size(); ++outcome) {
      SCOPED_TRACE(label + ": cut " + std::to_string(done) + " " + cut + ", outcome " +
                   std::to_string(outcome));
      ++outcomes;
      const Tree left = clean.afterCut(done, survivals[outcome]);
      EXPECT_EQ(faultsAfterCut(left, patched), "");
      if (!disks.insert(left).second) continue;

      PowerCutFileSystem again(rules, left);
      const Events events = install(again);
      EXPECT_TRUE(events == kSuccessEvents || events == kSuccessAfterAsking)
          << ::testing::PrintToString(events);
      EXPECT_EQ(differences(again.visible(), patched), "");
    }
  }
  ::testing::Test::RecordProperty(label + "_cuts", static_cast<int>(operations.size() + 1));
  ::testing::Test::RecordProperty(label + "_outcomes", static_cast<int>(outcomes));
  ::testing::Test::RecordProperty(label + "_distinct_disks", static_cast<int>(disks.size()));
}

TEST(PowerCut, AfterEveryOperationFilesAreWholeAndTheStampNeverRunsAhead) {
  cutAfterEveryOperation(Rules::Posix, "posix");
  cutAfterEveryOperation(Rules::Windows, "windows");
}

}  // namespace
