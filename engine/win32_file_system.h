#pragma once

// The Win32 implementation of the file-system seam, shared by the file systems that differ only
// in how they spell a name: the installer's (file_system_win32.cpp) and the tools'
// (windows1251_file_system_win32.cpp). Included by those two files alone.

#include <windows.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "engine/file_system.h"
#include "engine/reparse_point.h"
#include "engine/unique_handle.h"

namespace win32_file_system {

// Very large single reads and writes can fail for lack of system resources on some systems
// and volumes; pieces of this size never do.
constexpr std::size_t kIoChunk = 64u << 20;

class Win32File final : public File {
 public:
  explicit Win32File(UniqueHandle file) : file_(std::move(file)) {}

  std::optional<std::size_t> read(std::span<std::uint8_t> buffer) override {
    std::size_t total = 0;
    while (total < buffer.size()) {
      const auto chunk = static_cast<DWORD>(std::min(buffer.size() - total, kIoChunk));
      DWORD got = 0;
      if (!ReadFile(file_.get(), buffer.data() + total, chunk, &got, nullptr)) {
        failedNow();
        return std::nullopt;
      }
      if (got == 0) break;
      total += got;
    }
    return total;
  }

  bool write(ByteView bytes) override {
    while (!bytes.empty()) {
      const auto chunk = static_cast<DWORD>(std::min(bytes.size(), kIoChunk));
      DWORD written = 0;
      if (!WriteFile(file_.get(), bytes.data(), chunk, &written, nullptr)) return failedNow();
      // A short write that reports success: the volume is full.
      if (written != chunk) return failWith(ERROR_DISK_FULL);
      bytes = bytes.subspan(chunk);
    }
    return true;
  }

  bool seek(std::int64_t offset, SeekOrigin origin) override {
    const DWORD method = origin == SeekOrigin::Start     ? FILE_BEGIN
                         : origin == SeekOrigin::Current ? FILE_CURRENT
                                                         : FILE_END;
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    return SetFilePointerEx(file_.get(), distance, nullptr, method) != 0 || failedNow();
  }

  std::optional<std::uint64_t> tell() override {
    LARGE_INTEGER zero{};
    LARGE_INTEGER position;
    if (!SetFilePointerEx(file_.get(), zero, &position, FILE_CURRENT)) {
      failedNow();
      return std::nullopt;
    }
    return static_cast<std::uint64_t>(position.QuadPart);
  }

  bool flush() override { return FlushFileBuffers(file_.get()) != 0 || failedNow(); }

  bool close() override { return CloseHandle(file_.release()) != 0 || failedNow(); }

 private:
  // Keeps GetLastError() as the reason of the call that is failing; false.
  bool failedNow() { return failWith(GetLastError()); }

  UniqueHandle file_;
};

// A folder held open without delete sharing: while it is open, no one can rename or remove it,
// nor so put a link in its place.
class Win32FolderHold final : public FolderHold {
 public:
  explicit Win32FolderHold(UniqueHandle folder) : folder_(std::move(folder)) {}

 private:
  UniqueHandle folder_;
};

// The folder that holds `name`: "." for a name in the current folder. A drive's top folder
// keeps its backslash, as "C:" names the drive's current folder.
inline std::string folderOf(const std::string& name) {
  const std::size_t slash = name.rfind('\\');
  if (slash == std::string::npos) return ".";
  if (slash == 0 || name[slash - 1] == ':') return name.substr(0, slash + 1);
  return name.substr(0, slash);
}

// The file system through `Calls`. A name that `Calls` cannot spell fails with
// ERROR_NO_UNICODE_TRANSLATION.
template <typename Calls>
class Win32FileSystem : public FileSystem {
 public:
  explicit Win32FileSystem(Calls calls = {}) : calls_(std::move(calls)) {}

  bool createFolder(const std::string& name) override {
    const auto path = spell(name);
    return (path && calls_.createDirectory(*path)) || failedNow();
  }

