#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "engine/byte_view.h"
#include "tools/pack/game_tree.h"
#include "tools/package_listing.h"
#include "tools/terminal_progress.h"

// How the files that a package leaves alone are checked.
enum class UntouchedFiles {
  // By their names: the caller compared their contents already, as pack's diff did.
  AlreadyCompared,
  // Byte for byte.
  Compare,
};

// Proves that each OLD with `package` applied equals NEW: `oldRoots` are the OLDs' folders and
// `oldTrees` their files, in the same order, and `newTree` is NEW's files. The package, which names
// what `listing` lists, is applied with the installer's engine (answering Yes to any question) to
// each OLD through a VerifyingFileSystem: OLD's files are read and never changed, and every file
// that the installer writes is compared with NEW's as it is written (loose files byte for byte,
// rebuilt archives by their entries' names and contents, and as a zip reader reads them) and kept
// nowhere. Then each file that the package names must be as NEW has it (written, gone, or left as
// OLD's and the same), and every file the package leaves alone must be in both trees, the same as
// `untouched` says: by name alone where pack's diff compared them (so each OLD costs what the
// package touches in it), byte for byte for verify (so each OLD costs its whole tree). Returns one
// warning per kind of difference that the installer cannot avoid. Throws ToolError naming the first
// file that comes out wrong, or the installer's text when the package does not apply, and, where
// there are several OLDs, the OLD.
std::vector<std::string> verifyPackage(ByteView package, const PackageListing& listing,
                                       std::span<const std::filesystem::path> oldRoots,
                                       std::span<const GameTree> oldTrees, const GameTree& newTree,
                                       UntouchedFiles untouched, TerminalProgress& progress);

// Throws the ToolError for a package that does not apply, with the installer's `text` and the
// failure's `detail`.
[[noreturn]] void packageDoesNotApply(const std::string& text, const std::string& detail);

// Prints each warning on standard error, a line each.
void printWarnings(const std::vector<std::string>& warnings);
