#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/file_system.h"

// A file system held in memory, so that a fuzz target runs the engine without touching the disk.
// Names are keys as the engine spells them; folders always exist. A file stays readable through
// the handles open on it after it is deleted or replaced, as on POSIX. Writing past
// `writeLimit` bytes into one file aborts the process: the engine must never grow a file
// without bound, and the fuzzer reports the abort as a finding.
class MemoryFileSystem final : public FileSystem {
 public:
  using Content = std::vector<std::uint8_t>;

  explicit MemoryFileSystem(std::size_t writeLimit) : writeLimit_(writeLimit) {}

  // Puts a file of `content` at `name`, replacing one there.
  void plant(const std::string& name, Content content);
  // The files by name, with their contents.
  std::map<std::string, Content> files() const;

  bool createFolder(const std::string& name) override;
  std::unique_ptr<File> createFresh(const std::string& name) override;
  std::unique_ptr<File> openForReading(const std::string& name) override;
  bool deleteFile(const std::string& name) override;
  bool replaceFile(const std::string& source, const std::string& target) override;
  bool canReplace(const std::string& target) override;
  void syncFolderOf(const std::string& name) override;

 private:
  std::size_t writeLimit_;
  std::map<std::string, std::shared_ptr<Content>> files_;
};
