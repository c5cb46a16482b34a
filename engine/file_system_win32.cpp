#include <windows.h>

#include <optional>
#include <string>

#include "engine/win32_file_system.h"

namespace {

using win32_file_system::Win32FileSystem;

// The narrow calls, which take names in the system code page as they are: the installer's.
struct NarrowCalls {
  static std::optional<std::string> spell(const std::string& name) { return name; }
  static BOOL createDirectory(const std::string& name) {
    return CreateDirectoryA(name.c_str(), nullptr);
  }
  static BOOL deleteFile(const std::string& name) { return DeleteFileA(name.c_str()); }
  static DWORD attributes(const std::string& name) { return GetFileAttributesA(name.c_str()); }
  static BOOL move(const std::string& source, const std::string& target, DWORD flags) {
    return MoveFileExA(source.c_str(), target.c_str(), flags);
  }
  static DWORD reparseTag(const std::string& name) {
    // Wine leaves the tag unwritten: it reads as none.
    WIN32_FIND_DATAA found{};
    const UniqueFindHandle search(FindFirstFileA(name.c_str(), &found));
    return search.valid() ? found.dwReserved0 : 0;
  }
  static HANDLE open(const std::string& name, DWORD access, DWORD share, DWORD disposition,
                     DWORD flags) {
    return CreateFileA(name.c_str(), access, share, nullptr, disposition, flags, nullptr);
  }
};

// The installer's: it lower-cases names as the system does, in its code page.
class SystemFileSystem final : public Win32FileSystem<NarrowCalls> {
 public:
  std::string lowerCase(std::string name) const override {
    if (!name.empty()) CharLowerBuffA(name.data(), static_cast<DWORD>(name.size()));
    return name;
  }
};

}  // namespace

FileSystem& systemFileSystem() {
  static SystemFileSystem fileSystem;
  return fileSystem;
}
