#pragma once

#include <map>
#include <memory>
#include <string>

#include "engine/file_system.h"

// The ways from the game folder to the names of one run, kept free of links: every folder on
// the way to a name is looked at before the run acts on the name, must be a plain folder (no
// symbolic link, junction or other reparse point) and is held while this lives, so that no one
// can rename, remove or swap it for a link between the look and the run's use of it. The run
// owns one for its whole length, its rollback included; `files` must outlive it. One made to
// follow links (for a publisher's own trees) looks at nothing and holds nothing.
class WayGuard {
 public:
  explicit WayGuard(FileSystem& files, bool followLinks = false)
      : files_(files), followLinks_(followLinks) {}
  WayGuard(const WayGuard&) = delete;
  WayGuard& operator=(const WayGuard&) = delete;

  // Looks at and holds every folder between the file system's folder and `name` that exists;
  // with `itself`, `name` too, where it exists, must be no link. The folders of a name that
  // starts at a drive or a leading backslash lie outside the game folder, on a way that the
  // package names: they are neither looked at nor held. A folder that is missing ends the look: the
  // run makes it (see holdMade) or fails on its own. Throws InstallFailure (Unknown), naming
  // the link and what it is, or the folder that could not be looked at, and changes nothing.
  void admit(const std::string& name, bool itself);

  // Looks at and holds `folder`, which the run has just made (or found made), as admit does;
  // nothing for one outside the game folder.
  void holdMade(const std::string& folder);

 private:
  // Looks at and holds `folder` unless it was; whether it is there to go through.
  bool holdFolder(const std::string& folder, const std::string& forName);

  FileSystem& files_;
  bool followLinks_;
  // The folders looked at, by their lower-cased names, each with its hold (null where the
  // system holds nothing).
  std::map<std::string, std::unique_ptr<FolderHold>> held_;
};
