#include "tools/pack/game_tree.h"

#include <optional>

#include "engine/payload_name.h"
#include "engine/version_stamp.h"
#include "tools/pack/pack_error.h"
#include "tools/text_encoding.h"

namespace fs = std::filesystem;

namespace {

std::string payloadName(const fs::path& relative, const fs::path& full) {
  const std::string shown = utf8FromPath(full);
  const std::u8string generic = relative.generic_u8string();
  const std::string path(generic.begin(), generic.end());
  for (const fs::path& part : relative) {
    if (utf8FromPath(part).find('\\') != std::string::npos) {
      throw PackError(shown + ": a backslash inside a name cannot be carried");
    }
  }
  const std::optional<std::string> name = payloadNameOf(path);
  if (!name) throw PackError(shown + ": the name cannot be written in Windows-1251");
  if (const std::optional<std::string> why = whyWindowsCannotHold(*name)) {
    throw PackError(shown + ": Windows cannot hold this name as a file (" + *why + ")");
  }
  if (isStagingName(*name)) {
    throw PackError(shown + ": the name ends in \"" + std::string(kStagingSuffix) +
                    "\", which the installer keeps for its staging files");
  }
  return *name;
}

}  // namespace

const GameTree::Files::value_type* GameTree::findSame(const std::string& name) const {
  const auto found = byLowerCase_.find(lowerCaseName(name));
  return found == byLowerCase_.end() ? nullptr : &*found->second;
}

void GameTree::add(std::string name, fs::path path) {
  const std::string lowered = lowerCaseName(name);
  const auto clash = [&](const fs::path& other, const char* how) {
    throw PackError(utf8FromPath(path) + " and " + utf8FromPath(other) + how);
  };
  if (const auto* same = findSame(name)) {
    clash(same->second, ": one file on Windows, which compares names ignoring case");
  }
  if (const auto folder = folders_.find(lowered); folder != folders_.end()) {
    clash(folder->second->second, ": a file of the name of a folder on Windows");
  }
  const auto added = files_.emplace(std::move(name), std::move(path)).first;
  byLowerCase_.emplace(lowered, added);
  for (std::size_t slash = lowered.find('\\'); slash != std::string::npos;
       slash = lowered.find('\\', slash + 1)) {
    const std::string folder = lowered.substr(0, slash);
    if (const auto file = byLowerCase_.find(folder); file != byLowerCase_.end()) {
      clash(file->second->second, ": a file of the name of a folder on Windows");
    }
    folders_.emplace(folder, added);
  }
}

bool GameTree::holdsFolder(const std::string& name) const {
  return folders_.count(lowerCaseName(name)) != 0;
}

GameTree scanGameTree(const fs::path& root) {
  GameTree tree;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_directory()) continue;
    if (!entry.is_regular_file()) {
      throw PackError(utf8FromPath(entry.path()) + ": neither a file nor a folder");
    }
    const fs::path relative = entry.path().lexically_relative(root);
    std::string name = payloadName(relative, entry.path());
    if (lowerCaseName(name) == kStampFileName) continue;
    tree.add(std::move(name), entry.path());
  }
  return tree;
}

std::vector<GameTree> scanGameTrees(std::span<const fs::path> roots) {
  std::vector<GameTree> trees;
  for (const fs::path& root : roots) trees.push_back(scanGameTree(root));
  return trees;
}
