#include "tools/apply_command.h"

#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <optional>

#include "engine/file_system.h"
#include "engine/install_failure.h"
#include "engine/install_flags.h"
#include "engine/install_run.h"
#include "resources/message_resource.h"
#include "tools/console_host.h"
#include "tools/exit_codes.h"
#include "tools/mapped_file.h"
#include "tools/outside_paths.h"
#include "tools/package_listing.h"
#include "tools/text_encoding.h"

namespace {

InstallFlags* signalledFlags = nullptr;

extern "C" void requestCancel(int) {
  if (signalledFlags != nullptr) signalledFlags->cancelRequested.store(true);
}

// Routes SIGINT and SIGTERM to `flags` while it lives. Interrupted reads resume, so a question
// on the terminal still waits for its answer.
class CancelOnSignals {
 public:
  explicit CancelOnSignals(InstallFlags& flags) {
    static_assert(std::atomic<bool>::is_always_lock_free);
    signalledFlags = &flags;
    struct sigaction action {};
    action.sa_handler = requestCancel;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previousInt_);
    sigaction(SIGTERM, &action, &previousTerm_);
  }
  ~CancelOnSignals() {
    sigaction(SIGINT, &previousInt_, nullptr);
    sigaction(SIGTERM, &previousTerm_, nullptr);
    signalledFlags = nullptr;
  }
  CancelOnSignals(const CancelOnSignals&) = delete;
  CancelOnSignals& operator=(const CancelOnSignals&) = delete;

 private:
  struct sigaction previousInt_ {};
  struct sigaction previousTerm_ {};
};

}  // namespace

bool ApplyCommand::namesStayInside(const PatchPackage& package) const {
  std::optional<std::string> outside;
  try {
    outside = firstNameOutside(listPackage(package));
  } catch (const InstallFailure&) {
    std::cerr << "patchkit: " << package_ << ": the payload ends inside a record, so not all "
              << "of its names can be checked; nothing was changed\n";
    return false;
  }
  if (!outside) return true;
  std::cerr << "patchkit: " << package_ << ": the package names a file outside the game folder ("
            << windows1251ToUtf8(*outside) << "); nothing was changed. To apply it anyway, "
            << "give --allow-outside-paths\n";
  return false;
}

void ApplyCommand::define(CLI::App& command) {
  command
      .add_option("--answer", answer_,
                  "Answer every question so; without it questions are asked on the "
                  "terminal, and answered no when there is none")
      ->check(CLI::IsMember({"yes", "no"}));
  command.add_flag("--allow-outside-paths", allowOutsidePaths_,
                   "Apply a package whose names reach outside GAME_DIR (absolute paths, drive "
                   "prefixes, '..' parts); without it such a package is refused");
  command.add_option("PACKAGE", package_, "The package file to apply")->required();
  command.add_option("GAME_DIR", gameDir_, "The game folder to bring to the package's level")
      ->required();
}

int ApplyCommand::run() const {
  const std::optional<MappedFile> package = mapFileOrReport(package_);
  if (!package) return kExitUsage;
  std::error_code error;
  if (!std::filesystem::is_directory(gameDir_, error) || ::chdir(gameDir_.c_str()) != 0) {
    std::cerr << "patchkit: " << gameDir_ << ": not a folder that can be entered\n";
    return kExitUsage;
  }

  // Unpacked once: the names are checked in the very payload that the run then applies. A
  // package that does not unpack is left to the run, which reports it as the installer would.
  std::optional<PatchPackage> unpacked;
  try {
    unpacked = unpackPackage(package->bytes());
  } catch (const InstallFailure&) {
  }
  if (unpacked && !allowOutsidePaths_ && !namesStayInside(*unpacked)) return kExitPackageFailed;

  ConsoleHost host(answer_.empty() ? std::nullopt : std::optional<bool>(answer_ == "yes"));
  InstallFlags flags;
  {
    const CancelOnSignals cancelOnSignals(flags);
    runInstall({host, flags, shippedMessages(), systemFileSystem(), [&] {
                  return unpacked ? std::move(*unpacked) : unpackPackage(package->bytes());
                }});
  }
  if (flags.installDone) return kExitOk;
  return host.errorShown() ? kExitPackageFailed : kExitQuiet;
}
