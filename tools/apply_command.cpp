#include "tools/apply_command.h"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <optional>

#include "engine/disk.h"
#include "engine/folder_lock.h"
#include "engine/held_file_system.h"
#include "engine/install_failure.h"
#include "engine/install_flags.h"
#include "engine/install_run.h"
#include "engine/payload_name.h"
#include "engine/windows1251.h"
#include "resources/message_resource.h"
#include "tools/console_host.h"
#include "tools/error_line.h"
#include "tools/exit_codes.h"
#include "tools/mapped_file.h"
#include "tools/platform.h"
#include "tools/text_encoding.h"

namespace {

// Routes the user's interrupt (SIGINT, SIGTERM; Ctrl+C on Windows) to `flags` while it lives.
class CancelOnInterrupt {
 public:
  explicit CancelOnInterrupt(InstallFlags& flags) { routeInterruptsTo(&flags); }
  ~CancelOnInterrupt() { routeInterruptsTo(nullptr); }
  CancelOnInterrupt(const CancelOnInterrupt&) = delete;
  CancelOnInterrupt& operator=(const CancelOnInterrupt&) = delete;
};

}  // namespace

void ApplyCommand::define(CLI::App& command) {
  command
      .add_option("--answer", answer_,
                  "Answer every question so; without it questions are asked on the "
                  "terminal, and answered no when there is none")
      ->check(CLI::IsMember({"yes", "no"}));
  command.add_flag("--allow-outside-paths", allowOutsidePaths_,
                   "Apply a package whose names reach outside GAME_DIR (absolute paths, drive "
                   "prefixes); without it such a package is refused. A '..' part is refused "
                   "always");
  command.add_flag("--follow-links", followLinks_,
                   "Follow symbolic links (on Windows, junctions and other reparse points) on the "
                   "way to a name below GAME_DIR, as in a publisher's own trees; without it such "
                   "a name is refused, as the installer refuses it, with nothing changed");
  command.add_option("PACKAGE", package_, "The package file to apply")->required();
  command.add_option("GAME_DIR", gameDir_, "The game folder to bring to the package's level")
      ->required();
}

int ApplyCommand::run() const {
  const std::optional<MappedFile> package = mapFileOrReport(package_);
  if (!package) return kExitUsage;
  const std::filesystem::path gameDir = pathFromUtf8(gameDir_);
  std::error_code notFolder;
  if (!std::filesystem::is_directory(gameDir, notFolder)) {
    errorLine() << gameDir_ << ": not a folder\n";
    return kExitUsage;
  }
  // GAME_DIR is opened here once; every name of the run is reached from this handle, through
  // the folders that the run holds below it.
  HeldFileSystem files(windows1251DiskIn(gameDir), followLinks_ ? Links::Followed : Links::Refused);
  if (files.topError() != 0) {
    errorLine() << gameDir_ << ": cannot open the folder: error " << files.topError() << " ("
                << systemErrorText(files.topError()) << ")\n";
    return kExitUsage;
  }
  // Taken before the first change and held to the end: two runs on one folder would each
  // commit part of their work and leave it half new.
  const FolderLock lock(gameDir.native());
  if (!lock.held()) {
    // The folder is open: what fails here is the lock itself (on Windows, its mutexes).
    if (lock.failure() != 0) {
      errorLine() << gameDir_ << ": cannot take the folder's lock: error " << lock.failure() << " ("
                  << systemErrorText(lock.failure()) << "); nothing was changed\n";
      return kExitPackageFailed;
    }
    errorLine() << gameDir_ << ": another installer or patchkit apply is changing this folder; "
                << "nothing was changed\n";
    return kExitPackageFailed;
  }

  ConsoleHost host(answer_.empty() ? std::nullopt : std::optional<bool>(answer_ == "yes"));
  InstallFlags flags;
  // The first name that reaches outside the game folder ends the run quietly, before anything
  // was committed; it is reported here.
  std::optional<std::string> outside;
  const auto admitName = [&](const std::string& name) {
    if (allowOutsidePaths_ || !leavesGameFolder(name)) return;
    outside = name;
    throw InstallFailure::quiet({"refuse a name outside the game folder", name});
  };
  InstallOutcome outcome;
  {
    const CancelOnInterrupt cancelOnInterrupt(flags);
    outcome = runInstall({host, flags, shippedMessages(), files, [&] { return package->bytes(); },
                          admitName, followLinks_});
  }
  if (outside) {
    errorLine() << package_ << ": the package names a file outside the game folder ("
                << windows1251ToUtf8(*outside) << "); nothing was changed. To apply it anyway, "
                << "give --allow-outside-paths\n";
    return kExitPackageFailed;
  }
  switch (outcome) {
    case InstallOutcome::Installed:
      return kExitOk;
    case InstallOutcome::Reported:
      return kExitPackageFailed;
    case InstallOutcome::Quiet:
      break;
  }
  return kExitQuiet;
}
