#pragma once

#include <filesystem>
#include <system_error>

// Makes `folder` the current folder while it lives, and the previous one again after. The
// engine's file system names files relative to the current folder. Throws
// std::filesystem_error when `folder` cannot be entered.
class CurrentDirectory {
 public:
  explicit CurrentDirectory(const std::filesystem::path& folder)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~CurrentDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
  }
  CurrentDirectory(const CurrentDirectory&) = delete;
  CurrentDirectory& operator=(const CurrentDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};
