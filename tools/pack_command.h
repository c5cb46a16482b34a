#pragma once

#include <cstdint>
#include <string>

#include "tools/tree_arguments.h"

namespace CLI {
class App;
}

// `patchkit pack --old OLD_DIR [--old OLD_DIR ...] --new NEW_DIR --version N [--x86-filter]
// [--dict-size BYTES] [--no-verify] -o PACKAGE`: builds the package that brings each OLD to NEW.
class PackCommand {
 public:
  // Adds the subcommand's options to `command`.
  void define(CLI::App& command);

  // Packs, verifies (unless told not to) and writes the package; returns the exit code: 0
  // written; 1 packing or verification failed, naming the file concerned, and nothing is
  // written; 64 an OLD_DIR or NEW_DIR is no folder.
  int run() const;

 private:
  TreeArguments trees_;
  std::string output_;
  std::int64_t version_ = 0;
  std::uint32_t dictionarySize_ = 32u << 20;
  bool x86Filter_ = false;
  bool noVerify_ = false;
};
