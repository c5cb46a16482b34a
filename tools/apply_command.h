#pragma once

#include <string>

#include "engine/patch_package.h"

namespace CLI {
class App;
}

// `patchkit apply [--answer=yes|no] [--allow-outside-paths] PACKAGE GAME_DIR`: runs the
// installer's engine on a game folder, with a package file in place of the installer's
// resource. A package from elsewhere is refused before anything changes when a name of it would
// reach outside GAME_DIR (or when its payload cannot be walked whole, so that its names cannot
// all be seen), unless outside paths are allowed. SIGINT and SIGTERM (Ctrl+C and Ctrl+Break on
// Windows) cancel at the run's next test point.
class ApplyCommand {
 public:
  // Adds the subcommand's options to `command`.
  void define(CLI::App& command);

  // Runs the install and returns the exit code: 0 installed; 1 a failure was reported, or the
  // package was refused for its names; 2 it ended quietly (the answer No, or a cancel); 64 the
  // package cannot be read or GAME_DIR is no folder.
  int run() const;

 private:
  // Whether every name of `package` stays inside the game folder; says on stderr why not.
  bool namesStayInside(const PatchPackage& package) const;

  std::string package_;
  std::string gameDir_;
  std::string answer_;
  bool allowOutsidePaths_ = false;
};
