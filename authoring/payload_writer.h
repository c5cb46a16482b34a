#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A whole file or archive entry that a package carries: its name as the payload stores it
// (system code page, backslashes between folders) and its complete content.
struct FileRecord {
  std::string name;
  std::vector<std::uint8_t> content;
};

// The changes to one zip archive: entries to add or replace, entry names to drop.
struct ArchiveRecord {
  std::string name;
  std::vector<FileRecord> entries;
  std::vector<std::string> removals;
};

// Everything a payload says, in the order the installer acts on it.
struct PayloadContent {
  std::uint32_t version = 0;
  std::vector<FileRecord> looseFiles;
  std::vector<ArchiveRecord> archives;
  std::vector<std::string> deletions;
};

// Encodes `content` in the payload grammar: the version, then each section's records closed by
// an empty name. Throws std::invalid_argument naming the record when a name is empty or holds
// a zero byte, or when the payload would not fit in 32 bits.
std::vector<std::uint8_t> writePayload(const PayloadContent& content);
