#include "tools/pack/pack_verification.h"

#include <map>
#include <set>
#include <utility>

#include "engine/file_system.h"
#include "engine/held_file_system.h"
#include "engine/install_failure.h"
#include "engine/install_flags.h"
#include "engine/install_host.h"
#include "engine/install_run.h"
#include "engine/payload_name.h"
#include "engine/version_stamp.h"
#include "engine/windows1251.h"
#include "resources/message_resource.h"
#include "tools/error_line.h"
#include "tools/failure_report.h"
#include "tools/file_streams.h"
#include "tools/pack/archive_file.h"
#include "tools/pack/entry_content.h"
#include "tools/pack/game_tree.h"
#include "tools/pack/verifying_file_system.h"
#include "tools/text_encoding.h"
#include "tools/tool_error.h"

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

[[noreturn]] void wrong(const std::string& name, const std::string& what) {
  throw ToolError("verification: " + windows1251ToUtf8(name) + " " + what);
}

// Every file that the package names, by its lower-cased name (a file on Windows), with the name
// as the package spells it.
using TouchedNames = std::map<std::string, std::string>;

TouchedNames touchedNames(const PackageListing& listing) {
  TouchedNames names;
  const auto add = [&](const std::string& name) { names.emplace(lowerCaseName(name), name); };
  for (const std::string& name : listing.deletions) add(name);
  for (const ListedFile& file : listing.looseFiles) add(file.name);
  for (const ListedArchive& archive : listing.archives) add(archive.name);
  return names;
}

// The archives that the package rebuilds, by their lower-cased names, with the entries that it
// carries into each.
using RebuiltArchives = std::map<std::string, std::set<std::string>>;

bool touches(const TouchedNames& touched, const std::string& name) {
  return touched.count(lowerCaseName(name)) != 0;
}

// Each entry by its name as read, after the installer's rebuild (`lowerCased`) or as it is;
// nothing when two are one name.
std::optional<std::map<ReadName, const ArchiveEntry*>> byName(const ArchiveFile& archive,
                                                              bool lowerCased) {
  std::map<ReadName, const ArchiveEntry*> entries;
  for (const ArchiveEntry& entry : archive.entries()) {
    if (!entries.emplace(readName(entry.info, lowerCased), &entry).second) return std::nullopt;
  }
  return entries;
}

