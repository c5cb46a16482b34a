#pragma once

#include <string>

// What checking a file that the installer wrote against NEW's file of its name found.
struct WrittenCheck {
  // The installer closed the file: the check saw all of it.
  bool closed = false;
  // The file is NEW's, byte for byte.
  bool sameBytes = false;
  // Why its content is not NEW's, beginning "differs from NEW"; empty when it is.
  std::string difference;
};
