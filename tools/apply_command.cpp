#include "tools/apply_command.h"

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
#include "tools/failure_report.h"
#include "tools/mapped_file.h"
#include "tools/outside_paths.h"
#include "tools/package_listing.h"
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

// Makes `folder` the current folder; false when it is no folder or cannot be entered. The
// engine names files relative to the current folder, so this is where the run needs the folder's
// full name, which the standard library passes to the system whole (wide on Windows).
bool enterFolder(const std::filesystem::path& folder) {
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return false;
  std::filesystem::current_path(folder, error);
  return !error;
}

}  // namespace

bool ApplyCommand::namesStayInside(const PatchPackage& package) const {
  std::optional<std::string> outside;
  try {
    outside = firstNameOutside(listPackage(package));
  } catch (const InstallFailure& failure) {
    // The installer's own report comes first: it is what a player would see.
    reportFailure(failure);
    std::cerr << "patchkit: " << package_ << ": the payload cannot be walked whole, so not all "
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
  if (!enterFolder(pathFromUtf8(gameDir_))) {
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
    const CancelOnInterrupt cancelOnInterrupt(flags);
    runInstall({host, flags, shippedMessages(), systemFileSystem(),
                [&] { return unpacked ? std::move(*unpacked) : unpackPackage(package->bytes()); }});
  }
  if (flags.installDone) return kExitOk;
  return host.errorShown() ? kExitPackageFailed : kExitQuiet;
}
