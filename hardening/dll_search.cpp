#include "hardening/dll_search.h"

#include <windows.h>

#include <cwchar>

namespace {

// The DLLs that Windows loads by bare name on a program's behalf (the shell, themes, the COM
// catalogue, version and compatibility checks), which the program never names itself.
constexpr const wchar_t* kLateSystemDlls[] = {
    L"apphelp.dll", L"clbcatq.dll",  L"cryptbase.dll", L"dwmapi.dll",  L"oleacc.dll",
    L"propsys.dll", L"setupapi.dll", L"userenv.dll",   L"uxtheme.dll", L"version.dll"};

bool searchSystemFolderOnly() {
  // Looked up, not imported: an import that Windows 7 lacks would stop the program from starting.
  using SetDefaultDllDirectories = BOOL(WINAPI*)(DWORD);
  const auto setDefaultDllDirectories =
      reinterpret_cast<SetDefaultDllDirectories>(reinterpret_cast<void*>(
          GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
  return setDefaultDllDirectories != nullptr &&
         setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) != 0;
}

// A DLL already loaded is found by its name before any folder is searched.
void preloadLateSystemDlls() {
  wchar_t path[MAX_PATH + 32];
  const UINT folder = GetSystemDirectoryW(path, MAX_PATH);
  if (folder == 0 || folder >= MAX_PATH) return;
  for (const wchar_t* name : kLateSystemDlls) {
    path[folder] = L'\\';
    std::wmemcpy(path + folder + 1, name, std::wcslen(name) + 1);
    LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  }
}

}  // namespace

DllSearch restrictDllSearch() noexcept {
  if (searchSystemFolderOnly()) return DllSearch::SystemFolderOnly;
  SetDllDirectoryW(L"");
  preloadLateSystemDlls();
  return DllSearch::SystemDllsPreloaded;
}
