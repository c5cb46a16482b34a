#pragma once

#include <stdexcept>

// Why an executable cannot become an installer: what it is not, lacks or holds that a rewrite of
// its resources could not keep. The text does not name the file.
class UnusableImage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
