#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/file_system.h"
#include "tests/support/tree.h"

// A file system held in memory, so that a test or a fuzz target runs the engine without the
// disk. Names are keys as the engine spells them, with backslash between folders; the top folder
// always exists, and a file or folder is made only in a folder that exists. A file stays
// readable through the handles open on it after it is deleted or replaced, as on POSIX. Nothing
// holds a file against replacement, and a flush has nothing to do. Every refused call reports
// kRefused. A link stands for the file or folder that it names: every operation goes through a
// link in a folder on its way, as through a junction or a symbolic link; at the last part of a
// name, reading follows it, while creating, deleting and replacing act on the link itself.
class MemoryFileSystem final : public FileSystem {
 public:
  // The code that every refused call reports; the engine only passes it on.
  static constexpr SystemError kRefused = 5;
  // No bound on how far a file grows.
  static constexpr std::size_t kNoWriteLimit = std::numeric_limits<std::size_t>::max();

  // A disk that holds `tree` (its folders, and those that its files need); its names, with "/"
  // in place of backslash, are the disk's. Writing past `writeLimit` bytes into one file
  // aborts the process with a message: a fuzz target sets a limit, so that the fuzzer reports
  // an engine that grows a file without bound.
  explicit MemoryFileSystem(const Tree& tree, std::size_t writeLimit = kNoWriteLimit);
  MemoryFileSystem(const MemoryFileSystem&) = delete;
  MemoryFileSystem& operator=(const MemoryFileSystem&) = delete;

  // The folder that holds `name`: "" for a name in the top folder. A view into `name`.
  static std::string_view folderOf(std::string_view name);

  // What a program sees now: every folder but the top one, and every file.
  Tree visible() const;

  // Creates an empty file for reading and writing where there is nothing of that name, in a
  // folder that exists; null, changing nothing, otherwise. createFresh is this after removing a
  // leftover file.
  std::unique_ptr<File> createNew(const std::string& name);

  // Makes `name` a link to `target` where nothing is at `name`, in a folder that exists, as
  // another program would; false otherwise.
  bool createLink(const std::string& name, const std::string& target);

  // How many folder holds (lookAt) are alive.
  std::size_t heldFolders() const { return *held_; }

  bool createFolder(const std::string& name) override;
  std::unique_ptr<File> createFresh(const std::string& name) override;
  std::unique_ptr<File> openForReading(const std::string& name) override;
  bool deleteFile(const std::string& name) override;
  bool replaceFile(const std::string& source, const std::string& target) override;
  bool canReplace(const std::string& target) override;
  void syncFolderOf(const std::string& name) override;
  std::optional<NameLookup> lookAt(const std::string& name, bool hold) override;

 private:
  using Content = std::vector<std::uint8_t>;
  class OpenFile;
  class Hold;

  // `name` with every link on its way replaced by what it names, and with `last` its own;
  // nothing past kLinkDepth links, as a system gives up on a loop.
  std::optional<std::string> followed(const std::string& name, bool last) const;

  // Whether a file or folder can be made at `name`.
  bool isFree(const std::string& name) const;
  // Whether `name` is a folder, the top one ("") included.
  bool holdsFolder(std::string_view name) const;

  std::size_t writeLimit_;
  std::set<std::string, std::less<>> folders_;  // all but the top one
  std::map<std::string, std::shared_ptr<Content>, std::less<>> files_;
  std::map<std::string, std::string, std::less<>> links_;  // each link's target
  std::shared_ptr<std::size_t> held_ = std::make_shared<std::size_t>(0);
};
