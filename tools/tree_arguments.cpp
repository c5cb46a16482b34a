/*
 * Declares the folder options with CLI11 and turns their values into checked paths. Parsing fills
 * the fields that define binds by reference, so the object must stay in place until then, and
 * allFolders and oldRoots are of use only afterwards.
 */
#include "tools/tree_arguments.h"

#include <CLI/CLI.hpp>

#include "tools/error_line.h"
#include "tools/text_encoding.h"

void TreeArguments::define(CLI::App& command) {
  command
      .add_option(
          "--old", oldDirs,
          "The game folder as players have it; several (--old A --old B, or --old A B) for a "
          "package that brings each of them to NEW")
      ->required();
  command.add_option("--new", newDir, "The game folder as it should become")->required();
}

bool TreeArguments::allFolders() const {
  std::vector<std::string> paths = oldDirs;
  paths.push_back(newDir);
  for (const std::string& path : paths) {
    // Given an error code, is_directory returns false for a missing folder instead of throwing.
    std::error_code error;
    if (!std::filesystem::is_directory(pathFromUtf8(path), error)) {
      errorLine() << path << ": not a folder\n";
      return false;
    }
  }
  return true;
}

std::vector<std::filesystem::path> TreeArguments::oldRoots() const {
  std::vector<std::filesystem::path> roots;
  for (const std::string& dir : oldDirs) roots.push_back(pathFromUtf8(dir));
  return roots;
}
