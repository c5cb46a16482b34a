#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/byte_view.h"

// A file open for writing. Closes itself when destroyed, ignoring the result.
class OutputFile {
 public:
  virtual ~OutputFile() = default;

  // Writes all of `bytes` at the end of what was written so far; false if not all of it was.
  virtual bool write(ByteView bytes) = 0;
  // Forces what was written to stable storage; false on failure.
  virtual bool flush() = 0;
  // Closes the file; false on failure. Nothing else may be called afterwards.
  virtual bool close() = 0;
};

// The file operations that the install run needs, on names relative to the current directory
// with backslash as the only folder separator. Every operation reports failure by its result
// and throws nothing; the caller decides what a failure means.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Creates one folder; false when it could not, an existing folder included.
  virtual bool createFolder(const std::string& name) = 0;

  // Removes a leftover file of that name, then creates an empty file exclusively, never
  // through a link planted at the name. Null on failure.
  virtual std::unique_ptr<OutputFile> createFresh(const std::string& name) = 0;

  // Creates a file, or truncates the existing one, for writing. Null on failure.
  virtual std::unique_ptr<OutputFile> createOrTruncate(const std::string& name) = 0;

  // The whole content of a file; nothing when it cannot be opened or read.
  virtual std::optional<std::vector<std::uint8_t>> readWholeFile(const std::string& name) = 0;

  // Deletes a file; false when it could not, a missing file included.
  virtual bool deleteFile(const std::string& name) = 0;

  // Moves `source` onto `target` in one step, replacing a file there: at every moment one of
  // the two contents is at `target`, and the move is on stable storage when this returns true
  // (after syncFolderOf where the system needs it). False, with both files as they were, when
  // it cannot (a target that is read-only, in use, or a folder, among others).
  virtual bool replaceFile(const std::string& source, const std::string& target) = 0;

  // Makes the moves into the folder that holds `name` durable, where the system needs that
  // as a step of its own.
  virtual void syncFolderOf(const std::string& name) = 0;
};

// The running system's file system: POSIX calls with '/' in place of backslash, or the narrow
// Win32 calls in the system code page. Lives for the whole process.
FileSystem& systemFileSystem();
