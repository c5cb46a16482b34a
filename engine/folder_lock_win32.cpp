#include <windows.h>

#include <utility>

#include "engine/folder_lock.h"
#include "engine/unique_handle.h"

struct FolderLock::Held {
  UniqueObjectHandle mutex;
};

namespace {

void appendHex(std::wstring& text, DWORD value) {
  for (int shift = 28; shift >= 0; shift -= 4) text += L"0123456789ABCDEF"[(value >> shift) & 0xF];
}

}  // namespace

FolderLock::FolderLock(const FolderName& folder) {
  // Opened for its attributes alone, sharing everything: the lock must not stand in the way of
  // anything that the run or another program does in the folder.
  const UniqueHandle handle(CreateFileW(
      folder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.valid()) {
    failure_ = GetLastError();
    return;
  }
  BY_HANDLE_FILE_INFORMATION identity;
  if (!GetFileInformationByHandle(handle.get(), &identity)) {
    failure_ = GetLastError();
    return;
  }
  // The volume and the file index name the folder whatever path reached it. Global\, so that a
  // run in another session (another user's, a service's) meets the same mutex.
  std::wstring name = L"Global\\QuillhavenPatchFolder-";
  appendHex(name, identity.dwVolumeSerialNumber);
  name += L'-';
  appendHex(name, identity.nFileIndexHigh);
  appendHex(name, identity.nFileIndexLow);
  UniqueObjectHandle mutex(CreateMutexW(nullptr, FALSE, name.c_str()));
  const DWORD err = GetLastError();
  if (!mutex.valid()) {
    // Denied: the mutex exists, made by a run whose rights this one lacks (another user's, or
    // an elevated one's), and so the lock is taken.
    if (err != ERROR_ACCESS_DENIED) failure_ = err;
    return;
  }
  if (err == ERROR_ALREADY_EXISTS) return;
  held_ = std::make_unique<Held>(Held{std::move(mutex)});
}

FolderLock::~FolderLock() = default;
