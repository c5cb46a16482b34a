/*
 * Compares two game trees and collects what turns the old one into the new. One pass over NEW
 * finds additions and changes, a second over OLD finds deletions. A changed file that reads as an
 * archive on both sides goes to archiveChanges, which narrows it to the entries that differ,
 * matched by lower-cased name.
 */
#include "tools/tree_diff.h"

#include <map>
#include <set>

#include "engine/name_case.h"
#include "tools/pack_error.h"
#include "tools/text_encoding.h"

namespace {

// The record that changes `oldEntries` into `newEntries`; empty lists when nothing changed.
ArchiveRecord archiveChanges(const std::string& name, const std::vector<ArchiveEntry>& oldEntries,
                             const std::vector<ArchiveEntry>& newEntries,
                             const std::filesystem::path& newPath) {
  std::map<std::string, const ArchiveEntry*> oldByName;
  // emplace keeps the first of several OLD entries whose names differ only in case, so NEW is
  // compared with that one's content.
  for (const ArchiveEntry& entry : oldEntries) oldByName.emplace(lowerCaseName(entry.name), &entry);

  ArchiveRecord record;
  record.name = name;
  std::map<std::string, const ArchiveEntry*> newByName;
  for (const ArchiveEntry& entry : newEntries) {
    std::string lower = lowerCaseName(entry.name);
    const auto [kept, added] = newByName.emplace(lower, &entry);
    if (!added) {
      throw PackError(utf8FromPath(newPath) + ": entries " + kept->second->name + " and " +
                      entry.name + " differ only in case, which the installer cannot keep apart");
    }
    const auto old = oldByName.find(lower);
    if (old == oldByName.end() || old->second->content != entry.content) {
      // The map holds its own copy of the name, so moving it out here is harmless.
      record.entries.push_back({std::move(lower), entry.content});
    }
  }
  std::set<std::string> removed;
  for (const ArchiveEntry& entry : oldEntries) {
    std::string lower = lowerCaseName(entry.name);
    // OLD entries "A.txt" and "a.txt", both missing from NEW, give one removal, "a.txt".
    if (!newByName.count(lower) && removed.insert(lower).second) {
      record.removals.push_back(std::move(lower));
    }
  }
  return record;
}

}  // namespace

PayloadContent diffTrees(const GameTree& oldTree, const GameTree& newTree, std::uint32_t version) {
  PayloadContent content;
  content.version = version;
  for (const auto& [name, newPath] : newTree) {
    std::vector<std::uint8_t> newBytes = readWholeFile(newPath);
    const auto old = oldTree.find(name);
    if (old != oldTree.end()) {
      if (readWholeFile(old->second) == newBytes) continue;
      const std::optional<std::vector<ArchiveEntry>> oldArchive = readArchive(old->second);
      const std::optional<std::vector<ArchiveEntry>> newArchive =
          oldArchive ? readArchive(newPath) : std::nullopt;
      if (newArchive) {
        ArchiveRecord record = archiveChanges(name, *oldArchive, *newArchive, newPath);
        // Archives can differ in their bytes yet hold equal entries, for instance when packed in
        // another order; both lists are then empty.
        if (!record.entries.empty() || !record.removals.empty()) {
          content.archives.push_back(std::move(record));
        }
        // Without this the archive would also be stored whole as a loose file.
        continue;
      }
    }
    content.looseFiles.push_back({name, std::move(newBytes)});
  }
  for (const auto& [name, oldPath] : oldTree) {
    if (!newTree.count(name)) content.deletions.push_back(name);
  }
  return content;
}
