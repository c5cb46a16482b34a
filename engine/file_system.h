#pragma once

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "engine/byte_view.h"
#include "engine/name_case.h"

// Where a seek counts from.
enum class SeekOrigin { Start, Current, End };

// The system's code for why a call failed: errno on POSIX, GetLastError() on Windows; 0 for
// none (a failure that no system call reported).
using SystemError = std::uint32_t;

// The codes by which a file system that is not the disk's reports failures as the system's
// would: errno values on POSIX, GetLastError() ones on Windows.
#ifdef _WIN32
inline constexpr SystemError kErrorNotFound = 2;          // ERROR_FILE_NOT_FOUND
inline constexpr SystemError kErrorDenied = 5;            // ERROR_ACCESS_DENIED
inline constexpr SystemError kErrorIsFolder = 5;          // ERROR_ACCESS_DENIED
inline constexpr SystemError kErrorNotFolder = 267;       // ERROR_DIRECTORY
inline constexpr SystemError kErrorInvalidArgument = 87;  // ERROR_INVALID_PARAMETER
inline constexpr SystemError kErrorBadName = 1113;        // ERROR_NO_UNICODE_TRANSLATION
inline constexpr SystemError kErrorLink = 4395;           // ERROR_REPARSE_POINT_ENCOUNTERED
inline constexpr SystemError kErrorManyNames = 1142;      // ERROR_TOO_MANY_LINKS
#else
inline constexpr SystemError kErrorNotFound = ENOENT;
inline constexpr SystemError kErrorDenied = EACCES;
inline constexpr SystemError kErrorIsFolder = EISDIR;
inline constexpr SystemError kErrorNotFolder = ENOTDIR;
inline constexpr SystemError kErrorInvalidArgument = EINVAL;
inline constexpr SystemError kErrorBadName = EILSEQ;
inline constexpr SystemError kErrorLink = ELOOP;
inline constexpr SystemError kErrorManyNames = EMLINK;
#endif

// The system's code for the last failed call on an object of the seam, kept when the call
// failed; 0 while none has. Its caller reads it before the object's next call.
class KeepsLastError {
 public:
  SystemError lastError() const { return lastError_; }

 protected:
  ~KeepsLastError() = default;

  // Keeps `code` as the reason of the call that is failing; returns false, its usual result.
  bool failWith(SystemError code) {
    lastError_ = code;
    return false;
  }

 private:
  SystemError lastError_ = 0;
};

// An open file: reads and writes at a position that seek moves. Closes itself when destroyed,
// ignoring the result.
class File : public KeepsLastError {
 public:
  virtual ~File() = default;

  // Reads up to `buffer.size()` bytes; fewer only at the end of the file. Nothing on failure.
  virtual std::optional<std::size_t> read(std::span<std::uint8_t> buffer) = 0;
  // Writes all of `bytes`; false if not all of it was written.
  virtual bool write(ByteView bytes) = 0;
  // Moves the position; false on failure.
  virtual bool seek(std::int64_t offset, SeekOrigin origin) = 0;
  // The position; nothing on failure.
  virtual std::optional<std::uint64_t> tell() = 0;
  // Forces what was written to stable storage; false on failure.
  virtual bool flush() = 0;
  // Closes the file; false on failure. Nothing else may be called afterwards.
  virtual bool close() = 0;
};

// What stands at a name, looked at itself: a link there is reported as one, not followed.
enum class EntryKind { Absent, File, Folder, Link };

// What a lookup found at a name.
struct NameLookup {
  EntryKind kind = EntryKind::Absent;
  // For a link: what it is and, where the system tells, where it leads, in a few English words
  // ("a symbolic link to /srv/other").
  std::string link = {};
};

// The file operations that the install run needs, on names relative to the file system's folder
// with backslash as the only folder separator. Every operation reports failure by its result and
// throws nothing; the caller decides what a failure means. A name that the file system cannot
// spell fails. Names compare as NameCase says. On a disk the run reaches them through
// HeldFileSystem, which reaches every name through the folders it holds; the other implementations
// are the tools' and the tests' own.
class FileSystem : public KeepsLastError, public NameCase {
 public:
  virtual ~FileSystem() = default;

  // Creates one folder; false when it could not, an existing folder included.
  virtual bool createFolder(const std::string& name) = 0;

  // Removes a leftover file of that name, then creates an empty file exclusively, for reading
  // and writing, shared with no one; never through a link planted at the name. Null on failure.
  virtual std::unique_ptr<File> createFresh(const std::string& name) = 0;

  // Opens an existing file for reading only, sharing reading with others. Null on failure.
  virtual std::unique_ptr<File> openForReading(const std::string& name) = 0;

  // Deletes a file; false when it could not, a missing file included.
  virtual bool deleteFile(const std::string& name) = 0;

  // Moves `source` onto `target` in one step, replacing a file there: at every moment one of
  // the two contents is at `target`, and the move is on stable storage when this returns true
  // (after syncFolderOf where the system needs it). False, with both files as they were, when
  // it cannot (a target that is read-only, in use, or a folder, among others). A link at
  // `target` is replaced, not followed.
  virtual bool replaceFile(const std::string& source, const std::string& target) = 0;

  // Whether replaceFile could replace `target` now: true when nothing is there, or when what is
  // there is a file that no one holds against replacement (on Windows, one that opens for
  // deletion with no sharing; the check closes it at once) and that is not read-only, in a
  // folder that may be written. False, with the reason kept, otherwise.
  virtual bool canReplace(const std::string& target) = 0;

  // Makes durable what was created, deleted or moved in the folder that holds `name`: that
  // folder's entries, not its own entry in the folder above it. Failures are ignored.
  virtual void syncFolderOf(const std::string& name) = 0;

  // What is at `name` itself, reached through the folders before it as every other operation
  // reaches it: a link at `name` (a symbolic link; on Windows any reparse point that stands for
  // another name, a junction among them) is reported, never followed. Nothing, with the reason
  // kept, when it cannot be looked at.
  virtual std::optional<NameLookup> lookAt(const std::string& name) = 0;
};
