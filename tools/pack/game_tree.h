#pragma once

#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

// The files of a game folder, keyed by the names the payload gives them: relative,
// backslash-separated, in Windows-1251. The stamp file at the top is left out: the installer
// writes it. Ordered by those bytes, so walks over a tree are deterministic. No two of its
// names are one file on Windows.
class GameTree {
 public:
  using Files = std::map<std::string, std::filesystem::path>;

  Files::const_iterator begin() const { return files_.begin(); }
  Files::const_iterator end() const { return files_.end(); }

  // The file that Windows opens for `name`: the one whose name equals it ignoring case (by
  // lowerCaseName); null when there is none.
  const Files::value_type* findSame(const std::string& name) const;

  // Whether Windows finds a folder at `name` (ignoring case): one that holds files of the tree.
  bool holdsFolder(const std::string& name) const;

  // Adds a file. Throws PackError naming `path` and the file already there when Windows would
  // take both for one file, or a file for a folder of another.
  void add(std::string name, std::filesystem::path path);

 private:
  Files files_;
  std::map<std::string, Files::const_iterator> byLowerCase_;
  // The folders that the files lie in, lower-cased, with a file of each.
  std::map<std::string, Files::const_iterator> folders_;
};

// Every regular file below `root`. Throws PackError naming the user's path of a file whose name
// cannot be encoded in Windows-1251, holds a backslash, cannot be held by Windows as a file
// (whyWindowsCannotHold), ends in the installer's staging suffix, or is one file on Windows
// with another; and of anything below `root` that is neither a file nor a folder.
GameTree scanGameTree(const std::filesystem::path& root);

// scanGameTree of each of `roots`, in their order.
std::vector<GameTree> scanGameTrees(std::span<const std::filesystem::path> roots);
