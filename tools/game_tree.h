#pragma once

#include <filesystem>
#include <map>
#include <string>

// The files of a game folder, keyed by the names the payload gives them: relative,
// backslash-separated, in Windows-1251. The stamp file at the top is left out: the installer
// writes it. Ordered by those bytes, so walks over a tree are deterministic.
using GameTree = std::map<std::string, std::filesystem::path>;

// Every regular file below `root`. Throws PackError naming a file whose name cannot be
// encoded in Windows-1251 or carried by the payload (a backslash inside a name), and for
// anything below `root` that is neither a file nor a folder.
GameTree scanGameTree(const std::filesystem::path& root);
