/*
 * Construction makes the folder or throws, so the destructor has a folder of its own to remove.
 */
#include "tools/pack/temporary_folder.h"

#include <optional>
#include <system_error>

#include "tools/pack/pack_error.h"
#include "tools/platform.h"

namespace fs = std::filesystem;

TemporaryFolder::TemporaryFolder(const std::string& prefix) {
  std::optional<fs::path> made = makeTemporaryFolder(prefix);
  if (!made) throw PackError("cannot make a temporary folder");
  path_ = std::move(*made);
}

TemporaryFolder::~TemporaryFolder() {
  // An exception leaving a destructor would end the program.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}
