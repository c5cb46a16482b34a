#pragma once

#include <string>

#include "tools/tree_arguments.h"

namespace CLI {
class App;
}

// `patchkit verify --old OLD_DIR [--old OLD_DIR ...] --new NEW_DIR PACKAGE`: checks that a
// package brings each OLD to NEW, as pack does after packing.
class VerifyCommand {
 public:
  // Adds the subcommand's options to `command`.
  void define(CLI::App& command);

  // Returns the exit code: 0 the package brings each OLD to NEW (warnings aside); 1 it does not,
  // naming the first file that comes out wrong; 64 a folder or the package cannot be used.
  int run() const;

 private:
  TreeArguments trees_;
  std::string package_;
};
