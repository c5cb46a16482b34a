#pragma once

#include <filesystem>
#include <string>

// A file made beside its destination under a name of its own, and moved onto the destination
// only by commit(): until then the destination is untouched, and when this object goes
// uncommitted, so does the file.
class PendingFile {
 public:
  // Names the file: `destination` followed by `suffix`, in the same folder. A file left there
  // by an earlier run is removed. Throws std::filesystem_error when it cannot be.
  PendingFile(std::filesystem::path destination, const std::string& suffix);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Where the file is, for a writer of its own.
  const std::filesystem::path& path() const { return path_; }

  // Moves the file onto the destination, which it replaces. Throws std::filesystem_error.
  void commit();

 private:
  std::filesystem::path destination_;
  std::filesystem::path path_;
  bool committed_ = false;
};