  std::unique_ptr<File> createFresh(const std::string& name) override {
    const auto path = spell(name);
    if (!path) return failedToOpen();
    calls_.deleteFile(*path);
    // CREATE_NEW fails on any existing name, a link included, so nothing planted is followed.
    return openFile(*path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  }

  std::unique_ptr<File> openForReading(const std::string& name) override {
    const auto path = spell(name);
    if (!path) return failedToOpen();
    return openFile(*path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  }

  bool deleteFile(const std::string& name) override {
    const auto path = spell(name);
    return (path && calls_.deleteFile(*path)) || failedNow();
  }

  // A read-only target is refused before the move, as Windows does (some file systems and
  // emulations would replace it).
  bool replaceFile(const std::string& source, const std::string& target) override {
    const auto from = spell(source);
    const auto to = spell(target);
    if (!from || !to) return failedNow();
    const DWORD attributes = calls_.attributes(*to);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
        !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return failWith(ERROR_ACCESS_DENIED);
    }
    return calls_.move(*from, *to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0 ||
           failedNow();
  }

  bool canReplace(const std::string& target) override {
    const auto path = spell(target);
    if (!path) return failedNow();
    const DWORD attributes = calls_.attributes(*path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD error = GetLastError();
      return error == ERROR_FILE_NOT_FOUND || failWith(error);
    }
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) {
      return failWith(ERROR_ACCESS_DENIED);
    }
    // What a running program holds open without sharing deletion cannot be replaced; a link
    // is opened itself, as the move replaces it.
    const UniqueHandle file(
        calls_.open(*path, DELETE, 0, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT));
    return file.valid() || failedNow();
  }

  // The folder is held first and looked at by its name afterwards: once it is held, its name
  // can be neither renamed nor removed, so the name's attributes are those of what is held.
  // Both the name's and the handle's attributes count, as some systems show a link in one of
  // them alone: Wine shows a Unix symbolic link as a reparse point by its name, but opens its
  // target whatever the flags.
  std::optional<NameLookup> lookAt(const std::string& name, bool hold) override {
    const auto path = spell(name);
    if (!path) return failedToLook();
    UniqueHandle held;
    if (hold) {
      held = UniqueHandle(calls_.open(*path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT));
      if (!held.valid() && !isMissing(GetLastError())) return failedToLook();
    }
    DWORD attributes = calls_.attributes(*path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      if (isMissing(GetLastError())) return NameLookup{};
      return failedToLook();
    }
    if (held.valid()) {
      BY_HANDLE_FILE_INFORMATION information;
      if (!GetFileInformationByHandle(held.get(), &information)) return failedToLook();
      attributes |= information.dwFileAttributes;
    }
    NameLookup found;
    const DWORD tag = attributes & FILE_ATTRIBUTE_REPARSE_POINT ? calls_.reparseTag(*path) : 0;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && isNameSurrogate(tag)) {
      found.kind = EntryKind::Link;
      found.link = reparsePointKind(tag);
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      found.kind = EntryKind::Folder;
      if (held.valid()) found.hold = std::make_unique<Win32FolderHold>(std::move(held));
    } else {
      found.kind = EntryKind::File;
    }
    return found;
  }

  // MOVEFILE_WRITE_THROUGH makes a move durable, but not what the move needs: the creation of
  // the file it moves, or of a folder above it. Flushing the folder does. A folder opens only
  // with backup semantics, and FlushFileBuffers needs write access.
  void syncFolderOf(const std::string& name) override {
    const auto path = spell(folderOf(name));
    if (!path) return;
    const UniqueHandle folder(calls_.open(*path, GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
    if (folder.valid()) FlushFileBuffers(folder.get());
  }

 private:
  // The name as `Calls` takes it; nothing, with the reason set, when it cannot be spelt.
  auto spell(const std::string& name) const {
    auto path = calls_.spell(name);
    if (!path) SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return path;
  }

  template <typename Path>
  std::unique_ptr<File> openFile(const Path& path, DWORD access, DWORD share, DWORD disposition) {
    UniqueHandle file(calls_.open(path, access, share, disposition, FILE_ATTRIBUTE_NORMAL));
    if (!file.valid()) return failedToOpen();
    return std::make_unique<Win32File>(std::move(file));
  }

  // Whether `error` says that there is nothing of that name.
  static bool isMissing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }

  std::optional<NameLookup> failedToLook() {
    failedNow();
    return std::nullopt;
  }

  std::unique_ptr<File> failedToOpen() {
    failedNow();
    return nullptr;
  }

  // Keeps GetLastError() as the reason of the operation that is failing; false.
  bool failedNow() { return failWith(GetLastError()); }

  Calls calls_;
};

}  // namespace win32_file_system
