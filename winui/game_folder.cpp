#include "winui/game_folder.h"

#include <shlobj.h>
#include <sys/stat.h>
#include <windows.h>

#include <optional>

#include "engine/message_table.h"
#include "engine/unique_handle.h"

namespace {

constexpr wchar_t kGameKey[] = L"Software\\Tessamir\\Quillhaven";
constexpr wchar_t kCommonKey[] = L"Software\\Tessamir\\Quillhaven\\Common";
// The buffers count UTF-16 units, as many as the narrow calls' buffers held bytes of the code
// page (a character each in 1251): every value and path that fitted those fits these.
constexpr DWORD kRegistryBuffer = 1024;
constexpr DWORD kCurrentDirectoryBuffer = 400;
// SHGetPathFromIDListW writes up to MAX_PATH characters; the buffer has room to spare.
constexpr std::size_t kChosenPathBuffer = 512;

bool exists(const char* name) {
  WIN32_FIND_DATAA found;
  return UniqueFindHandle(FindFirstFileA(name, &found)).valid();
}

// Relative names only: the folder examined is the one that the run will use.
bool currentFolderHoldsGame() { return exists(".\\qh.exe") && exists(".\\data\\game.ini"); }

// Makes `folder` the current directory, then examines it. A folder that cannot be entered
// holds no game; one that is entered and holds none stays current until the next candidate.
bool enterIfGame(const std::wstring& folder) {
  return SetCurrentDirectoryW(folder.c_str()) && currentFolderHoldsGame();
}

std::wstring currentDirectory() {
  wchar_t current[kCurrentDirectoryBuffer] = {};
  GetCurrentDirectoryW(kCurrentDirectoryBuffer, current);
  return current;
}

// The part of `path` before its last separator, when `path` names a file; nothing otherwise.
// A drive keeps its separator: "D:" alone is the drive's current folder, not its root.
std::optional<std::wstring> folderOfFile(std::wstring path) {
  struct _stat64 status;
  if (path.empty() || _wstat64(path.c_str(), &status) != 0 || (status.st_mode & _S_IFDIR)) {
    return std::nullopt;
  }
  const std::size_t separator = path.find_last_of(L"\\/");
  if (separator != std::wstring::npos) {
    const bool driveRoot = separator == 2 && path[1] == L':';
    path.resize(driveRoot ? separator + 1 : separator);
  }
  return path;
}

// The shell's folder-browser functions. shell32.dll, with everything it loads, is loaded only
// when the browser is shown: most runs never show it, and every start would pay for it.
struct ShellBrowser {
  decltype(&SHGetMalloc) getMalloc;
  decltype(&SHBrowseForFolderW) browseForFolder;
  decltype(&SHGetPathFromIDListW) pathFromItem;
};

template <typename Function>
void lookUp(HMODULE module, const char* name, Function& function) {
  function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The functions, from shell32.dll; nothing when it cannot be loaded. The DLL stays loaded for
// the rest of the process: the browser may leave work of its own running in it.
std::optional<ShellBrowser> loadShellBrowser() {
  // A known DLL of the system: taken from the system folder, whatever the search path.
  const HMODULE shell = LoadLibraryW(L"shell32.dll");
  if (shell == nullptr) return std::nullopt;
  ShellBrowser functions{};
  lookUp(shell, "SHGetMalloc", functions.getMalloc);
  lookUp(shell, "SHBrowseForFolderW", functions.browseForFolder);
  lookUp(shell, "SHGetPathFromIDListW", functions.pathFromItem);
  if (!functions.getMalloc || !functions.browseForFolder || !functions.pathFromItem) {
    return std::nullopt;
  }
  return functions;
}

int CALLBACK selectInitialFolder(HWND browser, UINT message, LPARAM, LPARAM data) {
  if (message == BFFM_INITIALIZED && data != 0) {
    SendMessageW(browser, BFFM_SETSELECTIONW, TRUE, data);
  }
  return 0;
}

}  // namespace

std::wstring readUserRegistryString(const wchar_t* keyPath, const wchar_t* valueName) {
  UniqueHkey key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, keyPath, 0, KEY_QUERY_VALUE, key.receive()) !=
      ERROR_SUCCESS) {
    return {};
  }
  wchar_t buffer[kRegistryBuffer];
  DWORD type = 0;
  DWORD size = (kRegistryBuffer - 1) * sizeof(wchar_t);
  const LONG result = RegQueryValueExW(key.get(), valueName, nullptr, &type,
                                       reinterpret_cast<BYTE*>(buffer), &size);
  if (result != ERROR_SUCCESS || type != REG_SZ) return {};
  // The value need not end in a NUL, nor hold whole characters.
  buffer[size / sizeof(wchar_t)] = 0;
  return std::wstring(buffer);
}

std::wstring browseForGameFolder(const std::wstring& initialPath, const MessageTable& messages) {
  const std::optional<ShellBrowser> shell = loadShellBrowser();
  if (!shell) return {};
  UniqueInterface<IMalloc> allocator;
  if (FAILED(shell->getMalloc(allocator.receive())) || !allocator.valid()) return {};

  const char16_t* title = messages.text(MSG_CHOOSE_FOLDER);
  BROWSEINFOW browse{};
  browse.lpszTitle = reinterpret_cast<LPCWSTR>(title);
  browse.ulFlags = BIF_RETURNONLYFSDIRS;
  browse.lpfn = selectInitialFolder;
  browse.lParam = reinterpret_cast<LPARAM>(initialPath.empty() ? nullptr : initialPath.c_str());
  wchar_t chosen[kChosenPathBuffer] = {};
  bool converted = false;
  if (const UniqueComMemory item(*allocator.get(), shell->browseForFolder(&browse)); item.get()) {
    converted = shell->pathFromItem(item.get(), chosen) != 0;
  }
  if (!converted) return {};

  std::wstring folder(chosen);
  if (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  // A drive root keeps no backslash once its trailing one is gone: it is refused.
  return folder.find(L'\\') != std::wstring::npos ? folder : std::wstring();
}

bool enterGameFolder(const MessageTable& messages) {
  if (currentFolderHoldsGame()) return true;
  // Read before a candidate moves the current directory: the browser opens here by default.
  const std::wstring start = currentDirectory();
  if (const std::optional<std::wstring> folder =
          folderOfFile(readUserRegistryString(kGameKey, L"InstallPath"));
      folder && enterIfGame(*folder)) {
    return true;
  }
  std::wstring initial = readUserRegistryString(kCommonKey, L"aPaths");
  if (const std::size_t question = initial.find(L'?'); question != std::wstring::npos) {
    initial.resize(question);
  }
  if (initial.empty()) initial = start;
  // The browser opens again where the player was, to go on from the folder that was refused.
  for (;;) {
    const std::wstring chosen = browseForGameFolder(initial, messages);
    if (chosen.empty()) return false;
    if (enterIfGame(chosen)) return true;
    initial = chosen;
  }
}
