#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/folder.h"
#include "engine/name_case.h"

// A file system's folders as a run reaches them: the top folder that names are relative to,
// the folders from which a name that leaves it starts, how a name is cut into the parts that
// the system walks, and how names compare. Names are bytes with backslash between folders, in
// the disk's spelling (Windows-1251, or the system code page for the installer), compared as
// NameCase says.
class Disk : public NameCase {
 public:
  virtual ~Disk() = default;

  // The top folder, opened by its path once (a link there is followed: a game moved elsewhere
  // whole is patched where it lies), with `links` below it. Null, with `error` set, on failure.
  virtual std::unique_ptr<Folder> openTop(Links links, SystemError& error) = 0;

  // The folder `root` from which a name that the package places outside the top folder starts:
  // a drive's top folder ("C:\"), or the top folder's root ("\"), opened by path. Links below
  // it are followed: that way is the publisher's. Null, with `error` set, on failure.
  virtual std::unique_ptr<Folder> openRoot(const std::string& root, SystemError& error) = 0;

  // `name` (relative, or the rest after a root) cut into the parts that the system walks, each
  // the bytes of `name` that spell it: at every backslash, where the disk's spelling has no
  // character of which a backslash is a part. Nothing when the disk cannot spell the name.
  virtual std::optional<std::vector<std::string>> partsOf(const std::string& name) const;
};

// The running system's disk as the installer uses it, its top the current folder: on POSIX,
// names in Windows-1251 as UTF-8 names, each found in its folder ignoring case where its own
// spelling is not there, so that a folder on Linux is the one that a Russian Windows makes and
// finds; on Windows, names in the system code page, turned to UTF-16 as the narrow calls turn
// them and cut only then, lower-cased with CharLowerA. Lives for the whole process.
Disk& systemDisk();

// The disk whose names are Windows-1251 whatever the system's code page, for the tools, its top
// `folder` (made absolute here): on POSIX the system's, on Windows names converted from
// Windows-1251. On Windows a root of "\" is the root of `folder`'s drive.
std::unique_ptr<Disk> windows1251DiskIn(const std::filesystem::path& folder);
