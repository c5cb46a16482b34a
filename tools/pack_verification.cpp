#include "tools/pack_verification.h"

#include <iostream>
#include <map>
#include <set>
#include <utility>

#include "engine/file_system.h"
#include "engine/install_failure.h"
#include "engine/install_flags.h"
#include "engine/install_host.h"
#include "engine/install_run.h"
#include "engine/name_case.h"
#include "engine/version_stamp.h"
#include "resources/message_resource.h"
#include "tools/archive_file.h"
#include "tools/current_directory.h"
#include "tools/entry_content.h"
#include "tools/failure_report.h"
#include "tools/file_streams.h"
#include "tools/game_tree.h"
#include "tools/pack_error.h"
#include "tools/temporary_folder.h"
#include "tools/text_encoding.h"

namespace fs = std::filesystem;

namespace {

// Answers Yes, and keeps the error: its text and its detail.
class VerifyingHost final : public InstallHost {
 public:
  std::string error;
  std::string detail;

  void setStatusText(const std::u16string&) override {}
  void setButtonText(const std::u16string&) override {}
  bool askYesNo(const std::u16string&) override { return true; }
  void showError(const std::u16string& text, const FailureDetail& failure) override {
    error = utf16ToUtf8(text);
    detail = describeFailure(failure);
  }
  void closeDialog() override {}
};

[[noreturn]] void wrong(const std::string& name, const char* what) {
  throw PackError("verification: " + windows1251ToUtf8(name) + " " + what);
}

// Every name that the package names.
std::set<std::string> touchedNames(const PackageListing& listing) {
  std::set<std::string> names(listing.deletions.begin(), listing.deletions.end());
  for (const ListedFile& file : listing.looseFiles) names.insert(file.name);
  for (const ListedArchive& archive : listing.archives) names.insert(archive.name);
  return names;
}

// Each entry by its lower-cased name; nothing when two names differ only in case.
std::optional<std::map<std::string, const ArchiveEntry*>> byLowerCaseName(
    const ArchiveFile& archive) {
  std::map<std::string, const ArchiveEntry*> entries;
  for (const ArchiveEntry& entry : archive.entries()) {
    if (!entries.emplace(lowerCaseName(entry.info.name), &entry).second) return std::nullopt;
  }
  return entries;
}

// Whether two archives hold the same entries by lower-cased name, with the same contents.
bool sameArchiveContents(ArchiveFile& patched, ArchiveFile& wanted) {
  const auto patchedEntries = byLowerCaseName(patched);
  const auto wantedEntries = byLowerCaseName(wanted);
  if (!patchedEntries || !wantedEntries || patchedEntries->size() != wantedEntries->size()) {
    return false;
  }
  for (const auto& [name, entry] : *wantedEntries) {
    const auto found = patchedEntries->find(name);
    if (found == patchedEntries->end() || !sameEntry(patched, *found->second, wanted, *entry)) {
      return false;
    }
  }
  return true;
}

// What the installer cannot avoid, with the first file where each showed.
struct Warnings {
  std::string upperCase;
  std::string layout;

