#pragma once

#include <memory>
#include <string>

#include "engine/file_system.h"

// A folder's name as the system's calls take it: UTF-16 on Windows, bytes on POSIX.
#ifdef _WIN32
using FolderName = std::wstring;
#else
using FolderName = std::string;
#endif

// The lock that lets one run at a time change a game folder: the installer and `patchkit
// apply` take it before their first change. It belongs to the folder, not to its spelling, so
// two names of one folder (a relative and an absolute path, a short name, a substituted drive)
// meet one lock. On Windows it is a named mutex in the Global\ namespace, named from the
// folder's volume serial number and file index, so that runs in other sessions and both
// programs meet it; on POSIX it is flock() on a descriptor of the folder itself. The system
// gives it back when its process ends, however it ends.
class FolderLock {
 public:
  // Tries once to take the lock of `folder`, never waiting. Not held when another run holds it
  // (on Windows also when its mutex exists but cannot be opened: another user's run made it),
  // or when the folder cannot be opened to learn its identity.
  explicit FolderLock(const FolderName& folder);
  // Gives the lock back when it was held.
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Whether this run holds the lock.
  bool held() const { return held_ != nullptr; }
  // Why the lock is not held: 0 when another run holds it; otherwise the system's code for the
  // failure to open or examine the folder. 0 while it is held.
  SystemError failure() const { return failure_; }

 private:
  struct Held;
  std::unique_ptr<Held> held_;
  SystemError failure_ = 0;
};
