#include "engine/way_guard.h"

#include "engine/install_failure.h"

namespace {

// The lookup of `name`; throws InstallFailure (Unknown) when it cannot be looked at.
NameLookup lookAtOrFail(FileSystem& files, const std::string& name, bool hold) {
  std::optional<NameLookup> found = files.lookAt(name, hold);
  if (!found)
    throw InstallFailure::unknown({"look at what is on the way", name, files.lastError()});
  return std::move(*found);
}

}  // namespace

void WayGuard::admit(const std::string& name, bool itself) {
  if (followLinks_) return;
  for (std::size_t at = name.find('\\'); at != std::string::npos; at = name.find('\\', at + 1)) {
    // Neither the root of a drive nor that of the current one is part of the way.
    if (at == 0 || name[at - 1] == ':') continue;
    if (!holdFolder(name.substr(0, at), name)) return;
  }
  if (!itself) return;
  const NameLookup found = lookAtOrFail(files_, name, false);
  if (found.kind == EntryKind::Link) {
    throw InstallFailure::unknown({"refuse a file that is " + found.link, name});
  }
}

void WayGuard::holdMade(const std::string& folder) {
  if (!followLinks_) holdFolder(folder, {});
}

bool WayGuard::holdFolder(const std::string& folder, const std::string& forName) {
  const std::string key = files_.lowerCase(folder);
  if (held_.count(key)) return true;
  NameLookup found = lookAtOrFail(files_, folder, true);
  switch (found.kind) {
    case EntryKind::Folder:
      held_.emplace(key, std::move(found.hold));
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
