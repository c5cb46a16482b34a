/*
 * Walks a folder tree into a GameTree, and warns of what in NEW's tree a package or the installer
 * cannot handle. TreeScan::walk() goes down folder by folder, resolves links, has payloadName()
 * check and convert the names, and hands them to GameTree::add(), which refuses names that clash
 * when case is ignored. Empty folders are gathered apart and added after the walk, because a
 * folder further up may still take their place. What rules a tree out is thrown as a ToolError;
 * newTreeWarnings() returns the milder findings as text.
 */
#include "tools/pack/game_tree.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "engine/payload_name.h"
#include "engine/version_stamp.h"
#include "engine/windows1251.h"
#include "tools/platform.h"
#include "tools/text_encoding.h"
#include "tools/tool_error.h"

namespace fs = std::filesystem;

namespace {

std::string payloadName(const fs::path& relative, const fs::path& full) {
  const std::string shown = utf8FromPath(full);
  const std::u8string generic = relative.generic_u8string();
  const std::string path(generic.begin(), generic.end());
  for (const fs::path& part : relative) {
    // Backslashes separate the folders of a payload name, so one inside a part, which some systems
    // allow, would be read as a folder.
    if (utf8FromPath(part).find('\\') != std::string::npos) {
      throw ToolError(shown + ": a backslash inside a name cannot be carried");
    }
  }
  const std::optional<std::string> name = payloadNameOf(path);
  if (!name) throw ToolError(shown + ": the name cannot be written in Windows-1251");
  if (const std::optional<std::string> why = whyWindowsCannotHold(*name)) {
    throw ToolError(shown + ": Windows cannot hold this name as a file (" + *why + ")");
  }
  if (isStagingName(*name)) {
    throw ToolError(shown + ": the name ends in \"" + std::string(kStagingSuffix) +
                    "\", which the installer keeps for its staging files");
  }
  return *name;
}

// Whether the canonical path `inner` is `outer` or lies below it.
bool within(const fs::path& inner, const fs::path& outer) {
  // Compares whole parts of the paths, not characters: /game/data lies within /game, and /game2
  // does not. A path is within itself.
  return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first == outer.end();
}

// One walk of a tree, which follows the links that stay inside it.
class TreeScan {
 public:
  TreeScan(const fs::path& root, TerminalProgress& progress, std::string_view label)
      : root_(root), progress_(progress), label_(label) {}

  GameTree run() {
    std::error_code error;
    realRoot_ = resolvedPath(root_, error);
    if (error) throw ToolError(utf8FromPath(root_) + ": " + error.message());
    walk(root_, realRoot_);
    for (fs::path& folder : emptyFolders_) tree_.addEmptyFolder(std::move(folder));
    progress_.show(shownCount(), true);
    return std::move(tree_);
  }

 private:
  std::string shownCount() const {
    return "scanning " + label_ + ": " + std::to_string(files_) +
           (files_ == 1 ? " file" : " files");
  }

  // Adds the files below `folder`, whose canonical path is `real`, and the top-most of its
  // subfolders that hold no file to emptyFolders_. Whether a file lies below it.
  bool walk(const fs::path& folder, const fs::path& real) {
    way_.push_back(real);
    bool holdsFile = false;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
      const fs::path& path = entry.path();
      // An entry that is no link adds just its own name to a canonical path, so the result is
      // canonical without asking the system.
      const fs::path target = isLink(entry) ? resolvedLink(path) : real / path.filename();
      if (entry.is_directory()) {
        // A folder that holds nothing is named in place of the empty folders inside it.
        const std::size_t namedBefore = emptyFolders_.size();
        if (walk(path, target)) {
          holdsFile = true;
        } else {
          // Where a holds just b, and b just c, walk(b) leaves c in the list, walk(a) puts b in
          // its place, and the walk of the folder above puts a in place of b. One folder is named,
          // not three.
          emptyFolders_.resize(namedBefore);
          emptyFolders_.push_back(path);
        }
        continue;
      }
      if (!entry.is_regular_file()) {
        throw ToolError(utf8FromPath(path) + ": neither a file nor a folder");
      }
      holdsFile = true;
      // The name comes from the path as walked, through a link if there is one, and not from the
      // link's target.
      std::string name = payloadName(path.lexically_relative(root_), path);
      // The stamp file stays out of the tree and the count, yet holdsFile is set before this, so a
      // folder with nothing else in it is not reported as empty.
      if (lowerCaseName(name) == kStampFileName) continue;
      tree_.add(std::move(name), path);
      ++files_;
      if (progress_.shown()) progress_.show(shownCount());
    }
    way_.pop_back();
    return holdsFile;
  }

  // The canonical target of the link at `link`, which must exist, lie inside the root and,
  // as a folder, hold none of the folders on the way to the link.
  fs::path resolvedLink(const fs::path& link) const {
    const std::string shown = utf8FromPath(link);
    std::error_code error;
    fs::path real = resolvedPath(link, error);
    if (error) {
      std::error_code unread;
      const fs::path written = fs::read_symlink(link, unread);
      const std::string to = unread ? ": a link" : ": a symbolic link to " + utf8FromPath(written);
      throw ToolError(shown + to + ", which leads nowhere (" + error.message() + ")");
    }
    const std::string to = ": a symbolic link to " + utf8FromPath(real);
    if (!within(real, realRoot_)) {
      throw ToolError(shown + to + ", outside " + utf8FromPath(root_) +
                      ": a file of this machine must not go into a patch");
    }
    // The way holds canonical paths, so a loop made of two links is found as well. With a/x
    // leading to b and b/y to a, the walk goes into a, through x into b, and there y resolves to
    // a, which is on the way. A link to a folder beside the way passes, and its files come in
    // under the link's name too.
    for (const fs::path& passed : way_) {
      if (within(passed, real)) {
        throw ToolError(shown + to + ", a folder that holds the link: the walk would never end");
      }
    }
    return real;
  }

