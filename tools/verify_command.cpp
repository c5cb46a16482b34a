/*
 * Defines and carries out the check of a package against real game folders. Parsing must have
 * filled the members that define binds before run reads them. Unusable folders or an unmapped
 * package end the run early; after that the package is listed, the trees are scanned, and
 * verifyPackage gets the results.
 */
#include "tools/verify_command.h"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <optional>

#include "engine/install_failure.h"
#include "resources/message_resource.h"
#include "tools/exit_codes.h"
#include "tools/failure_report.h"
#include "tools/mapped_file.h"
#include "tools/pack/game_tree.h"
#include "tools/pack/pack_verification.h"
#include "tools/package_listing.h"
#include "tools/terminal_progress.h"
#include "tools/text_encoding.h"
#include "tools/tool_error.h"

namespace fs = std::filesystem;

void VerifyCommand::define(CLI::App& command) {
  trees_.define(command);
  command.add_option("PACKAGE", package_, "The package file to check")->required();
}

int VerifyCommand::run() const {
  if (!trees_.allFolders()) return kExitUsage;
  const std::optional<MappedFile> package = mapFileOrReport(package_);
  if (!package) return kExitUsage;
  return reportingToolErrors([&] {
    PackageListing listing;
    try {
      listing = listPackage(package->bytes());
    } catch (const InstallFailure& failure) {
      packageDoesNotApply(utf16ToUtf8(failure.text(shippedMessages())),
                          describeFailure(failure.detail()));
    }
    // Lives inside the lambda, so an exception unwinds it, ending its line, before
    // reportingToolErrors prints the message.
    TerminalProgress progress;
    const std::vector<fs::path> oldRoots = trees_.oldRoots();
    const std::vector<GameTree> oldTrees = scanGameTrees(oldRoots, progress);
    const GameTree newTree = scanGameTree(pathFromUtf8(trees_.newDir), progress, "NEW");
    // Keeps the warnings off the progress line; verifyPackage can still show progress on a new
    // one.
    progress.endLine();
    printWarnings(newTreeWarnings(newTree));
    printWarnings(verifyPackage(package->bytes(), listing, oldRoots, oldTrees, newTree,
                                UntouchedFiles::Compare, progress));
    return kExitOk;
  });
}
