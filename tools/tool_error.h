#pragma once

#include <functional>
#include <stdexcept>
#include <string>

// Why a command could not do its work with the user's files: a file that cannot be read or
// written, a tree or an archive that cannot be packed, a package that did not verify. The text
// names the file concerned.
class ToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs `work` and returns its exit code; a ToolError, or a file-system error, is printed on
// standard error and gives the exit code for a failed package.
int reportingToolErrors(const std::function<int()>& work);
