/*
 * Walks a game folder recursively and maps each file's payload name to its path on disk, with the
 * first name or entry that cannot be carried ending the scan.
 */
#include "tools/game_tree.h"

#include <optional>

#include "engine/version_stamp.h"
#include "tools/pack_error.h"
#include "tools/text_encoding.h"

namespace fs = std::filesystem;

namespace {

// Joins the parts itself, so the disk's own separator never gets in: data/a.txt becomes
// data\a.txt.
std::string payloadName(const fs::path& relative, const fs::path& full) {
  std::string name;
  for (const fs::path& part : relative) {
    const std::optional<std::string> encoded = utf8ToWindows1251(utf8FromPath(part));
    if (!encoded) {
      throw PackError(utf8FromPath(full) + ": the name cannot be written in Windows-1251");
    }
    // Left in, it would read as a separator and split one name into two parts.
    if (encoded->find('\\') != std::string::npos) {
      throw PackError(utf8FromPath(full) + ": a backslash inside a name cannot be carried");
    }
    if (!name.empty()) name += '\\';
    name += *encoded;
  }
  return name;
}

}  // namespace

GameTree scanGameTree(const fs::path& root) {
  GameTree tree;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_directory()) continue;
    if (!entry.is_regular_file()) {
      throw PackError(utf8FromPath(entry.path()) + ": neither a file nor a folder");
    }
    const fs::path relative = entry.path().lexically_relative(root);
    if (relative == kStampFileName) continue;
    tree.emplace(payloadName(relative, entry.path()), entry.path());
  }
  return tree;
}
