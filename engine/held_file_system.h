#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "engine/disk.h"
#include "engine/file_system.h"

// The file system of a disk's top folder for one run, every name reached through the folders it
// holds: the top folder is opened once, and each folder on the way to a name is opened by its
// one name relative to its parent's held handle and held from then until this is destroyed, so
// that nothing after that first open resolves a path from the top folder or from the current
// folder again. Where links are refused, a folder on the way that is a link is never entered:
// the operation fails (kErrorLink), as it fails when a folder on the way is missing. A name that
// starts at a drive or at the root ("C:\", "\") lies outside the top folder, on a way that the
// package chose: it starts at that root, opened by path, with links followed. A name with an
// empty, "." or ".." part fails (kErrorInvalidArgument): no name leaves the folder it names.
// Used from one thread at a time.
class HeldFileSystem final : public FileSystem {
 public:
  // Opens `disk`'s top folder; when it cannot, every operation fails with topError(). `disk`
  // must outlive this.
  HeldFileSystem(Disk& disk, Links links);
  // The same over `disk`, which this keeps.
  HeldFileSystem(std::unique_ptr<Disk> disk, Links links);
  HeldFileSystem(const HeldFileSystem&) = delete;
  HeldFileSystem& operator=(const HeldFileSystem&) = delete;

  // Why the top folder could not be opened; 0 when it was.
  SystemError topError() const { return topError_; }

  // How many folders are held now, the top folder and roots included.
  std::size_t heldFolders() const { return held_.size() + (top_ ? 1 : 0); }

  bool createFolder(const std::string& name) override;
  std::unique_ptr<File> createFresh(const std::string& name) override;
  std::unique_ptr<File> openForReading(const std::string& name) override;
  bool deleteFile(const std::string& name) override;
  // Both names must lie in one folder.
  bool replaceFile(const std::string& source, const std::string& target) override;
  bool canReplace(const std::string& target) override;
  void syncFolderOf(const std::string& name) override;
  std::optional<NameLookup> lookAt(const std::string& name) override;
  std::string lowerCase(std::string name) const override {
    return disk_.lowerCase(std::move(name));
  }

 private:
  // Where a name lies: its held folder and its last part.
  struct Place {
    Folder& folder;
    std::string part;
  };

  // The held folder of `name` and its last part, opening and holding every folder on the way
  // that is not held yet; nothing, with the reason kept, when a folder cannot be opened.
  std::optional<Place> place(const std::string& name);

  // Keeps `folder`'s reason for the failure of an operation on it; false.
  bool failedIn(const Folder& folder) { return failWith(folder.lastError()); }

  std::unique_ptr<Disk> owned_;  // where this keeps its disk
  Disk& disk_;
  SystemError topError_ = 0;
  std::unique_ptr<Folder> top_;
  // The folders held below the top and the roots, by the name's bytes up to them ("data\maps",
  // "C:\games"); the spelling is the key, never a lower-cased one, so that two spellings that a
  // case-sensitive folder keeps apart are each opened and looked at.
  std::map<std::string, std::unique_ptr<Folder>> held_;
};
