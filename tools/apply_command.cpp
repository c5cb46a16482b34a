#include "tools/apply_command.h"

#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <optional>

#include "engine/file_system.h"
#include "engine/install_flags.h"
#include "engine/install_run.h"
#include "resources/message_resource.h"
#include "tools/console_host.h"
#include "tools/exit_codes.h"
#include "tools/mapped_file.h"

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

void ApplyCommand::define(CLI::App& command) {
  command
      .add_option("--answer", answer_,
                  "Answer every question so; without it questions are asked on the "
                  "terminal, and answered no when there is none")
      ->check(CLI::IsMember({"yes", "no"}));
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

  ConsoleHost host(answer_.empty() ? std::nullopt : std::optional<bool>(answer_ == "yes"));
  InstallFlags flags;
  {
    const CancelOnSignals cancelOnSignals(flags);
    runInstall({host, flags, shippedMessages(), systemFileSystem(),
                [&package] { return package->bytes(); }});
  }
  if (flags.installDone) return kExitOk;
  return host.errorShown() ? kExitPackageFailed : kExitQuiet;
}
