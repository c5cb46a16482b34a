/*
 * Turns the failures a command expects into a line on stderr and an exit code; exceptions of other
 * types pass through to the caller.
 */
#include "tools/pack_error.h"

#include <filesystem>
#include <iostream>

#include "tools/exit_codes.h"
#include "tools/text_encoding.h"

int reportingPackErrors(const std::function<int()>& work) {
  try {
    return work();
  } catch (const PackError& error) {
    std::cerr << "patchkit: " << error.what() << "\n";
  } catch (const std::invalid_argument& error) {
    std::cerr << "patchkit: " << error.what() << "\n";
  } catch (const std::filesystem::filesystem_error& error) {
    std::cerr << "patchkit: " << error.what() << "\n";
  }
  return kExitPackageFailed;
}

bool allFolders(std::initializer_list<std::string> paths) {
  for (const std::string& path : paths) {
    // With an error code, a path that is missing or cannot be examined counts as no folder instead
    // of throwing.
    std::error_code error;
    if (!std::filesystem::is_directory(pathFromUtf8(path), error)) {
      std::cerr << "patchkit: " << path << ": not a folder\n";
      return false;
    }
  }
  return true;
}
