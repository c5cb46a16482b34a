#include "tools/pack_command.h"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <limits>
#include <string>

#include "authoring/package_writer.h"
#include "authoring/payload_writer.h"
#include "tools/exit_codes.h"
#include "tools/file_streams.h"
#include "tools/mapped_file.h"
#include "tools/pack/game_tree.h"
#include "tools/pack/pack_verification.h"
#include "tools/pack/tree_diff.h"
#include "tools/package_listing.h"
#include "tools/pending_file.h"
#include "tools/terminal_progress.h"
#include "tools/text_encoding.h"
#include "tools/tool_error.h"

namespace fs = std::filesystem;

namespace {

// Shows the compression's progress on `progress`.
PackProgress compressionProgress(TerminalProgress& progress) {
  if (!progress.shown()) return {};
  return [&progress, shown = -1](std::uint64_t done, std::uint64_t total) mutable {
    const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
    if (percent == shown) return;
    shown = percent;
    progress.show("compressing: " + std::to_string(percent) + "%", true);
  };
}

}  // namespace

void PackCommand::define(CLI::App& command) {
  trees_.define(command);
  command.add_option("--version", version_, "The patch level that the package brings")
      ->required()
      ->check(CLI::Range(std::int64_t{std::numeric_limits<PatchVersion>::min()},
                         std::int64_t{std::numeric_limits<PatchVersion>::max()}));
  command.add_flag("--x86-filter", x86Filter_, "Run the x86 branch filter before compressing");
  command.add_option("--dict-size", dictionarySize_, "The LZMA dictionary in bytes")
      ->check(CLI::Range(4096u, 1u << 30));
  command.add_flag("--no-verify", noVerify_, "Do not check the package by applying it to OLD");
  command.add_option("-o,--output", output_, "The package file to write")->required();
}

int PackCommand::run() const {
  if (!trees_.allFolders()) return kExitUsage;
  return reportingToolErrors([this] {
    const std::vector<fs::path> oldRoots = trees_.oldRoots();
    TerminalProgress progress;
    const std::vector<GameTree> oldTrees = scanGameTrees(oldRoots, progress);
    const GameTree newTree = scanGameTree(pathFromUtf8(trees_.newDir), progress, "NEW");
    progress.endLine();
    printWarnings(newTreeWarnings(newTree));

    // The payload goes to a file beside the package as the trees are read, and is compressed
    // from there: on the disk the package goes to, not in a temporary folder that may be
    // memory. It is gone once the package is written.
    const fs::path output = pathFromUtf8(output_);
    PendingFile package(output, ".tmp");
    PackageListing listing;
    {
      const PendingFile payloadFile(output, ".payload.tmp");
      {
        OutputFile payload(payloadFile.path());
        PayloadWriter writer(payload, static_cast<PatchVersion>(version_));
        listing = diffTrees(oldTrees, newTree, writer, progress);
        payload.close();
      }
      progress.endLine();
      InputFile payload(payloadFile.path());
      OutputFile out(package.path());
      writePackage(payload, listing.payloadSize, out,
                   {.dictionarySize = dictionarySize_, .x86Filter = x86Filter_},
                   compressionProgress(progress));
      out.close();
      progress.endLine();
    }

    if (!noVerify_) {
      const MappedFile written(package.path());
      // The trees as they were scanned: the files made beside the package since are no part of
      // them, should the package go into one of them.
      printWarnings(verifyPackage(written.bytes(), listing, oldRoots, oldTrees, newTree,
                                  UntouchedFiles::AlreadyCompared, progress));
    }
    package.commit();
    return kExitOk;
  });
}
