#include "tools/pack_command.h"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>

#include "authoring/package_writer.h"
#include "authoring/payload_writer.h"
#include "tools/exit_codes.h"
#include "tools/game_tree.h"
#include "tools/pack_error.h"
#include "tools/pack_verification.h"
#include "tools/platform.h"
#include "tools/text_encoding.h"
#include "tools/tree_diff.h"

namespace fs = std::filesystem;

namespace {

// Shows the compression's progress on a terminal; stays quiet elsewhere.
PackProgress terminalProgress() {
  if (!isTerminal(StandardStream::Error)) return {};
  return [shown = -1](std::uint64_t done, std::uint64_t total) mutable {
    const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
    if (percent == shown) return;
    shown = percent;
    std::cerr << "\rcompressing: " << percent << "%" << (percent == 100 ? "\n" : "") << std::flush;
  };
}

void writeFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw PackError(utf8FromPath(path) + ": cannot be written");
}

}  // namespace

void PackCommand::define(CLI::App& command) {
  command.add_option("--old", oldDir_, "The game folder as players have it")->required();
  command.add_option("--new", newDir_, "The game folder as it should become")->required();
  command.add_option("--version", version_, "The patch level that the package brings")
      ->required()
      ->check(CLI::Range(std::int64_t{std::numeric_limits<std::int32_t>::min()},
                         std::int64_t{std::numeric_limits<std::int32_t>::max()}));
  command.add_flag("--x86-filter", x86Filter_, "Run the x86 branch filter before compressing");
  command.add_option("--dict-size", dictionarySize_, "The LZMA dictionary in bytes")
      ->check(CLI::Range(4096u, 1u << 30));
  command.add_flag("--no-verify", noVerify_,
                   "Do not apply the package to a copy of OLD to check it");
  command.add_option("-o,--output", output_, "The package file to write")->required();
}

int PackCommand::run() const {
  if (!allFolders({oldDir_, newDir_})) return kExitUsage;
  return reportingPackErrors([this] {
    const fs::path oldRoot = pathFromUtf8(oldDir_);
    const fs::path newRoot = pathFromUtf8(newDir_);
    const PayloadContent content = diffTrees(scanGameTree(oldRoot), scanGameTree(newRoot),
                                             static_cast<std::uint32_t>(version_));
    const std::vector<std::uint8_t> package = writePackage(
        writePayload(content), {.dictionarySize = dictionarySize_, .x86Filter = x86Filter_},
        terminalProgress());
    if (!noVerify_) printWarnings(verifyPackage(package, oldRoot, newRoot));
    writeFile(pathFromUtf8(output_), package);
    return kExitOk;
  });
}
