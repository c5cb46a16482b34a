/*
 * Judges a payload name by its text alone, without asking the disk.
 */
#include "tools/outside_paths.h"

#include <algorithm>

bool leavesGameFolder(std::string_view name) {
  if (name.starts_with('\\') || name.starts_with('/')) return true;
  if (name.size() >= 2 && name[1] == ':') return true;
  for (std::size_t start = 0; start <= name.size();) {
    const std::size_t end = std::min(name.find_first_of("\\/", start), name.size());
    // Whole parts are compared: "a\..\b" is caught, "a..b" is not.
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}
