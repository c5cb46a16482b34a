// lock_squatter.exe FOLDER [look-alike]: what any program of a standard user can do to a game
// folder's lock, for the end-to-end tests. It takes the public name of FOLDER's lock first (the
// mutex Global\QuillhavenPatchFolder-VOLUME-INDEX, from the folder's volume serial number and
// file index, which anyone can read) and, with "look-alike", shows a standard dialog titled as
// the installer's. It writes "held" on a line once both are there, and ends when its standard
// input ends. Exit codes: 0 ended, 1 the folder could not be read or the name was not free.

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/unique_handle.h"

namespace {

std::wstring hex(DWORD value) {
  wchar_t text[9];
  swprintf(text, 9, L"%08lX", static_cast<unsigned long>(value));
  return text;
}

// Ends the process when standard input ends, whatever the main thread is doing.
DWORD WINAPI endWithInput(LPVOID) {
  char buffer[64];
  DWORD read = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &read, nullptr) &&
         read != 0) {
  }
  ExitProcess(0);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 1;
  const UniqueHandle folder(CreateFileW(
      argv[1], FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION identity;
  if (!folder.valid() || !GetFileInformationByHandle(folder.get(), &identity)) return 1;
  const std::wstring name = L"Global\\QuillhavenPatchFolder-" + hex(identity.dwVolumeSerialNumber) +
                            L"-" + hex(identity.nFileIndexHigh) + hex(identity.nFileIndexLow);
  const UniqueObjectHandle mutex(CreateMutexW(nullptr, FALSE, name.c_str()));
  if (!mutex.valid() || GetLastError() == ERROR_ALREADY_EXISTS) return 1;
  if (argc > 2 && wcscmp(argv[2], L"look-alike") == 0) {
    CreateWindowExW(0, L"#32770", L"Patch Installer", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100,
                    400, 150, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  }
  const UniqueObjectHandle watcher(CreateThread(nullptr, 0, endWithInput, nullptr, 0, nullptr));
  if (!watcher.valid()) return 1;
  std::puts("held");
  std::fflush(stdout);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  return 0;
}
