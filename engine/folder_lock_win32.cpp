#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <utility>

#include "engine/folder_lock.h"
#include "engine/unique_handle.h"

struct FolderLock::Held {
  // Null where the run cannot enter the Administrators' namespace; it then holds the public
  // mutex alone.
  UniquePrivateNamespace space;
  UniqueObjectHandle administratorsMutex;
  UniqueObjectHandle publicMutex;
};

namespace {

// The boundary of every folder's private namespace: the Administrators group.
constexpr wchar_t kBoundaryName[] = L"QuillhavenPatchFolders";
// Administrators and the system, with every right; no one else, with none.
constexpr wchar_t kAdministratorsOnly[] = L"D:P(A;;GA;;;BA)(A;;GA;;;SY)";
// Tries to create or open the namespace: another run can close it between the two.
constexpr int kNamespaceTries = 4;

void appendHex(std::wstring& text, DWORD value) {
  for (int shift = 28; shift >= 0; shift -= 4) text += L"0123456789ABCDEF"[(value >> shift) & 0xF];
}

// One try at a named mutex: `mutex` is valid when this run took it; otherwise `error` is 0 when
// another run holds it, or the system's code.
struct MutexTry {
  UniqueObjectHandle mutex;
  DWORD error = 0;
};

MutexTry tryMutex(const std::wstring& name, SECURITY_ATTRIBUTES* attributes) {
  UniqueObjectHandle mutex(CreateMutexW(attributes, FALSE, name.c_str()));
  const DWORD err = GetLastError();
  if (!mutex.valid()) {
    // Denied: the mutex exists, made by a run whose rights this one lacks (another user's, or
    // an elevated one's), and so it is taken.
    return {{}, err == ERROR_ACCESS_DENIED ? 0 : err};
  }
  if (err == ERROR_ALREADY_EXISTS) return {};
  return {std::move(mutex), 0};
}

// The folder's namespace in the Administrators' boundary, created or opened. `space` is null
// and `error` 0 where this run cannot enter it: it is not an elevated administrator's, or the
// system has no private namespaces.
struct Namespace {
  UniquePrivateNamespace space;
  DWORD error = 0;
};

Namespace enterAdministratorsNamespace(const std::wstring& alias,
                                       SECURITY_ATTRIBUTES& administratorsOnly) {
  BYTE administrators[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof administrators;
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size)) {
    return {{}, GetLastError()};
  }
  // A standard user's token, or an administrator's before elevation, holds the group for
  // denial only: the system would refuse it the boundary.
  BOOL member = FALSE;
  if (!CheckTokenMembership(nullptr, administrators, &member)) return {{}, GetLastError()};
  if (!member) return {};
  // Wine makes no boundary descriptor, and aborts the process that calls its
  // CreatePrivateNamespaceW: without a descriptor, nothing further is asked.
  HANDLE descriptor = CreateBoundaryDescriptorW(kBoundaryName, 0);
  if (descriptor == nullptr) return {};
  // Adding may move the descriptor; it is owned once it has settled.
  const BOOL added = AddSIDToBoundaryDescriptor(&descriptor, administrators);
  const DWORD addError = GetLastError();
  const UniqueBoundaryDescriptor boundary(descriptor);
  if (!added) return {{}, addError};
  for (int tries = 0; tries < kNamespaceTries; ++tries) {
    UniquePrivateNamespace space(
        CreatePrivateNamespaceW(&administratorsOnly, boundary.get(), alias.c_str()));
    DWORD err = GetLastError();
    if (space.valid()) return {std::move(space), 0};
    if (err != ERROR_ALREADY_EXISTS) return {{}, err};
    space = UniquePrivateNamespace(OpenPrivateNamespaceW(boundary.get(), alias.c_str()));
    err = GetLastError();
    if (space.valid()) return {std::move(space), 0};
    // Gone between the two calls, its last run ended: it is made again.
    if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND) return {{}, err};
  }
  return {{}, ERROR_PATH_NOT_FOUND};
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
  // The volume and the file index name the folder whatever path reached it.
  std::wstring name = L"QuillhavenPatchFolder-";
  appendHex(name, identity.dwVolumeSerialNumber);
  name += L'-';
  appendHex(name, identity.nFileIndexHigh);
  appendHex(name, identity.nFileIndexLow);

  UniqueLocalMemory<void> descriptor;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdministratorsOnly, SDDL_REVISION_1,
                                                            descriptor.receive(), nullptr)) {
    failure_ = GetLastError();
    return;
  }
  SECURITY_ATTRIBUTES administratorsOnly{sizeof administratorsOnly, descriptor.get(), FALSE};

  Namespace space = enterAdministratorsNamespace(name, administratorsOnly);
  if (space.error != 0) {
    failure_ = space.error;
    return;
  }
  const bool elevated = space.space.valid();
  MutexTry own;
  if (elevated) {
    own = tryMutex(name + L"\\Lock", &administratorsOnly);
    if (!own.mutex.valid()) {
      failure_ = own.error;
      holder_ = LockHolder::Administrators;
      return;
    }
  }
  // Global\, so that a run in another session (another user's, a service's) and a standard
  // user's `patchkit apply` meet it. An elevated run makes it for administrators alone: while
  // that run holds it, no one else can take it.
  MutexTry common = tryMutex(L"Global\\" + name, elevated ? &administratorsOnly : nullptr);
  if (!common.mutex.valid()) {
    failure_ = common.error;
    holder_ = elevated ? LockHolder::OutsideAdministrators : LockHolder::Unknown;
    return;
  }
  held_ = std::make_unique<Held>(
      Held{std::move(space.space), std::move(own.mutex), std::move(common.mutex)});
}

FolderLock::~FolderLock() = default;