// Whether two archives hold the same entries by name, with the same contents: `wanted`'s names
// lower-cased as the installer's rebuild lower-cases them, and `patched`'s as they are where the
// installer `rebuilt` it, else lower-cased likewise.
bool sameArchiveContents(ArchiveFile& patched, ArchiveFile& wanted, bool rebuilt) {
  const auto patchedEntries = byName(patched, !rebuilt);
  const auto wantedEntries = byName(wanted, true);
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

// Notes what the installer cannot make of NEW's archive `wanted`, which it rebuilt at `name`
// with NEW's entries and contents.
void noteRebuilt(const std::string& name, const ArchiveFile& wanted, Warnings& warnings) {
  const std::string shown = windows1251ToUtf8(name);
  if (warnings.layout.empty()) warnings.layout = shown;
  for (const ArchiveEntry& entry : wanted.entries()) {
    if (warnings.upperCase.empty() && rebuiltName(entry.info) != entry.info.name) {
      warnings.upperCase = shown + ": " + shownName(entry.info);
    }
  }
}

// Checks the file `name` as `patched` has it (the installer's outcome where it `rebuilt` the
// archives) against NEW, both found as Windows finds them, ignoring case: missing where NEW has
// it, gone where NEW has it not, the same bytes or the same archive contents.
void checkAgainstNew(const std::string& name, const GameTree& patched, const GameTree& wanted,
                     bool rebuilt, Warnings& warnings) {
  const auto* inPatched = patched.findSame(name);
  const auto* inWanted = wanted.findSame(name);
  if (inWanted == nullptr) {
    if (inPatched != nullptr) wrong(name, "should be gone");
    return;
  }
  if (inPatched == nullptr) wrong(name, "is missing");
  if (sameFiles(inPatched->second, inWanted->second)) return;
  const std::unique_ptr<ArchiveFile> patchedArchive = ArchiveFile::open(inPatched->second);
  const std::unique_ptr<ArchiveFile> wantedArchive =
      patchedArchive ? ArchiveFile::open(inWanted->second) : nullptr;
  if (!wantedArchive || !sameArchiveContents(*patchedArchive, *wantedArchive, rebuilt)) {
    wrong(name, "differs from NEW");
  }
  noteRebuilt(name, *wantedArchive, warnings);
}

// Checks the files that the package leaves alone: in both trees, and, when asked, the same.
void checkUntouched(const TouchedNames& touched, const GameTree& oldTree, const GameTree& newTree,
                    UntouchedFiles untouched, Warnings& warnings, TerminalProgress& progress) {
  for (const auto& [name, newPath] : newTree) {
    if (touches(touched, name)) continue;
    if (!oldTree.findSame(name)) wrong(name, "is missing");
    if (untouched == UntouchedFiles::AlreadyCompared) continue;
    progress.show("verifying: " + windows1251ToUtf8(name));
    checkAgainstNew(name, oldTree, newTree, false, warnings);
  }
  for (const auto& [name, oldPath] : oldTree) {
    if (!touches(touched, name) && !newTree.findSame(name)) wrong(name, "should be gone");
  }
}

// Checks the file `name` as the installer left it in `files`, over OLD's `oldTree`, against NEW.
void checkOutcome(const std::string& name, const VerifyingFileSystem& files,
                  const GameTree& oldTree, const GameTree& newTree, Warnings& warnings) {
  const auto* inWanted = newTree.findSame(name);
  switch (files.fateOf(name)) {
    case VerifyingFileSystem::Fate::AsInOld:
      checkAgainstNew(name, oldTree, newTree, true, warnings);
      return;
    case VerifyingFileSystem::Fate::Gone:
      if (inWanted != nullptr) wrong(name, "is missing");
      return;
    case VerifyingFileSystem::Fate::Written:
      break;
  }
  if (inWanted == nullptr) wrong(name, "should be gone");
  const WrittenCheck& check = files.written(name);
  if (!check.closed) wrong(name, "was left unfinished");
  if (!check.difference.empty()) wrong(name, check.difference);
  if (!check.sameBytes) {
    const std::unique_ptr<ArchiveFile> wantedArchive = ArchiveFile::open(inWanted->second);
    noteRebuilt(name, *wantedArchive, warnings);
  }
}

// Proves that the OLD at `oldRoot`, whose files are `oldTree`, becomes NEW with `package`
// applied, as verifyPackage says; adds what the installer cannot avoid to `warnings`.
void verifyAgainst(ByteView package, const TouchedNames& touched, const RebuiltArchives& rebuilt,
                   const fs::path& oldRoot, const GameTree& oldTree, const GameTree& newTree,
                   UntouchedFiles untouched, Warnings& warnings, TerminalProgress& progress) {
  checkUntouched(touched, oldTree, newTree, untouched, warnings, progress);

  progress.show("verifying: applying the package", true);
  VerifyingHost host;
  InstallFlags flags;
  // A publisher's tree: links in it are what they lead to.
  HeldFileSystem oldFiles(windows1251DiskIn(oldRoot), Links::Followed);
  VerifyingFileSystem files(
      oldFiles, oldTree, newTree,
      [&](const std::string& name) -> const std::set<std::string>* {
        const auto found = rebuilt.find(lowerCaseName(name));
        return found == rebuilt.end() ? nullptr : &found->second;
      },
      progress);
  if (runInstall({host, flags, shippedMessages(), files, [package] { return package; }}) !=
      InstallOutcome::Installed) {
    packageDoesNotApply(host.error, host.detail);
  }

  const std::string stamp = lowerCaseName(kStampFileName);
  for (const std::string& name : files.changedNames()) {
    if (touches(touched, name) || lowerCaseName(name) == stamp) continue;
    if (files.fateOf(name) == VerifyingFileSystem::Fate::Written) wrong(name, "should be gone");
    if (newTree.findSame(name) != nullptr) wrong(name, "is missing");
  }
  for (const auto& [lowered, name] : touched) {
    progress.show("verifying: " + windows1251ToUtf8(name));
    checkOutcome(name, files, oldTree, newTree, warnings);
  }
  progress.endLine();
}

}  // namespace

std::vector<std::string> verifyPackage(ByteView package, const PackageListing& listing,
                                       std::span<const fs::path> oldRoots,
                                       std::span<const GameTree> oldTrees, const GameTree& newTree,
                                       UntouchedFiles untouched, TerminalProgress& progress) {
  const TouchedNames touched = touchedNames(listing);
  RebuiltArchives rebuilt;
  for (const ListedArchive& archive : listing.archives) {
    std::set<std::string>& carried = rebuilt[lowerCaseName(archive.name)];
    for (const ListedFile& entry : archive.entries) carried.insert(entry.name);
  }
  Warnings warnings;
  for (std::size_t i = 0; i < oldRoots.size(); ++i) {
    try {
      verifyAgainst(package, touched, rebuilt, oldRoots[i], oldTrees[i], newTree, untouched,
                    warnings, progress);
    } catch (const ToolError& error) {
      // With several OLDs, the one that the package does not bring to NEW is named.
      if (oldRoots.size() == 1) throw;
      throw ToolError(utf8FromPath(oldRoots[i]) + ": " + error.what());
    }
  }
  return warnings.texts();
}

void packageDoesNotApply(const std::string& text, const std::string& detail) {
  throw ToolError("verification: the package does not apply to OLD: " + text + " (" + detail + ")");
}

void printWarnings(const std::vector<std::string>& warnings) {
  for (const std::string& warning : warnings) errorLine() << "warning: " << warning << "\n";
}
