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

#include "engine/disk.h"
#include "engine/file_system.h"
#include "tests/support/tree.h"

// A file system held in memory, so that a test or a fuzz target runs the engine without the
// disk. Names are spelt as the engine spells them, with backslash between folders, and compared
// byte for byte; the top folder always exists, and a file or folder is made only in a folder that
// exists. A file stays readable through the handles open on it after it is deleted or replaced,
// as on POSIX. Nothing holds a file against replacement, and a flush has nothing to do. Every
// refused call reports kRefused, and a link met where links are refused kErrorLink. A link stands
// for the file or folder that it names (a name from the top): by name, every operation goes
// through a link in a folder on its way, as through a junction or a symbolic link; at the last
// part of a name, reading follows it, while creating, deleting and replacing act on the link
// itself. Through disk(), folders are held by their handles, as on a disk: an operation reaches
// the folder that was opened, whatever became of its name since.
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
  ~MemoryFileSystem() override;

  // The folder that holds `name`: "" for a name in the top folder. A view into `name`.
  static std::string_view folderOf(std::string_view name);

  // What a program sees now: every folder but the top one, every file and every link (a folder
  // turned into a link shows as the link, and what it holds below it).
  Tree visible() const;

  // Creates an empty file for reading and writing where there is nothing of that name, in a
  // folder that exists; null, changing nothing, otherwise. createFresh is this after removing a
  // leftover file.
  std::unique_ptr<File> createNew(const std::string& name);

  // Makes `name` a link to `target` where nothing is at `name`, in a folder that exists, as
  // another program would; false otherwise.
  bool createLink(const std::string& name, const std::string& target);

  // Moves the folder `name`, with all that it holds, to `to`, where nothing is, in a folder that
  // exists, as another program would where nothing holds a folder against it (POSIX); what
  // holds the folder still reaches it there. False, changing nothing, otherwise.
  bool moveFolder(const std::string& name, const std::string& to);

  // Turns the empty folder `name` into a link to `target` where it stands, as a mount point is
  // set on an empty folder on Windows: a walk by name goes where the link leads, while what
  // held the folder before still reaches the folder itself. False, changing nothing, where no
  // empty folder is at `name`.
  bool turnIntoLink(const std::string& name, const std::string& target);

  // This file system as a disk, its top the top folder, which its HeldFileSystem reaches through
  // folders held by their handles. It does not say what a name outside it is: a root fails.
  Disk& disk();

  // How many folders are held open through disk() now.
  std::size_t heldFolders() const { return *held_; }

  bool createFolder(const std::string& name) override;
  std::unique_ptr<File> createFresh(const std::string& name) override;
  std::unique_ptr<File> openForReading(const std::string& name) override;
  bool deleteFile(const std::string& name) override;
  bool replaceFile(const std::string& source, const std::string& target) override;
  bool canReplace(const std::string& target) override;
  void syncFolderOf(const std::string& name) override;
  std::optional<NameLookup> lookAt(const std::string& name) override;

 private:
  using Content = std::vector<std::uint8_t>;
  struct Node;
  class OpenFile;
  class HeldFolder;
  class MemoryDisk;

  // The node at `name` ("" for the top folder), with every link on the way followed, and the
  // last one too with `followLast`; null where there is none, or past kLinkDepth links, as a
  // system gives up on a loop.
  std::shared_ptr<Node> nodeAt(std::string_view name, bool followLast, int depth = 0) const;
  // The folder node that holds `name`, links on the way followed; null where there is none.
  std::shared_ptr<Node> folderNodeOf(std::string_view name) const;

  // The operations on one folder's entries, shared by the names and the held folders.
  std::unique_ptr<File> createIn(Node& folder, const std::string& part);
  bool deleteIn(Node& folder, const std::string& part);
  bool replaceIn(Node& folder, const std::string& source, const std::string& target);
  static NameLookup lookAtIn(const Node& folder, const std::string& part);

  std::size_t writeLimit_;
  std::shared_ptr<Node> top_;
  std::shared_ptr<std::size_t> held_ = std::make_shared<std::size_t>(0);
  std::unique_ptr<MemoryDisk> disk_;
};
