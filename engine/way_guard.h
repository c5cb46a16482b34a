#pragma once

#include <set>
#include <string>

#include "engine/file_system.h"

// The ways from the game folder to the names of one run, looked at for links before the run acts
// on a name: every folder on the way to it must be a plain folder (no symbolic link, junction or
// other reparse point), so that a name that fails is refused, naming the link, with nothing
// changed. What keeps the run on those ways afterwards is the file system's (HeldFileSystem:
// every name is reached through the folders it holds, and a link that appears later is never
// entered). The run owns one for its whole length; `files` must outlive it. One made to follow
// links (for a publisher's own trees) looks at nothing.
class WayGuard {
 public:
  explicit WayGuard(FileSystem& files, bool followLinks = false)
      : files_(files), followLinks_(followLinks) {}
  WayGuard(const WayGuard&) = delete;
  WayGuard& operator=(const WayGuard&) = delete;

  // Looks at every folder between the file system's folder and `name` that exists; with
  // `itself`, `name` too, where it exists, must be no link. The folders of a name that starts
  // at a drive or a leading backslash lie outside the game folder, on a way that the package
  // names: they are not looked at. A folder that is missing ends the look: the run makes it (see
  // admitMade) or fails on its own. Throws InstallFailure (Unknown), naming the link and what it
  // is, or the folder that could not be looked at, and changes nothing.
  void admit(const std::string& name, bool itself);

  // Looks at `folder`, which the run has just made (or found made), as admit does; nothing for
  // one outside the game folder.
  void admitMade(const std::string& folder);

 private:
  // Looks at `folder` unless it was; whether it is there to go through.
  bool lookAtFolder(const std::string& folder, const std::string& forName);

  FileSystem& files_;
  bool followLinks_;
  // The folders looked at and found plain, by their names as the package spells them.
  std::set<std::string> plain_;
};
