#include "winui/game_folder.h"

#include <windows.h>
#include <shlobj.h>
#include <sys/stat.h>

#include <optional>

#include "engine/message_table.h"

namespace {

constexpr char kGameKey[] = "Software\\Tessamir\\Quillhaven";
constexpr char kCommonKey[] = "Software\\Tessamir\\Quillhaven\\Common";
constexpr DWORD kRegistryBuffer = 1024;
constexpr DWORD kCurrentDirectoryBuffer = 400;
constexpr std::size_t kChosenPathBuffer = 512;

// Owns a registry key; "none" is null.
class UniqueHkey {
 public:
  UniqueHkey() = default;
  ~UniqueHkey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  UniqueHkey(const UniqueHkey&) = delete;
  UniqueHkey& operator=(const UniqueHkey&) = delete;
  HKEY get() const { return key_; }
  HKEY* receive() { return &key_; }

 private:
  HKEY key_ = nullptr;
};

bool exists(const char* name) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(name, &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}

// The part of `path` before its last separator, when `path` names a file; nothing otherwise.
std::optional<std::string> folderOfFile(std::string path) {
  struct _stat64 status;
  if (path.empty() || _stat64(path.c_str(), &status) != 0 || (status.st_mode & _S_IFDIR)) {
    return std::nullopt;
  }
  const std::size_t separator = path.find_last_of("\\/");
  if (separator != std::string::npos) path.resize(separator);
  return path;
}

int CALLBACK selectInitialFolder(HWND browser, UINT message, LPARAM, LPARAM data) {
  if (message == BFFM_INITIALIZED && data != 0) {
    SendMessageA(browser, BFFM_SETSELECTIONA, TRUE, data);
  }
  return 0;
}

}  // namespace

std::string readUserRegistryString(const char* keyPath, const char* valueName) {
  UniqueHkey key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, keyPath, 0, KEY_QUERY_VALUE, key.receive()) !=
      ERROR_SUCCESS) {
    return {};
  }
  char buffer[kRegistryBuffer];
  DWORD type = 0;
  DWORD size = kRegistryBuffer - 1;
  const LONG result = RegQueryValueExA(key.get(), valueName, nullptr, &type,
                                       reinterpret_cast<BYTE*>(buffer), &size);
  if (result != ERROR_SUCCESS || type != REG_SZ) return {};
  buffer[size] = 0;
  return std::string(buffer);
}

std::string browseForGameFolder(const std::string& initialPath, const MessageTable& messages) {
  std::string initial = initialPath;
  if (initial.empty()) {
    char current[kCurrentDirectoryBuffer] = {};
    GetCurrentDirectoryA(kCurrentDirectoryBuffer, current);
    initial = current;
  }
  IMalloc* allocator = nullptr;
  if (FAILED(SHGetMalloc(&allocator)) || allocator == nullptr) return {};

  const char16_t* title = messages.text(MSG_CHOOSE_FOLDER);
  BROWSEINFOW browse{};
  browse.lpszTitle = reinterpret_cast<LPCWSTR>(title);
  browse.ulFlags = BIF_RETURNONLYFSDIRS;
  browse.lpfn = selectInitialFolder;
  browse.lParam = reinterpret_cast<LPARAM>(initial.c_str());
  char chosen[kChosenPathBuffer] = {};
  bool converted = false;
  if (LPITEMIDLIST item = SHBrowseForFolderW(&browse); item != nullptr) {
    converted = SHGetPathFromIDListA(item, chosen) != 0;
    allocator->Free(item);
  }
  allocator->Release();
  if (!converted) return {};

  std::string folder(chosen);
  if (!folder.empty() && folder.back() == '\\') folder.pop_back();
  // A drive root keeps no backslash once its trailing one is gone: it is refused.
  return folder.find('\\') != std::string::npos ? folder : std::string();
}

std::string resolveGameFolder(const MessageTable& messages) {
  if (exists(".\\qh.exe") && exists(".\\data\\game.ini")) return ".\\";
  if (std::optional<std::string> folder =
          folderOfFile(readUserRegistryString(kGameKey, "InstallPath"))) {
    return *folder;
  }
  std::string initial = readUserRegistryString(kCommonKey, "aPaths");
  if (const std::size_t question = initial.find('?'); question != std::string::npos) {
    initial.resize(question);
  }
  return browseForGameFolder(initial, messages);
}
