/*
 * Checks folder arguments in order and stops at the first bad one, so later ones go unreported; an
 * empty list passes.
 */
#include "tools/folder_arguments.h"

#include <filesystem>

#include "tools/error_line.h"
#include "tools/text_encoding.h"

bool allFolders(std::initializer_list<std::string> paths) {
  for (const std::string& path : paths) {
    std::error_code error;
    if (!std::filesystem::is_directory(pathFromUtf8(path), error)) {
      errorLine() << path << ": not a folder\n";
      return false;
    }
  }
  return true;
}
