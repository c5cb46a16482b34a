#include "engine/way_guard.h"

#include "engine/install_failure.h"

namespace {

// The lookup of `name`; throws InstallFailure (Unknown) when it cannot be looked at.
NameLookup lookAtOrFail(FileSystem& files, const std::string& name) {
  std::optional<NameLookup> found = files.lookAt(name);
  if (!found)
    throw InstallFailure::unknown({"look at what is on the way", name, files.lastError()});
  return std::move(*found);
}

// Whether `name` starts at a drive or at the root of the current one: a name that the package
// places outside the game folder, whose way the publisher chose and the rule does not cover.
bool startsAtARoot(const std::string& name) {
  return name.starts_with('\\') || (name.size() >= 2 && name[1] == ':');
}

}  // namespace

void WayGuard::admit(const std::string& name, bool itself) {
  if (followLinks_) return;
  if (!startsAtARoot(name)) {
    for (std::size_t at = name.find('\\'); at != std::string::npos; at = name.find('\\', at + 1)) {
      if (!lookAtFolder(name.substr(0, at), name)) return;
    }
  }
  if (!itself) return;
  const NameLookup found = lookAtOrFail(files_, name);
  if (found.kind == EntryKind::Link) {
    throw InstallFailure::unknown({"refuse a file that is " + found.link, name});
  }
}

void WayGuard::admitMade(const std::string& folder) {
  if (!followLinks_ && !startsAtARoot(folder)) lookAtFolder(folder, {});
}

bool WayGuard::lookAtFolder(const std::string& folder, const std::string& forName) {
  if (plain_.count(folder)) return true;
  const NameLookup found = lookAtOrFail(files_, folder);
  switch (found.kind) {
    case EntryKind::Folder:
      plain_.insert(folder);
      return true;
    case EntryKind::Link:
      throw InstallFailure::unknown(
          {"refuse a folder on the way that is " + found.link, folder, 0, forName});
    case EntryKind::Absent:
    case EntryKind::File:
      break;
  }
  return false;
}
