#pragma once

#include <string>

namespace CLI {
class App;
}

// `patchkit info [--json] PACKAGE`: verifies and unpacks a package file and lists its records.
class InfoCommand {
 public:
  // Adds the subcommand's options to `command`.
  void define(CLI::App& command);

  // Lists the package on standard output and returns the exit code: 0 listed; 1 the package
  // failed, with the text the installer would show on standard error; 64 the file cannot be
  // read.
  int run() const;

 private:
  std::string package_;
  bool json_ = false;
};
