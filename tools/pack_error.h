#pragma once

#include <stdexcept>

// Why a package could not be packed or did not verify; the text names the file concerned.
class PackError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
