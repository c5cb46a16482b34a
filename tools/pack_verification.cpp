#include "tools/pack_verification.h"

#include <algorithm>
#include <iostream>
#include <utility>

#include "engine/file_system.h"
#include "engine/install_failure.h"
#include "engine/install_flags.h"
#include "engine/install_host.h"
#include "engine/install_run.h"
#include "engine/name_case.h"
#include "resources/message_resource.h"
#include "tools/current_directory.h"
#include "tools/failure_report.h"
#include "tools/game_tree.h"
#include "tools/pack_error.h"
#include "tools/platform.h"
#include "tools/text_encoding.h"

namespace fs = std::filesystem;

namespace {

// A new folder under the system's temporary folder, removed with everything in it.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::optional<fs::path> made = makeTemporaryFolder("patchkit-verify-");
    if (!made) throw PackError("cannot make a temporary folder for the verification");
    path_ = std::move(*made);
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Answers Yes, and keeps the error: its text and its detail.
class VerifyingHost final : public InstallHost {
 public:
  std::string error;

  void setStatusText(const std::u16string&) override {}
  void setButtonText(const std::u16string&) override {}
  bool askYesNo(const std::u16string&) override { return true; }
  void showError(const std::u16string& text, const FailureDetail& detail) override {
    error = utf16ToUtf8(text) + " (" + describeFailure(detail) + ")";
  }
  void closeDialog() override {}
};

using EntryContents = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;

EntryContents byLowerCaseName(const std::vector<ArchiveEntry>& entries) {
  EntryContents contents;
  for (const ArchiveEntry& entry : entries) {
    contents.emplace_back(lowerCaseName(entry.name), entry.content);
  }
  std::sort(contents.begin(), contents.end());
  return contents;
}

}  // namespace

std::vector<std::string> verifyPackage(ByteView package, const fs::path& oldRoot,
                                       const fs::path& newRoot) {
  const TemporaryFolder scratch;
  const fs::path game = scratch.path() / "game";
  fs::copy(oldRoot, game, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  VerifyingHost host;
  InstallFlags flags;
  {
    const CurrentDirectory inGame(game);
    runInstall({host, flags, shippedMessages(), systemFileSystem(), [package] { return package; }});
  }
  if (!flags.installDone) {
    throw PackError("verification: the package does not apply to a copy of OLD: " + host.error);
  }

  const GameTree patched = scanGameTree(game);
  const GameTree wanted = scanGameTree(newRoot);
  for (const auto& [name, path] : patched) {
    if (!wanted.count(name))
      throw PackError("verification: " + windows1251ToUtf8(name) + " should be gone");
  }
  std::string upperCaseExample;
  std::string layoutExample;
  for (const auto& [name, newPath] : wanted) {
    const auto found = patched.find(name);
    const std::string shown = windows1251ToUtf8(name);
    if (found == patched.end()) throw PackError("verification: " + shown + " is missing");
    if (readWholeFile(found->second) == readWholeFile(newPath)) continue;
    const auto patchedArchive = readArchive(found->second);
    const auto newArchive = patchedArchive ? readArchive(newPath) : std::nullopt;
    if (!newArchive || byLowerCaseName(*patchedArchive) != byLowerCaseName(*newArchive)) {
      throw PackError("verification: " + shown + " differs from NEW");
    }
    if (layoutExample.empty()) layoutExample = shown;
    for (const ArchiveEntry& entry : *newArchive) {
      if (upperCaseExample.empty() && lowerCaseName(entry.name) != entry.name) {
        upperCaseExample = shown + ": " + windows1251ToUtf8(entry.name);
      }
    }
  }

  std::vector<std::string> warnings;
  if (!upperCaseExample.empty()) {
    warnings.push_back(
        "archive entries are written with lower-case names, and NEW has upper "
        "case (first: " +
        upperCaseExample + ")");
  }
  if (!layoutExample.empty()) {
    warnings.push_back(
        "rebuilt archives hold NEW's entries and contents, but not its entry "
        "order, dates, attributes, extra fields or comments (first: " +
        layoutExample + ")");
  }
  return warnings;
}

void printWarnings(const std::vector<std::string>& warnings) {
  for (const std::string& warning : warnings) std::cerr << "patchkit: warning: " << warning << "\n";
}
