#pragma once

#include <filesystem>
#include <string>

// A new folder under the system's temporary folder, removed with everything in it.
class TemporaryFolder {
 public:
  // Makes the folder, named after `prefix`. Throws PackError when none can be made.
  explicit TemporaryFolder(const std::string& prefix);
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};
