#pragma once

// The Windows implementation of the disk, shared by the disks that differ only in how they spell
// a name: the installer's (disk_win32.cpp) and the tools' (windows1251_disk_win32.cpp). Every
// name in a folder is opened with the system's own calls (NtCreateFile) relative to the folder's
// held handle, never by a path that the system parses again, and renamed and deleted through
// the file's own handle. Included by those two files alone.

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/disk.h"
#include "engine/file_system.h"
#include "engine/reparse_point.h"
#include "engine/unique_handle.h"

extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE folder, HANDLE event, PVOID apcRoutine,
                                               PVOID apcContext, PIO_STATUS_BLOCK io,
                                               PVOID information, ULONG length,
                                               FILE_INFORMATION_CLASS informationClass,
                                               BOOLEAN singleEntry, PUNICODE_STRING name,
                                               BOOLEAN restartScan);

namespace win32_disk {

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

// How a disk spells one part of a name in UTF-16; nothing where it cannot.
using Widen = std::optional<std::wstring> (*)(const std::string& part);

// The system's code for a failed NtCreateFile or NtSetInformationFile.
inline SystemError errorOf(NTSTATUS status) { return RtlNtStatusToDosError(status); }

// `name` (at most 32,767 characters) relative to the folder `folder`, as the system's calls take
// it; the case of its letters is ignored, as the narrow and wide calls ignore it. Borrows both.
struct RelativeName {
  RelativeName(const std::wstring& name, HANDLE folder) {
    unicode.Buffer = const_cast<PWSTR>(name.c_str());
    unicode.Length = unicode.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    InitializeObjectAttributes(&attributes, &unicode, OBJ_CASE_INSENSITIVE, folder, nullptr);
  }
  RelativeName(const RelativeName&) = delete;
  RelativeName& operator=(const RelativeName&) = delete;

  UNICODE_STRING unicode;
  OBJECT_ATTRIBUTES attributes;
};

// A folder held open by its handle, without delete sharing: while it is open no one can rename
// or remove it, and every name in it is opened relative to this handle, so that a reparse point
// set on the folder since (a mount point, which an empty folder takes) is never followed.
class NtFolder final : public Folder {
 public:
  NtFolder(UniqueHandle folder, Links links, Widen widen)
      : folder_(std::move(folder)), links_(links), widen_(widen) {}

