#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "engine/win32_file_system.h"
#include "engine/windows1251.h"

// Apart from the installer's file system, so that the installer links none of what this one
// needs (the standard library's paths).

namespace {

using win32_file_system::Win32FileSystem;

// The wide calls, with names converted from Windows-1251 whatever the system's code page, and
// relative to `folder` (the current folder when it is empty).
struct Windows1251Calls {
  std::filesystem::path folder;

  std::optional<std::wstring> spell(const std::string& name) const {
    if (!std::all_of(name.begin(), name.end(), definedInWindows1251)) return std::nullopt;
    std::wstring wide;
    const int length = static_cast<int>(name.size());
    if (length > 0) {
      const int size = MultiByteToWideChar(1251, 0, name.data(), length, nullptr, 0);
      if (size <= 0) return std::nullopt;
      wide.assign(static_cast<std::size_t>(size), L'\0');
      MultiByteToWideChar(1251, 0, name.data(), length, wide.data(), size);
    }
    if (folder.empty()) return wide;
    // The standard library's join keeps an absolute name, and gives a leading backslash
    // `folder`'s drive.
    return (folder / wide).wstring();
  }
  static BOOL createDirectory(const std::wstring& name) {
    return CreateDirectoryW(name.c_str(), nullptr);
  }
  static BOOL deleteFile(const std::wstring& name) { return DeleteFileW(name.c_str()); }
  static DWORD attributes(const std::wstring& name) { return GetFileAttributesW(name.c_str()); }
  static BOOL move(const std::wstring& source, const std::wstring& target, DWORD flags) {
    return MoveFileExW(source.c_str(), target.c_str(), flags);
  }
  static DWORD reparseTag(const std::wstring& name) {
    // Wine leaves the tag unwritten: it reads as none.
    WIN32_FIND_DATAW found{};
    const UniqueFindHandle search(FindFirstFileW(name.c_str(), &found));
    return search.valid() ? found.dwReserved0 : 0;
  }
  static HANDLE open(const std::wstring& name, DWORD access, DWORD share, DWORD disposition,
                     DWORD flags) {
    return CreateFileW(name.c_str(), access, share, nullptr, disposition, flags, nullptr);
  }
};

}  // namespace

FileSystem& windows1251FileSystem() {
  static Win32FileSystem<Windows1251Calls> fileSystem;
  return fileSystem;
}

std::unique_ptr<FileSystem> windows1251FileSystemIn(const std::filesystem::path& folder) {
  return std::make_unique<Win32FileSystem<Windows1251Calls>>(
      Windows1251Calls{std::filesystem::absolute(folder)});
}
