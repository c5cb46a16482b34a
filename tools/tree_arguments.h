#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace CLI {
class App;
}

// The game folders that pack and verify compare: one OLD or more, each as some players hold the
// game, and NEW, as it should become. Paths in UTF-8, as given.
struct TreeArguments {
  std::vector<std::string> oldDirs;
  std::string newDir;

  // Adds --old (given again, or followed by several folders) and --new to `command`.
  void define(CLI::App& command);

  // Whether every one of them is a folder; says which is not on standard error.
  bool allFolders() const;

  // The OLDs' folders, in the order given.
  std::vector<std::filesystem::path> oldRoots() const;
};