  std::optional<NameLookup> lookAt(const std::string& part) override {
    const std::optional<std::wstring> name = widen_(part);
    if (!name) return failedToLook(ERROR_NO_UNICODE_TRANSLATION);
    UniqueHandle entry;
    const NTSTATUS status = open(*name, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN,
                                 FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT, entry);
    if (!NT_SUCCESS(status)) {
      const SystemError error = errorOf(status);
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return NameLookup{};
      return failedToLook(error);
    }
    FILE_ATTRIBUTE_TAG_INFORMATION tag{};
    if (!tagOf(entry.get(), tag)) return failedToLook(lastError());
    NameLookup found;
    if (isLink(*name, tag)) {
      found.kind = EntryKind::Link;
      found.link = reparsePointKind(tag.ReparseTag);
    } else {
      found.kind =
          (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::Folder : EntryKind::File;
    }
    return found;
  }

  // Held without delete sharing, as the folder that opens it is.
  std::unique_ptr<Folder> openFolder(const std::string& part) override {
    const std::optional<std::wstring> name = widen_(part);
    if (!name) return failedToOpen<Folder>(ERROR_NO_UNICODE_TRANSLATION);
    UniqueHandle folder;
    const NTSTATUS status =
        open(*name, kHeldFolderAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN,
             FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT | noFollow(), folder);
    if (!NT_SUCCESS(status)) return failedToOpen<Folder>(errorOf(status));
    if (!admitted(*name, folder.get())) return failedToOpen<Folder>(lastError());
    return std::make_unique<NtFolder>(std::move(folder), links_, widen_);
  }

  bool createFolder(const std::string& part) override {
    const std::optional<std::wstring> name = widen_(part);
    if (!name) return failWith(ERROR_NO_UNICODE_TRANSLATION);
    UniqueHandle folder;
    const NTSTATUS status =
        open(*name, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_CREATE,
             FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, folder);
    return NT_SUCCESS(status) || failWith(errorOf(status));
  }

  // FILE_CREATE fails on any existing name, a link included, so nothing planted is followed.
  std::unique_ptr<File> createFresh(const std::string& part) override {
    const std::optional<std::wstring> name = widen_(part);
    if (!name) return failedToOpen<File>(ERROR_NO_UNICODE_TRANSLATION);
    remove(*name);
    UniqueHandle file;
    const NTSTATUS status = open(
        *name, GENERIC_READ | GENERIC_WRITE, 0, FILE_CREATE,
        FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, file);
    if (!NT_SUCCESS(status)) return failedToOpen<File>(errorOf(status));
    return std::make_unique<Win32File>(std::move(file));
  }

  // A file that only stores its data otherwise (compressed by the system, deduplicated, kept in
  // the cloud) is a reparse point too: opened as one it may not read its data, so it is opened
  // again as a file, which must be the very file that was looked at.
  std::unique_ptr<File> openForReading(const std::string& part) override {
    const std::optional<std::wstring> name = widen_(part);
    if (!name) return failedToOpen<File>(ERROR_NO_UNICODE_TRANSLATION);
    constexpr ULONG kOptions = FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT;
    UniqueHandle file;
    NTSTATUS status =
        open(*name, GENERIC_READ, FILE_SHARE_READ, FILE_OPEN, kOptions | noFollow(), file);
    if (!NT_SUCCESS(status)) return failedToOpen<File>(errorOf(status));
    if (links_ == Links::Followed) return std::make_unique<Win32File>(std::move(file));
    if (!admitted(*name, file.get())) return failedToOpen<File>(lastError());
    FILE_STANDARD_INFORMATION standard{};
    IO_STATUS_BLOCK io{};
    status = NtQueryInformationFile(file.get(), &io, &standard, sizeof standard,
                                    FileStandardInformation);
    if (!NT_SUCCESS(status)) return failedToOpen<File>(errorOf(status));
    if (standard.NumberOfLinks > 1) return failedToOpen<File>(ERROR_TOO_MANY_LINKS);
    FILE_ATTRIBUTE_TAG_INFORMATION tag{};
    if (!tagOf(file.get(), tag)) return failedToOpen<File>(lastError());
    if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      UniqueHandle data;
      status = open(*name, GENERIC_READ, FILE_SHARE_READ, FILE_OPEN, kOptions, data);
      if (!NT_SUCCESS(status)) return failedToOpen<File>(errorOf(status));
      if (!sameFile(file.get(), data.get())) return failedToOpen<File>(kErrorLink);
      file = std::move(data);
    }
    return std::make_unique<Win32File>(std::move(file));
  }

  bool deleteFile(const std::string& part) override {
    const std::optional<std::wstring> name = widen_(part);
    if (!name) return failWith(ERROR_NO_UNICODE_TRANSLATION);
    const SystemError error = remove(*name);
    return error == 0 || failWith(error);
  }

