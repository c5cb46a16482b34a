// Every file-system operation of a representative run made to fail in turn, and Cancel pressed
// before each of them: each time, what the run reports and what it leaves in the game folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/support/zip_fixture.h"

namespace {

using Call = std::pair<std::string, std::string>;  // operation, file name

// Loose files in folders old and new, an empty one, two archives (entries added, replaced,
// removed and copied), deletions, and a stamp of the game's online edition.
const Tree& oldGame() {
  static const Tree tree = {
      {"curver.txt", "3\r\nonline"},
      {"data", "<folder>"},
      {"data/game.cfg", "old settings"},
      {"data/a.zip", textOf(buildZip({storedEntry("keep/stored.txt", "kept as stored"),
                                      deflatedEntry("replaced.txt", "old text, old text, old text"),
                                      deflatedEntry("keep/deflated.txt", std::string(3000, 'k')),
                                      storedEntry("removed.bin", "gone after the patch")}))},
      {"b.zip", textOf(buildZip({deflatedEntry("one.txt", "one"), storedEntry("two.txt", "two")}))},
      {"retired.dat", "retired"},
  };
  return tree;
}

const Bytes& patchPackage() {
  static const Bytes package = [] {
    PayloadContent content;
    content.version = 4;
    content.looseFiles = {fileRecord("data\\game.cfg", "new settings"),
                          fileRecord("maps\\north\\new.map", "a map in folders of its own"),
                          fileRecord("empty.txt", "")};
    content.archives = {
        {"data\\a.zip",
         {fileRecord("replaced.txt", "new text"),
          fileRecord("added/new.txt", std::string(5000, 'n'))},
         {"removed.bin"}},
        {"b.zip", {}, {"two.txt"}},
    };
    content.deletions = {"retired.dat", "never-was.dat"};
    return packageOf(content);
  }();
  return package;
}

const std::vector<std::string> kStaged = {"data\\game.cfg", "maps\\north\\new.map", "empty.txt",
                                          "data\\a.zip", "b.zip"};

std::string slashed(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

bool endsWith(const std::string& name, const std::string& suffix) {
  return name.size() >= suffix.size() && name.ends_with(suffix);
}

// The folder after a run, less the empty folders that the run made for staging files: they
// stay by design.
Tree withoutNewEmptyFolders(Tree tree) {
  for (bool erased = true; erased;) {
    erased = false;
    for (auto it = tree.begin(); it != tree.end(); ++it) {
      const auto inside = tree.lower_bound(it->first + "/");
      const bool empty = inside == tree.end() || !inside->first.starts_with(it->first + "/");
      if (it->second == "<folder>" && empty && !oldGame().count(it->first)) {
        tree.erase(it);
        erased = true;
        break;
      }
    }
  }
  return tree;
}

struct Outcome {
  Events events;
  Tree tree;
};

// The outcome that the design gives, and where a failure may go unnoticed because it is
// retried, the outcome of a clean run.
struct Expected {
  Expected(Events designed, Tree left, std::optional<Outcome> retried = std::nullopt)
      : events(std::move(designed)), tree(std::move(left)), alternative(std::move(retried)) {}
  Events events;
  Tree tree;
  std::optional<Outcome> alternative;
};

// What the run must do when `call` fails, given the folder that a clean run leaves.
Expected expectedWhenFailing(const Call& call, const Tree& patched) {
  const auto& [operation, name] = call;
  const Tree& before = oldGame();
  Tree unchanged = before;
  Tree stampKept = patched;
  stampKept["curver.txt"] = before.at("curver.txt");

  // Looking at the way to a name: the name is refused before the run acts on it; the stamp's
  // before the run says that it installs.
  if (operation == "lookAt") {
    if (name == "curver.txt") return {{"error: MSG_UNKNOWN_ERROR", "close"}, unchanged};
    return {failedEvents("MSG_UNKNOWN_ERROR"), unchanged};
  }
  // The stamp: an unreadable one reads as version 0 of no edition, so the tag is not kept; a
  // stamp that cannot be replaced keeps its content; neither is reported.
  if (name == "curver.txt" && (operation == "openForReading" || operation == "read")) {
    Tree untagged = patched;
    untagged["curver.txt"] = "4\r\n";
    return {kSuccessEvents, untagged};
  }
  if ((name == "curver.txt.updtmp" && operation != "syncFolderOf") ||
      (name == "curver.txt" && operation == "replaceFile")) {
    return {kSuccessEvents, stampKept};
  }
  // Results that nothing depends on: closing a file that was only read, making durable what is
  // already in place, creating a folder that exists, deleting a file that does not.
  if ((operation == "close" && !endsWith(name, ".updtmp")) || operation == "syncFolderOf" ||
      (operation == "createFolder" && before.count(slashed(name))) ||
      (operation == "deleteFile" && !before.count(slashed(name)))) {
    return {kSuccessEvents, patched};
  }
  if (operation == "deleteFile") {  // the deletion section: the file stays
    Tree kept = patched;
    kept[slashed(name)] = before.at(slashed(name));
    return {kSuccessEvents, kept};
  }
  if (operation == "canReplace") return {failedEvents("MSG_UNKNOWN_ERROR"), unchanged};
  if (operation == "replaceFile") {  // the commit: the names before this one are in place
    Tree partial = unchanged;
    for (const std::string& staged : kStaged) {
      if (staged == name) break;
      partial[slashed(staged)] = patched.at(slashed(staged));
      for (std::size_t slash = staged.find('\\'); slash != std::string::npos;
           slash = staged.find('\\', slash + 1)) {
        partial[slashed(staged.substr(0, slash))] = "<folder>";
      }
    }
    return {failedEvents("MSG_UNKNOWN_ERROR"), partial};
  }
  // Reading an old archive: it cannot be opened, or it reads as damaged. (minizip reads some
  // of it twice, and ignores a failure in the first reading; the run is then right anyway.)
  if (endsWith(name, ".zip")) {
    return {failedEvents("MSG_UNKNOWN_ERROR"), unchanged, Outcome{kSuccessEvents, patched}};
  }
  // Creating, writing or closing a staging file, or a folder that one needs.
  return {failedEvents("MSG_TEMP_WRITE_ERROR"), unchanged};
}

// A clean run's calls and the folder that it leaves.
std::pair<std::vector<Call>, Tree> cleanRun() {
  ScratchFolder game;
  plant(oldGame());
  Installer run;
  run.files.durable = false;
  std::vector<Call> calls;
  run.files.beforeCall = [&calls](const std::string& operation, const std::string& name) {
    calls.emplace_back(operation, name);
  };
  run(patchPackage());
  EXPECT_EQ(run.host.events, kSuccessEvents);
  return {calls, snapshot()};
}

bool holdsStagingFile(const Tree& tree) {
  return std::any_of(tree.begin(), tree.end(),
                     [](const auto& item) { return endsWith(item.first, ".updtmp"); });
}

TEST(FaultInjection, EveryFailingOperationIsReportedAsDesignedAndRolledBack) {
  const auto [calls, patched] = cleanRun();
  ASSERT_GT(calls.size(), 50u);
  std::set<std::string> operationsSeen;
  for (std::size_t k = 0; k < calls.size(); ++k) {
    SCOPED_TRACE("call " + std::to_string(k) + ": " + calls[k].first + " " + calls[k].second);
    operationsSeen.insert(calls[k].first);
    ScratchFolder game;
    plant(oldGame());
    Installer run;
    run.files.durable = false;
    std::size_t made = 0;
    run.files.fails = [&made, k](const std::string&, const std::string&) { return made++ == k; };
    run(patchPackage());

    const Expected expected = expectedWhenFailing(calls[k], patched);
    const Outcome outcome = expected.alternative && run.host.events == expected.alternative->events
                                ? *expected.alternative
                                : Outcome{expected.events, expected.tree};
    EXPECT_EQ(run.host.events, outcome.events);
    EXPECT_EQ(run.flags.installDone, outcome.events == kSuccessEvents);
    // A reported failure names the file of the call that failed and keeps the seam's reason.
    // A folder that was not created is no failure of its own: creating a file in it is.
    for (const FailureDetail& failure : run.host.failures) {
      if (calls[k].first == "createFolder") {
        EXPECT_TRUE(failure.name.starts_with(calls[k].second + "\\")) << failure.name;
        EXPECT_NE(failure.systemError, 0u);
      } else {
        EXPECT_EQ(failure.name, calls[k].second) << failure.operation;
        EXPECT_EQ(failure.systemError, HookedFileSystem::kInjectedError) << failure.operation;
      }
    }
    const Tree after = snapshot();
    EXPECT_FALSE(holdsStagingFile(after));
    EXPECT_EQ(differences(withoutNewEmptyFolders(after), withoutNewEmptyFolders(outcome.tree)), "");
  }
  // The run reaches every kind of operation that the seam offers.
  EXPECT_EQ(operationsSeen,
            (std::set<std::string>{"createFolder", "createFresh", "openForReading", "deleteFile",
                                   "replaceFile", "canReplace", "syncFolderOf", "lookAt", "read",
                                   "write", "seek", "tell", "flush", "close"}));
}

TEST(FaultInjection, CancelBeforeAnyOperationUpToTheLastTestPointRollsBack) {
  const auto [calls, patched] = cleanRun();
  const auto firstOf = [&seen = calls](const std::string& operation, const std::string& name) {
    return static_cast<std::size_t>(std::find(seen.begin(), seen.end(), Call{operation, name}) -
                                    seen.begin());
  };
  const std::size_t lastArchiveCreated = firstOf("createFresh", "b.zip.updtmp");
  const std::size_t commitStarts = firstOf("replaceFile", kStaged.front());
  ASSERT_LT(lastArchiveCreated, commitStarts);

  std::size_t firstIgnored = calls.size();
  for (std::size_t k = 0; k < calls.size(); ++k) {
    SCOPED_TRACE("cancel at call " + std::to_string(k) + ": " + calls[k].first + " " +
                 calls[k].second);
    ScratchFolder game;
    plant(oldGame());
    Installer run;
    run.files.durable = false;
    std::size_t made = 0;
    run.files.beforeCall = [&run, &made, k](const std::string&, const std::string&) {
      if (made++ == k) run.flags.cancelRequested = true;
    };
    run(patchPackage());
    const Tree after = snapshot();
    EXPECT_FALSE(holdsStagingFile(after));
    if (run.host.events == kSuccessEvents) {
      firstIgnored = std::min(firstIgnored, k);
      EXPECT_EQ(differences(after, patched), "");
    } else {
      EXPECT_EQ(run.host.events, kCancelledEvents);
      EXPECT_LT(k, firstIgnored) << "a cancel acted on after one that was ignored";
      EXPECT_EQ(differences(withoutNewEmptyFolders(after), oldGame()), "");
    }
  }
  // Acted on while anything is being staged; ignored from the commit on.
  EXPECT_GT(firstIgnored, lastArchiveCreated);
  EXPECT_LE(firstIgnored, commitStarts);
}

}  // namespace
