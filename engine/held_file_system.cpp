/*
 * Turns each name into a held folder and a last part, then hands the operation to that folder. The
 * walk in place() keeps every folder it opens, so later names with the same leading parts reuse
 * it. A failure of the disk or of a folder is copied into this object's last error, which lookAt
 * also reads to tell an absent name from a failed look.
 */
#include "engine/held_file_system.h"

#include <algorithm>

namespace {

// The root that `name` starts at ("\", or a drive's "C:\"), or nothing for a name below the
// top folder.
std::optional<std::string> rootOf(const std::string& name) {
  if (name.starts_with('\\')) return std::string(1, '\\');
  // "C:\games\a.dat" gives "C:\", while "C:a.dat" has no root and is split below the top folder.
  if (name.size() >= 3 && name[1] == ':' && name[2] == '\\') return name.substr(0, 3);
  return std::nullopt;
}

// Whether `part` names one entry of its folder: neither the folder itself nor the one above.
bool isEntry(const std::string& part) { return !part.empty() && part != "." && part != ".."; }

}  // namespace

// openTop may write topError_ during initialisation because that member is declared, and so
// zeroed, before top_.
HeldFileSystem::HeldFileSystem(Disk& disk, Links links)
    : disk_(disk), top_(disk.openTop(links, topError_)) {
  if (top_) topError_ = 0;
}

// owned_ is declared first: it is filled before disk_ refers to it, and destroyed after the
// folders.
HeldFileSystem::HeldFileSystem(std::unique_ptr<Disk> disk, Links links)
    : owned_(std::move(disk)), disk_(*owned_), top_(disk_.openTop(links, topError_)) {
  if (top_) topError_ = 0;
}

// For "data\maps\a.bin" this holds "data", then "data\maps", and returns the latter with "a.bin".
std::optional<HeldFileSystem::Place> HeldFileSystem::place(const std::string& name) {
  const std::optional<std::string> root = rootOf(name);
  std::string way = root.value_or(std::string());
  Folder* folder = top_.get();
  if (root) {
    auto held = held_.find(way);
    if (held == held_.end()) {
      SystemError error = 0;
      std::unique_ptr<Folder> opened = disk_.openRoot(way, error);
      // A failed root is not remembered, so the next name there tries again; a failed top folder
      // stays failed.
      if (!opened) {
        failWith(error);
        return std::nullopt;
      }
      held = held_.emplace(way, std::move(opened)).first;
    }
    folder = held->second.get();
  } else if (!top_) {
    failWith(topError_);
    return std::nullopt;
  }
  const std::optional<std::vector<std::string>> parts = disk_.partsOf(name.substr(way.size()));
  if (!parts) {
    failWith(kErrorBadName);
    return std::nullopt;
  }
  // Checked before the loop, so a bad part anywhere opens no folder below the start.
  if (parts->empty() || !std::all_of(parts->begin(), parts->end(), isEntry)) {
    failWith(kErrorInvalidArgument);
    return std::nullopt;
  }
  for (std::size_t index = 0; index + 1 < parts->size(); ++index) {
    // A root already ends in a backslash: "C:\" and "games" make the key "C:\games".
    if (!way.empty() && !way.ends_with('\\')) way += '\\';
    way += (*parts)[index];
    auto held = held_.find(way);
    if (held == held_.end()) {
      std::unique_ptr<Folder> opened = folder->openFolder((*parts)[index]);
      if (!opened) {
        failedIn(*folder);
        return std::nullopt;
      }
      held = held_.emplace(way, std::move(opened)).first;
    }
    folder = held->second.get();
  }
  // The reference stays good while later walks add to held_: the map owns folders by pointer and
  // none is erased.
  return Place{*folder, parts->back()};
}

bool HeldFileSystem::createFolder(const std::string& name) {
  const std::optional<Place> at = place(name);
  // failedIn returns false, so the reason is kept and the result stays false.
  return at && (at->folder.createFolder(at->part) || failedIn(at->folder));
}

std::unique_ptr<File> HeldFileSystem::createFresh(const std::string& name) {
  const std::optional<Place> at = place(name);
  if (!at) return nullptr;
  std::unique_ptr<File> file = at->folder.createFresh(at->part);
  if (!file) failedIn(at->folder);
  return file;
}

std::unique_ptr<File> HeldFileSystem::openForReading(const std::string& name) {
  const std::optional<Place> at = place(name);
  if (!at) return nullptr;
  std::unique_ptr<File> file = at->folder.openForReading(at->part);
  if (!file) failedIn(at->folder);
  return file;
}

bool HeldFileSystem::deleteFile(const std::string& name) {
  const std::optional<Place> at = place(name);
  return at && (at->folder.deleteFile(at->part) || failedIn(at->folder));
}

bool HeldFileSystem::replaceFile(const std::string& source, const std::string& target) {
  const std::optional<Place> from = place(source);
  if (!from) return false;
  const std::optional<Place> to = place(target);
  if (!to) return false;
  // Compares folder objects, so one folder held under two spellings counts as two and is refused.
  if (&from->folder != &to->folder) return failWith(kErrorInvalidArgument);
  return to->folder.replaceFile(from->part, to->part) || failedIn(to->folder);
}

bool HeldFileSystem::canReplace(const std::string& target) {
  const std::optional<Place> at = place(target);
  return at && (at->folder.canReplace(at->part) || failedIn(at->folder));
}

void HeldFileSystem::syncFolderOf(const std::string& name) {
  if (const std::optional<Place> at = place(name)) at->folder.sync();
}

std::optional<NameLookup> HeldFileSystem::lookAt(const std::string& name) {
  const std::optional<Place> at = place(name);
  if (!at) {
    // Nothing is at a name whose way ends at a missing folder or at a file.
    if (lastError() == kErrorNotFound || lastError() == kErrorNotFolder) return NameLookup{};
    return std::nullopt;
  }
  std::optional<NameLookup> found = at->folder.lookAt(at->part);
  if (!found) failedIn(at->folder);
  return found;
}