  // A read-only target is refused before the move, as Windows does (some file systems and
  // emulations would replace it). The source is renamed by its own handle, onto the target's
  // name relative to this folder's handle, replacing what is there (a link there itself).
  bool replaceFile(const std::string& source, const std::string& target) override {
    const std::optional<std::wstring> from = widen_(source);
    const std::optional<std::wstring> to = widen_(target);
    if (!from || !to) return failWith(ERROR_NO_UNICODE_TRANSLATION);
    UniqueHandle existing;
    if (NT_SUCCESS(open(*to, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, FILE_OPEN_REPARSE_POINT,
                        existing))) {
      FILE_ATTRIBUTE_TAG_INFORMATION tag{};
      if (!tagOf(existing.get(), tag)) return false;
      if ((tag.FileAttributes & FILE_ATTRIBUTE_READONLY) &&
          !(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return failWith(ERROR_ACCESS_DENIED);
      }
      existing = UniqueHandle();
    }
    UniqueHandle moved;
    NTSTATUS status =
        open(*from, DELETE, kShareAll, FILE_OPEN,
             FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_WRITE_THROUGH, moved);
    if (!NT_SUCCESS(status)) return failWith(errorOf(status));
    // Never shorter than the structure itself, which the system checks first.
    const std::size_t nameBytes = to->size() * sizeof(wchar_t);
    std::vector<std::byte> buffer(std::max(
        sizeof(FILE_RENAME_INFORMATION), offsetof(FILE_RENAME_INFORMATION, FileName) + nameBytes));
    auto* rename = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = folder_.get();
    rename->FileNameLength = static_cast<ULONG>(nameBytes);
    std::copy_n(to->data(), to->size(), rename->FileName);
    IO_STATUS_BLOCK io{};
    status = NtSetInformationFile(moved.get(), &io, rename, static_cast<ULONG>(buffer.size()),
                                  FileRenameInformation);
    return NT_SUCCESS(status) || failWith(errorOf(status));
  }

  bool canReplace(const std::string& part) override {
    const std::optional<std::wstring> name = widen_(part);
    if (!name) return failWith(ERROR_NO_UNICODE_TRANSLATION);
    UniqueHandle existing;
    NTSTATUS status = open(*name, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN,
                           FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT, existing);
    if (!NT_SUCCESS(status)) {
      const SystemError error = errorOf(status);
      return error == ERROR_FILE_NOT_FOUND || failWith(error);
    }
    FILE_ATTRIBUTE_TAG_INFORMATION tag{};
    if (!tagOf(existing.get(), tag)) return false;
    if (tag.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) {
      return failWith(ERROR_ACCESS_DENIED);
    }
    existing = UniqueHandle();
    // What a running program holds open without sharing deletion cannot be replaced; a link
    // is opened itself, as the move replaces it.
    UniqueHandle exclusive;
    status = open(*name, DELETE, 0, FILE_OPEN, FILE_OPEN_REPARSE_POINT, exclusive);
    return NT_SUCCESS(status) || failWith(errorOf(status));
  }

  // A write to the folder's entries is durable once the folder is flushed, which takes a handle
  // that may write: the held one is opened again so.
  void sync() override {
    const UniqueHandle writable(
        ReOpenFile(folder_.get(), GENERIC_WRITE, kShareAll, FILE_FLAG_BACKUP_SEMANTICS));
    if (writable.valid()) FlushFileBuffers(writable.get());
  }

 private:
  static constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

  // Opens `name` relative to this folder.
  NTSTATUS open(const std::wstring& name, ACCESS_MASK access, ULONG share, ULONG disposition,
                ULONG options, UniqueHandle& opened) const {
    // A name longer than the system counts is no name (STATUS_OBJECT_NAME_INVALID).
    if (name.size() * sizeof(wchar_t) > 0xFFFE) return static_cast<NTSTATUS>(0xC0000033);
    RelativeName relative(name, folder_.get());
    IO_STATUS_BLOCK io{};
    const NTSTATUS status =
        NtCreateFile(opened.receive(), access | SYNCHRONIZE, &relative.attributes, &io, nullptr,
                     FILE_ATTRIBUTE_NORMAL, share, disposition, options, nullptr, 0);
    if (!NT_SUCCESS(status)) opened.release();
    return status;
  }

  // Deletes the file or link at `name` by its own handle; 0, or the system's code for why not.
  SystemError remove(const std::wstring& name) const {
    UniqueHandle file;
    NTSTATUS status = open(name, DELETE, kShareAll, FILE_OPEN,
                           FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, file);
    if (!NT_SUCCESS(status)) return errorOf(status);
    FILE_DISPOSITION_INFORMATION disposition{TRUE};
    IO_STATUS_BLOCK io{};
    status = NtSetInformationFile(file.get(), &io, &disposition, sizeof disposition,
                                  FileDispositionInformation);
    return NT_SUCCESS(status) ? 0 : errorOf(status);
  }

  // The attributes and the reparse tag of what `handle` opened; false, with the reason kept,
  // when they cannot be read.
  bool tagOf(HANDLE handle, FILE_ATTRIBUTE_TAG_INFORMATION& tag) {
    IO_STATUS_BLOCK io{};
    const NTSTATUS status =
        NtQueryInformationFile(handle, &io, &tag, sizeof tag, FileAttributeTagInformation);
    return NT_SUCCESS(status) || failWith(errorOf(status));
  }

  // Whether what was opened at `name`, whose attributes and tag are `tag`, is a link. The
  // folder's own entry for the name counts too, as some systems show a link there alone: Wine
  // lists a Unix symbolic link as a reparse point, but opens its target whatever the options.
  // The entry is read through a new handle of this folder, opened from the held one, as a
  // handle lists one pattern only.
  bool isLink(const std::wstring& name, const FILE_ATTRIBUTE_TAG_INFORMATION& tag) const {
    if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return isNameSurrogate(tag.ReparseTag);
    UniqueHandle listing;
    if (!NT_SUCCESS(open(std::wstring(), FILE_LIST_DIRECTORY, kShareAll, FILE_OPEN,
                         FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, listing))) {
      return false;
    }
    RelativeName pattern(name, listing.get());
    // The entry and its name, which is at most 255 characters.
    alignas(FILE_DIRECTORY_INFORMATION) std::byte entry[sizeof(FILE_DIRECTORY_INFORMATION) + 512];
    IO_STATUS_BLOCK io{};
    const NTSTATUS status =
        NtQueryDirectoryFile(listing.get(), nullptr, nullptr, nullptr, &io, entry, sizeof entry,
                             FileDirectoryInformation, TRUE, &pattern.unicode, TRUE);
    return NT_SUCCESS(status) &&
           (reinterpret_cast<const FILE_DIRECTORY_INFORMATION*>(entry)->FileAttributes &
            FILE_ATTRIBUTE_REPARSE_POINT);
  }

  // Whether what `handle` opened at `name` may be entered or read where links are refused;
  // false, with the reason kept (kErrorLink for a link), otherwise.
  bool admitted(const std::wstring& name, HANDLE handle) {
    if (links_ == Links::Followed) return true;
    FILE_ATTRIBUTE_TAG_INFORMATION tag{};
    if (!tagOf(handle, tag)) return false;
    return !isLink(name, tag) || failWith(kErrorLink);
  }

  // Whether two handles opened one file.
  static bool sameFile(HANDLE one, HANDLE other) {
    BY_HANDLE_FILE_INFORMATION first;
    BY_HANDLE_FILE_INFORMATION second;
    return GetFileInformationByHandle(one, &first) && GetFileInformationByHandle(other, &second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
  }

  ULONG noFollow() const { return links_ == Links::Refused ? FILE_OPEN_REPARSE_POINT : 0; }

  std::optional<NameLookup> failedToLook(SystemError error) {
    failWith(error);
    return std::nullopt;
  }

  template <typename Opened>
  std::unique_ptr<Opened> failedToOpen(SystemError error) {
    failWith(error);
    return nullptr;
  }

  static constexpr ACCESS_MASK kHeldFolderAccess =
      FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;

  UniqueHandle folder_;
  Links links_;
  Widen widen_;
};

// Opens the folder at `path` by its path (a link there is followed), held as NtFolder holds its
// folders; null, with `error` set, on failure.
inline std::unique_ptr<Folder> openFolderAt(const std::wstring& path, Links links, Widen widen,
                                            SystemError& error) {
  UniqueHandle folder(CreateFileW(path.c_str(),
                                  FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder.valid()) {
    error = GetLastError();
    return nullptr;
  }
  return std::make_unique<NtFolder>(std::move(folder), links, widen);
}

}  // namespace win32_disk
