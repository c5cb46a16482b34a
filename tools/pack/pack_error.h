#pragma once

#include <functional>
#include <stdexcept>
#include <string>

// Why a package could not be packed or did not verify; the text names the file concerned.
class PackError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs `work` and returns its exit code; a PackError, or a file-system error, is printed on
// standard error and gives the exit code for a failed package.
int reportingPackErrors(const std::function<int()>& work);
