#pragma once

// What a Windows reparse point is, by its tag: the one rule by which the installer and the
// tools tell a link from a file.

#include <windows.h>

#include <string>

// Whether a reparse point of tag `tag` is a link: one that stands for another name (a junction,
// a symbolic link, a mount point). One that only stores the file otherwise (compressed by the
// system, deduplicated, kept in the cloud) is the file itself. A tag that cannot be read (0:
// Wine leaves it unwritten) counts as a link.
inline bool isNameSurrogate(DWORD tag) { return tag == 0 || IsReparseTagNameSurrogate(tag); }

// What a reparse point of tag `tag` is, in a few English words.
inline std::string reparsePointKind(DWORD tag) {
  switch (tag) {
    case IO_REPARSE_TAG_MOUNT_POINT:
      return "a junction";
    case IO_REPARSE_TAG_SYMLINK:
      return "a symbolic link";
    default:
      return "a reparse point";
  }
}
