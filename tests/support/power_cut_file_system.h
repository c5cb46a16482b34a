#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/file_system.h"
#include "tests/support/memory_file_system.h"
#include "tests/support/tree.h"

// A file system in memory that keeps apart what has reached stable storage and what has not,
// so that a test can cut the power after any operation and see what the disk may hold then.
// It keeps the weakest rules that a system the installer runs on may keep:
// - A file's data is durable once that file was flushed, and not before.
// - Creating a file or a folder, and deleting, moving or replacing a file, is durable once the
//   folder that holds the name was synced (syncFolderOf a name in it), and not before; a move
//   waits for the folders of both its names. Syncing a folder does nothing for the folders
//   above it: a new folder is durable once its parent was synced.
// - Under Windows' rules a replacement is durable when replaceFile returns, as MoveFileEx
//   writes it through, and syncFolderOf flushes the folder, as the Windows implementation does.
// - At a cut, each change that is not durable survives or is lost independently of every
//   other. The durable changes and the surviving ones are applied, in the order they were
//   made, to what the disk held before the first operation; a change whose precondition no
//   longer holds (a file whose folder was lost, a move whose source was lost) is skipped. A
//   lost write leaves zeros where a surviving later write of the same file reaches past it.
// What a program sees is a MemoryFileSystem, with its rules for names, folders and the files
// that stay open after they are deleted or replaced.
class PowerCutFileSystem final : public FileSystem {
 public:
  enum class Rules { Posix, Windows };

  // A disk that holds `before` (its folders, and those that its files need), all of it durable.
  PowerCutFileSystem(Rules rules, const Tree& before);
  PowerCutFileSystem(const PowerCutFileSystem&) = delete;
  PowerCutFileSystem& operator=(const PowerCutFileSystem&) = delete;

  // What a program sees now, in the form of MemoryFileSystem::visible().
  Tree visible() const { return live_.visible(); }

  // The calls so far that could change what is stored or what is durable, one line each
  // ("replaceFile data\game.cfg"): every createFolder, createFresh, write, flush, deleteFile
  // and replaceFile that succeeded, and every syncFolderOf. A createFresh that finds a file at
  // its name is two, as on POSIX: "deleteFile" of the leftover, then the creation. A cut after
  // any other call leaves what a cut after the last of these leaves.
  const std::vector<std::string>& operations() const { return operations_; }

  // How many changes of the first `done` operations were not durable once the last of them
  // had returned.
  std::size_t pendingAfter(std::size_t done) const;

  // What the disk holds, in the form of visible(), when the power is cut after the first
  // `done` operations; `survives(k)` says whether the k-th change that was not durable then
  // (counted from 0 in the order they were made) survives.
  Tree afterCut(std::size_t done, const std::function<bool(std::size_t pending)>& survives) const;

  bool createFolder(const std::string& name) override;
  std::unique_ptr<File> createFresh(const std::string& name) override;
  std::unique_ptr<File> openForReading(const std::string& name) override;
  bool deleteFile(const std::string& name) override;
  bool replaceFile(const std::string& source, const std::string& target) override;
  bool canReplace(const std::string& target) override;
  void syncFolderOf(const std::string& name) override;
  // What the program sees, which changes nothing stored.
  std::optional<NameLookup> lookAt(const std::string& name) override;

 private:
  class Handle;

  static constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();

  // One change to a disk, as an operation made it.
  struct Change {
    enum class Kind { MakeFolder, MakeFile, DeleteFile, MoveFile, Write };
    Change(Kind what, std::string where) : kind(what), name(std::move(where)) {}
    Kind kind;
    std::string name;      // the folder or file; a move's target
    std::string source;    // a move's source
    std::size_t file = 0;  // MakeFile, Write: which file the run created, counted from 0
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> bytes;    // Write
    std::vector<std::string> awaiting;  // the folders whose sync it waits for
    std::size_t madeBy = 0;             // the operation's index
    std::size_t durableAfter = kNever;  // how many operations make it durable
  };

  // Makes `change` on `disk`, where `created` holds the files that its MakeFile changes opened;
  // changes nothing when its precondition does not hold there (a file whose folder was lost, a
  // move whose source was lost).
  static void replay(const Change& change, MemoryFileSystem& disk,
                     std::vector<std::unique_ptr<File>>& created);

  // Records `change`, which the live disk has made, as the operation `line`.
  void record(const std::string& line, Change change);
  void wrote(std::size_t file, const std::string& name, std::uint64_t offset, ByteView bytes);
  void flushed(std::size_t file, const std::string& name);

  Rules rules_;
  Tree before_;
  MemoryFileSystem live_;
  std::size_t created_ = 0;  // files that createFresh made
  std::vector<Change> changes_;
  std::vector<std::string> operations_;
};
