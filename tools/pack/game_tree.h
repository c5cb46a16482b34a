#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/terminal_progress.h"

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

  // Adds a file. Throws ToolError naming `path` and the file already there when Windows would
  // take both for one file, or a file for a folder of another.
  void add(std::string name, std::filesystem::path path);

  // The top-most folders below the root that hold no file at any depth, by the user's paths,
  // in order; a package cannot carry them.
  const std::vector<std::filesystem::path>& emptyFolders() const { return emptyFolders_; }

  // Notes an empty folder (see emptyFolders).
  void addEmptyFolder(std::filesystem::path path);

 private:
  Files files_;
  std::map<std::string, Files::const_iterator> byLowerCase_;
  // The folders that the files lie in, lower-cased, with a file of each.
  std::map<std::string, Files::const_iterator> folders_;
  std::vector<std::filesystem::path> emptyFolders_;
};

// Every regular file below `root`, shown on `progress` as "scanning LABEL: N files". A link (a
// symbolic link; on Windows a junction or a mount point too, see isLink) is followed where its
// target lies inside `root` (resolved), as a file or a folder.
// Throws ToolError naming the user's path of a file whose name cannot be encoded in
// Windows-1251, holds a backslash, cannot be held by Windows as a file (whyWindowsCannotHold),
// ends in the installer's staging suffix, or is one file on Windows with another; of anything
// below `root` that is neither a file nor a folder; and of a link, with its target, that leads
// nowhere, out of `root` (a file of the publisher's machine must not go into a patch), or to a
// folder that holds it (the walk would never end).
GameTree scanGameTree(const std::filesystem::path& root, TerminalProgress& progress,
                      std::string_view label);

// scanGameTree of each of the OLDs at `roots`, in their order.
std::vector<GameTree> scanGameTrees(std::span<const std::filesystem::path> roots,
                                    TerminalProgress& progress);

// The installer opens files with the narrow Win32 calls, which take paths of at most
// kLongestOpenableName characters; NEW's names are weighed against a game folder of
// kGameFolderLength characters, a long one that players may well have.
inline constexpr std::size_t kLongestOpenableName = 259;
inline constexpr std::size_t kGameFolderLength = 100;

// What the installer may fail to make of NEW, whose files are `newTree`: a warning (UTF-8) for
// each file whose name would pass kLongestOpenableName below a game folder of
// kGameFolderLength characters, and one for each empty folder; at most a few of each kind and
// then their count. Throws ToolError naming the user's path of a file whose name alone passes
// kLongestOpenableName, and its length.
std::vector<std::string> newTreeWarnings(const GameTree& newTree);
