#pragma once

#include <string>

namespace CLI {
class App;
}

// `patchkit apply [--answer=yes|no] [--allow-outside-paths] PACKAGE GAME_DIR`: runs the
// installer's engine on a game folder, with a package file in place of the installer's
// resource. A package from elsewhere is refused, with nothing changed, when a name of it would
// reach outside GAME_DIR, unless outside paths are allowed: the run meets every name before it
// commits anything, and stops at the first such name. A name on whose way below GAME_DIR stands
// a link (a symbolic link; on Windows a junction or another reparse point), or that is itself a
// link where the run reads or replaces it, is refused as the installer refuses it, unless links
// are to be followed (a publisher's own trees). A folder that another run (an installer
// or another apply) is changing is refused, with nothing changed: the run holds the folder's
// FolderLock from before its first change to its end. SIGINT and SIGTERM (Ctrl+C and
// Ctrl+Break on Windows) cancel at the run's next test point.
class ApplyCommand {
 public:
  // Adds the subcommand's options to `command`.
  void define(CLI::App& command);

  // Runs the install and returns the exit code: 0 installed; 1 a failure was reported, the
  // package was refused for its names, or another run holds GAME_DIR; 2 it ended quietly (the
  // answer No, or a cancel); 64 the package cannot be read, or GAME_DIR is no folder or cannot
  // be opened.
  int run() const;

 private:
  std::string package_;
  std::string gameDir_;
  std::string answer_;
  bool allowOutsidePaths_ = false;
  bool followLinks_ = false;
};
