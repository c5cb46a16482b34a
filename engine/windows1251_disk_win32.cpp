#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "engine/win32_disk.h"
#include "engine/windows1251.h"

// Apart from the installer's disk, so that the installer links none of what this one needs (the
// standard library's paths).

namespace {

using win32_disk::openFolderAt;

// `name` in UTF-16 from Windows-1251, whatever the system's code page; nothing where it holds
// a byte that Windows-1251 leaves undefined.
std::optional<std::wstring> fromWindows1251(const std::string& name) {
  if (!std::all_of(name.begin(), name.end(), definedInWindows1251)) return std::nullopt;
  std::wstring wide;
  const int length = static_cast<int>(name.size());
  if (length > 0) {
    const int size = MultiByteToWideChar(1251, 0, name.data(), length, nullptr, 0);
    if (size <= 0) return std::nullopt;
    wide.assign(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(1251, 0, name.data(), length, wide.data(), size);
  }
  return wide;
}

// The tools': names in Windows-1251, below `folder`.
class Windows1251Disk final : public Disk {
 public:
  explicit Windows1251Disk(std::filesystem::path folder) : folder_(std::move(folder)) {}

  std::unique_ptr<Folder> openTop(Links links, SystemError& error) override {
    return openFolderAt(folder_.wstring(), links, fromWindows1251, error);
  }

  // The standard library's join gives a drive as it stands, and a leading backslash `folder`'s
  // drive.
  std::unique_ptr<Folder> openRoot(const std::string& root, SystemError& error) override {
    const std::optional<std::wstring> wide = fromWindows1251(root);
    if (!wide) {
      error = ERROR_NO_UNICODE_TRANSLATION;
      return nullptr;
    }
    return openFolderAt((folder_ / *wide).wstring(), Links::Followed, fromWindows1251, error);
  }

 private:
  std::filesystem::path folder_;
};

}  // namespace

std::unique_ptr<Disk> windows1251DiskIn(const std::filesystem::path& folder) {
  return std::make_unique<Windows1251Disk>(std::filesystem::absolute(folder));
}
