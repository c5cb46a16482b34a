#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/file_system.h"

// Whether links below a folder are walked through (a publisher's own trees) or refused (a
// player's game folder, which other users may write).
enum class Links { Refused, Followed };

// A folder opened once and held while this lives: every name in it is reached through this
// folder's own handle, never by a path that the system parses again, so that what becomes of
// the folder's name or of the folders above it (renamed, removed, turned into a link where it
// stands) changes nothing of what the operations reach. On Windows it is also held against
// rename and removal (opened without delete sharing). A `part` is one name in this folder, no
// backslash in it, in the spelling of the disk it came from (Disk::partsOf). Every operation
// reports failure by its result, with the reason kept, and throws nothing.
class Folder : public KeepsLastError {
 public:
  virtual ~Folder() = default;

  // What is at `part` itself: a link there is reported, never followed. Nothing when it cannot
  // be looked at.
  virtual std::optional<NameLookup> lookAt(const std::string& part) = 0;

  // Opens the folder at `part`, with this folder's rule for links: where they are refused, a
  // link there is never followed and fails (kErrorLink). Null on failure.
  virtual std::unique_ptr<Folder> openFolder(const std::string& part) = 0;

  // Creates one folder; false when it could not, an existing folder included.
  virtual bool createFolder(const std::string& part) = 0;

  // Removes a leftover file (or link) at `part`, then creates an empty file exclusively, for
  // reading and writing, shared with no one; never through a link planted there.
  virtual std::unique_ptr<File> createFresh(const std::string& part) = 0;

  // Opens an existing plain file for reading only, sharing reading with others. Where links are
  // refused, a link at `part` fails (kErrorLink), and so does a file with more than one name, a
  // hard link (kErrorManyNames), whose other name may lie where the run must not read.
  virtual std::unique_ptr<File> openForReading(const std::string& part) = 0;

  // Deletes the file, or the link itself, at `part`; false when it could not, nothing there
  // included.
  virtual bool deleteFile(const std::string& part) = 0;

  // Moves `source` onto `target`, both in this folder, in one step (FileSystem::replaceFile).
  virtual bool replaceFile(const std::string& source, const std::string& target) = 0;

  // Whether replaceFile could replace `part` now (FileSystem::canReplace).
  virtual bool canReplace(const std::string& part) = 0;

  // Makes this folder's entries durable. Failures are ignored.
  virtual void sync() = 0;
};
