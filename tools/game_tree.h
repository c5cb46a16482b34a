#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The files of a game folder, keyed by the names the payload gives them: relative,
// backslash-separated, in Windows-1251. The stamp file at the top is left out: the installer
// writes it. Ordered by those bytes, so walks over a tree are deterministic.
using GameTree = std::map<std::string, std::filesystem::path>;

// Every regular file below `root`. Throws PackError naming a file whose name cannot be
// encoded in Windows-1251 or carried by the payload (a backslash inside a name), and for
// anything below `root` that is neither a file nor a folder.
GameTree scanGameTree(const std::filesystem::path& root);

// A file's whole content. Throws PackError naming it when it cannot be read.
std::vector<std::uint8_t> readWholeFile(const std::filesystem::path& path);

// One entry of a zip archive, uncompressed.
struct ArchiveEntry {
  std::string name;  // as the archive stores it
  std::vector<std::uint8_t> content;
};

// The entries of the zip archive at `path`, in central-directory order; nothing when the file
// is no zip archive. Throws PackError naming the archive and the entry that cannot be read
// (damaged, encrypted, or stored with a method other than 0 or 8).
std::optional<std::vector<ArchiveEntry>> readArchive(const std::filesystem::path& path);