  std::vector<std::string> texts() const {
    std::vector<std::string> texts;
    if (!upperCase.empty()) {
      texts.push_back(
          "archive entries are written with lower-case names, and NEW has upper "
          "case (first: " +
          upperCase + ")");
    }
    if (!layout.empty()) {
      texts.push_back(
          "rebuilt archives hold NEW's entries and contents, but not its entry "
          "order, dates, attributes, extra fields or comments (first: " +
          layout + ")");
    }
    return texts;
  }
};

// Checks the file `name` as `patched` has it against NEW: missing where NEW has it, gone where
// NEW has it not, the same bytes or the same archive contents.
void checkAgainstNew(const std::string& name, const GameTree& patched, const GameTree& wanted,
                     Warnings& warnings) {
  const auto inPatched = patched.find(name);
  const auto inWanted = wanted.find(name);
  if (inWanted == wanted.end()) {
    if (inPatched != patched.end()) wrong(name, "should be gone");
    return;
  }
  if (inPatched == patched.end()) wrong(name, "is missing");
  if (sameFiles(inPatched->second, inWanted->second)) return;
  const std::unique_ptr<ArchiveFile> patchedArchive = ArchiveFile::open(inPatched->second);
  const std::unique_ptr<ArchiveFile> wantedArchive =
      patchedArchive ? ArchiveFile::open(inWanted->second) : nullptr;
  if (!wantedArchive || !sameArchiveContents(*patchedArchive, *wantedArchive)) {
    wrong(name, "differs from NEW");
  }
  const std::string shown = windows1251ToUtf8(name);
  if (warnings.layout.empty()) warnings.layout = shown;
  for (const ArchiveEntry& entry : wantedArchive->entries()) {
    if (warnings.upperCase.empty() && lowerCaseName(entry.info.name) != entry.info.name) {
      warnings.upperCase = shown + ": " + windows1251ToUtf8(entry.info.name);
    }
  }
}

// Checks the files that the package leaves alone: in both trees, and, when asked, the same.
void checkUntouched(const std::set<std::string>& touched, const GameTree& oldTree,
                    const GameTree& newTree, UntouchedFiles untouched, Warnings& warnings,
                    TerminalProgress& progress) {
  for (const auto& [name, newPath] : newTree) {
    if (touched.count(name)) continue;
    if (!oldTree.count(name)) wrong(name, "is missing");
    if (untouched == UntouchedFiles::AlreadyCompared) continue;
    progress.show("verifying: " + windows1251ToUtf8(name));
    checkAgainstNew(name, oldTree, newTree, warnings);
  }
  for (const auto& [name, oldPath] : oldTree) {
    if (!touched.count(name) && !newTree.count(name)) wrong(name, "should be gone");
  }
}

// Gives the run `from` at `to`, making the folders on the way: a hard link where the file
// system allows one, else a copy. A link is safe because the engine's file system has no call
// that writes into an existing file: it makes fresh files (removing the name first), moves them
// over their targets and removes names, so OLD's file cannot change through the link.
void provide(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  std::error_code notLinked;
  fs::create_hard_link(from, to, notLinked);
  if (notLinked) fs::copy_file(from, to);
}

}  // namespace

std::vector<std::string> verifyPackage(ByteView package, const PackageListing& listing,
                                       const fs::path& oldRoot, const GameTree& oldTree,
                                       const GameTree& newTree, UntouchedFiles untouched,
                                       TerminalProgress& progress) {
  const std::set<std::string> touched = touchedNames(listing);
  Warnings warnings;
  checkUntouched(touched, oldTree, newTree, untouched, warnings, progress);

  const TemporaryFolder scratch("patchkit-verify-");
  const fs::path game = scratch.path() / "game";
  fs::create_directory(game);
  progress.show("verifying: taking what the package touches", true);
  for (const std::string& name : touched) {
    const auto old = oldTree.find(name);
    if (old != oldTree.end()) provide(old->second, game / old->second.lexically_relative(oldRoot));
  }
  if (fs::exists(oldRoot / kStampFileName))
    provide(oldRoot / kStampFileName, game / kStampFileName);

  progress.show("verifying: applying the package", true);
  VerifyingHost host;
  InstallFlags flags;
  {
    const CurrentDirectory inGame(game);
    runInstall({host, flags, shippedMessages(), systemFileSystem(), [package] { return package; }});
  }
  if (!flags.installDone) packageDoesNotApply(host.error, host.detail);

  const GameTree patched = scanGameTree(game);
  for (const auto& [name, path] : patched) {
    if (!touched.count(name)) wrong(name, "should be gone");
  }
  for (const std::string& name : touched) {
    progress.show("verifying: " + windows1251ToUtf8(name));
    checkAgainstNew(name, patched, newTree, warnings);
  }
  progress.endLine();
  return warnings.texts();
}

void packageDoesNotApply(const std::string& text, const std::string& detail) {
  throw PackError("verification: the package does not apply to a copy of OLD: " + text + " (" +
                  detail + ")");
}

void printWarnings(const std::vector<std::string>& warnings) {
  for (const std::string& warning : warnings) std::cerr << "patchkit: warning: " << warning << "\n";
}
