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

// Who holds a folder's lock that this run could not take, as far as the system lets it tell.
enum class LockHolder {
  // An administrator's run (an installer, or an elevated `patchkit apply`): only such a run can
  // hold the lock in the Administrators' own namespace.
  Administrators,
  // A run outside that namespace holds the folder's public name while this run holds the
  // Administrators' lock: a standard user's `patchkit apply`, or a program that took the name
  // first. No installer of this folder holds it.
  OutsideAdministrators,
  // The system cannot tell: it has no private namespaces, or this run is outside the
  // Administrators' (a standard user's), and meets the others only at the public name.
  Unknown,
};

// The lock that lets one run at a time change a game folder: the installer and `patchkit
// apply` take it before their first change. It belongs to the folder, not to its spelling, so
// two names of one folder (a relative and an absolute path, a short name, a substituted drive)
// meet one lock. The system gives it back when its process ends, however it ends.
//
// On Windows it is two mutexes named from the folder's volume serial number and file index.
// The first lives in a private namespace whose boundary is the Administrators group, which only
// an elevated run can create or open: no standard user can take it first, so two installers of
// one folder always meet there. The second lives in the Global\ namespace, where every run, in
// every session, elevated or not, meets it; an elevated run makes it so that no one else can
// open it. A run holds the lock when it holds both (the public one alone when it cannot enter
// the private namespace). On POSIX it is flock() on a descriptor of the folder itself.
class FolderLock {
 public:
  // Tries once to take the lock of `folder`, never waiting. Not held when another run holds it
  // (on Windows also when one of its mutexes exists but cannot be opened: another user's run,
  // or an elevated one, made it), or when the folder cannot be opened to learn its identity.
  explicit FolderLock(const FolderName& folder);
  // Gives the lock back when it was held.
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Whether this run holds the lock.
  bool held() const { return held_ != nullptr; }
  // Why the lock is not held: 0 when another run holds it; otherwise the system's code for the
  // failure to open or examine the folder, or to make its lock. 0 while it is held.
  SystemError failure() const { return failure_; }
  // Who holds it, when another run does (failure() is 0 and held() false). Always Unknown on
  // POSIX.
  LockHolder holder() const { return holder_; }

 private:
  struct Held;
  std::unique_ptr<Held> held_;
  SystemError failure_ = 0;
  LockHolder holder_ = LockHolder::Unknown;
};