  const fs::path& root_;
  fs::path realRoot_;
  TerminalProgress& progress_;
  std::string label_;
  GameTree tree_;
  // The canonical paths of the folders walked into, from the root to the one walked.
  std::vector<fs::path> way_;
  // The top-most folders found so far that hold no file.
  std::vector<fs::path> emptyFolders_;
  std::size_t files_ = 0;
};

// Adds a warning for each of the first few of `named`, `why` after the name, and then one that
// counts the rest, which are `more`: a tree may hold thousands.
void addFew(std::vector<std::string>& warnings, const std::vector<std::string>& named,
            const std::string& why, const std::string& more) {
  constexpr std::size_t kNamed = 10;
  for (std::size_t i = 0; i < named.size() && i < kNamed; ++i) {
    warnings.push_back(named[i] + why);
  }
  // Thirteen names give ten warnings and one that counts 3 more; exactly ten give no closing one.
  if (named.size() > kNamed) {
    warnings.push_back("and " + std::to_string(named.size() - kNamed) + " more " + more);
  }
}

}  // namespace

const GameTree::Files::value_type* GameTree::findSame(const std::string& name) const {
  const auto found = byLowerCase_.find(lowerCaseName(name));
  return found == byLowerCase_.end() ? nullptr : &*found->second;
}

// Looks for a clash of file and folder from both sides, the new file against known folders and its
// folders against known files, so that it is found in whichever order the two come.
void GameTree::add(std::string name, fs::path path) {
  const std::string lowered = lowerCaseName(name);
  const auto clash = [&](const fs::path& other, const char* how) {
    throw ToolError(utf8FromPath(path) + " and " + utf8FromPath(other) + how);
  };
  if (const auto* same = findSame(name)) {
    clash(same->second, ": one file on Windows, which compares names ignoring case");
  }
  if (const auto folder = folders_.find(lowered); folder != folders_.end()) {
    clash(folder->second->second, ": a file of the name of a folder on Windows");
  }
  const auto added = files_.emplace(std::move(name), std::move(path)).first;
  byLowerCase_.emplace(lowered, added);
  // For data\maps\a.txt the loop takes data, then data\maps; no backslash follows the file's own
  // name, so that is not entered as a folder.
  for (std::size_t slash = lowered.find('\\'); slash != std::string::npos;
       slash = lowered.find('\\', slash + 1)) {
    const std::string folder = lowered.substr(0, slash);
    if (const auto file = byLowerCase_.find(folder); file != byLowerCase_.end()) {
      clash(file->second->second, ": a file of the name of a folder on Windows");
    }
    folders_.emplace(folder, added);
  }
}

// Knows just the folders with a file somewhere below them; those given to addEmptyFolder() are not
// looked up here.
bool GameTree::holdsFolder(const std::string& name) const {
  return folders_.count(lowerCaseName(name)) != 0;
}

void GameTree::addEmptyFolder(fs::path path) { emptyFolders_.push_back(std::move(path)); }

GameTree scanGameTree(const fs::path& root, TerminalProgress& progress, std::string_view label) {
  return TreeScan(root, progress, label).run();
}

std::vector<GameTree> scanGameTrees(std::span<const fs::path> roots, TerminalProgress& progress) {
  std::vector<GameTree> trees;
  for (std::size_t i = 0; i < roots.size(); ++i) {
    const std::string label = roots.size() == 1 ? "OLD" : "OLD " + std::to_string(i + 1);
    trees.push_back(scanGameTree(roots[i], progress, label));
  }
  return trees;
}

std::vector<std::string> newTreeWarnings(const GameTree& newTree) {
  std::vector<std::string> longNames;
  for (const auto& [name, path] : newTree) {
    // One byte of Windows-1251 is one character of the name.
    const std::string length = std::to_string(name.size()) + " characters";
    // A name too long by itself, before a game folder is put in front, stops the work. A shorter
    // one may still fail, depending on how long the game folder's path is, and gets a warning.
    if (name.size() > kLongestOpenableName) {
      throw ToolError(utf8FromPath(path) + ": a name of " + length + ", longer than the " +
                      std::to_string(kLongestOpenableName) +
                      " characters that the installer can open in any game folder");
    }
    // The 1 is for the backslash between the folder and the name.
    if (kGameFolderLength + 1 + name.size() > kLongestOpenableName) {
      longNames.push_back(windows1251ToUtf8(name) + ": a name of " + length);
    }
  }
  std::vector<std::string> emptyFolders;
  for (const fs::path& folder : newTree.emptyFolders()) {
    emptyFolders.push_back(utf8FromPath(folder));
  }
  // A directory is read in no set order; sorting makes the same tree give the same warnings, and
  // settles which ten folders are named.
  std::sort(emptyFolders.begin(), emptyFolders.end());

  const std::string limit = std::to_string(kLongestOpenableName);
  const std::string folder = std::to_string(kGameFolderLength);
  std::vector<std::string> warnings;
  addFew(warnings, longNames,
         ", which the installer cannot open in a game folder of " + folder +
             " characters or more (its Windows calls reach " + limit + ")",
         "names of more than " + std::to_string(kLongestOpenableName - kGameFolderLength - 1) +
             " characters");
  addFew(warnings, emptyFolders,
         ": an empty folder, which a package cannot carry: the installer makes no folder that "
         "holds no file",
         "empty folders");
  return warnings;
}
