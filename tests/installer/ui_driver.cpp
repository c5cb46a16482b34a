// ui_driver.exe: drives the installer's windows for the end-to-end tests, one command a call.
//
//   wait TITLE SECONDS        wait until a window with text TITLE shows (exit 1 on timeout)
//   gone TITLE SECONDS        wait until no window with text TITLE is left
//   texts                     print the progress dialog's status and button texts
//   box SECONDS               wait for a box captioned "Error" and print its text
//   press TITLE ID            click control ID of the window TITLE (2 Cancel/Close, 6 Yes, 7 No,
//                             1 OK)
//   escape                    press Esc in the progress dialog
//   screenshot TITLE OUT.bmp  save a picture of the window TITLE
//   browser SECONDS           wait for the shell's folder browser and print its texts
//   browser-screenshot OUT.bmp  save a picture of the folder browser
//   selection                 print the name of the folder selected in the folder browser
//   answer-browser ID         press button ID (1 OK, 2 Cancel) in the folder browser
//   set-resource EXE TYPE ID FILE   replace a resource of EXE with the bytes of FILE
//
// Texts are printed in UTF-8. Exit codes: 0 done, 1 not found or failed, 2 bad command.

#include <windows.h>
// After windows.h, whose types it uses.
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr char kDialogTitle[] = "Patch Installer";
constexpr int kStatusId = 1005;

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

// Asked of the window itself: another process's edit control keeps its text to itself.
std::wstring windowText(HWND window) {
  wchar_t buffer[4096] = {};
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(window, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buffer), SMTO_BLOCK, 2000,
                      &copied);
  return buffer;
}

HWND findVisible(const char* title) {
  HWND window = FindWindowA(nullptr, title);
  return window != nullptr && IsWindowVisible(window) ? window : nullptr;
}

HWND waitFor(const char* title, double seconds) {
  for (DWORD waited = 0; waited <= static_cast<DWORD>(seconds * 1000); waited += 100) {
    if (HWND window = findVisible(title)) return window;
    Sleep(100);
  }
  return nullptr;
}

// The message text of a box: its static control with the text (id 0xFFFF in message boxes).
std::wstring boxText(HWND box) {
  std::wstring text = windowText(GetDlgItem(box, 0xFFFF));
  if (!text.empty()) return text;
  for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t className[64] = {};
    GetClassNameW(child, className, 64);
    if (lstrcmpiW(className, L"Static") == 0 && !windowText(child).empty())
      return windowText(child);
  }
  return {};
}

BOOL CALLBACK keepIfBrowser(HWND window, LPARAM found) {
  if (!IsWindowVisible(window)) return TRUE;
  if (FindWindowExW(window, nullptr, L"SysTreeView32", nullptr) == nullptr) return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

// The shell's folder browser: a dialog holding a tree of folders.
HWND findBrowser() {
  HWND found = nullptr;
  EnumWindows(keepIfBrowser, reinterpret_cast<LPARAM>(&found));
  return found;
}

// The text of the folder that the browser has selected. The tree's item is read through a
// buffer in the browser's own process: the tree writes there, not into ours.
std::wstring selectedFolder(HWND browser) {
  HWND tree = FindWindowExW(browser, nullptr, L"SysTreeView32", nullptr);
  const LRESULT item = tree ? SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0) : 0;
  DWORD processId = 0;
  GetWindowThreadProcessId(browser, &processId);
  HANDLE process = item ? OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE,
                                      FALSE, processId)
                        : nullptr;
  if (!process) return {};
  struct Remote {
    TVITEMW item;
    wchar_t text[MAX_PATH];
  };
  auto* remote = static_cast<Remote*>(
      VirtualAllocEx(process, nullptr, sizeof(Remote), MEM_COMMIT, PAGE_READWRITE));
  Remote local{};
  local.item.mask = TVIF_TEXT;
  local.item.hItem = reinterpret_cast<HTREEITEM>(item);
  local.item.pszText = remote ? remote->text : nullptr;
  local.item.cchTextMax = MAX_PATH;
  if (remote && WriteProcessMemory(process, remote, &local, sizeof local, nullptr) &&
      SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(remote))) {
    ReadProcessMemory(process, remote, &local, sizeof local, nullptr);
  }
  local.text[MAX_PATH - 1] = 0;
  if (remote) VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  CloseHandle(process);
  return local.text;
}

bool saveScreenshot(HWND window, const char* path) {
  RECT rect;
  GetWindowRect(window, &rect);
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  const bool copied = BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
  GdiFlush();
  const DWORD stride = static_cast<DWORD>((width * 3 + 3) & ~3);
  const DWORD size = stride * static_cast<DWORD>(height);
  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof file + sizeof info.bmiHeader;
  file.bfSize = file.bfOffBits + size;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&file), sizeof file);
  out.write(reinterpret_cast<const char*>(&info.bmiHeader), sizeof info.bmiHeader);
  out.write(static_cast<const char*>(bits), size);
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return copied && out.good();
}

bool setResource(const char* exe, const char* type, int id, const char* file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> data(std::istreambuf_iterator<char>(in), {});
  if (data.empty()) return false;
  HANDLE update = BeginUpdateResourceA(exe, FALSE);
  if (update == nullptr) return false;
  // The message table is stored in Russian, the package language-neutral.
  const WORD language = std::string(type) == "LOCAL" ? 1049 : 0;
  const BOOL done = UpdateResourceA(update, type, MAKEINTRESOURCEA(id), language, data.data(),
                                    static_cast<DWORD>(data.size()));
  return EndUpdateResourceA(update, !done) && done;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "wait" && argc == 4) return waitFor(argv[2], std::atof(argv[3])) ? 0 : 1;
  if (command == "gone" && argc == 4) {
    for (DWORD waited = 0; waited <= static_cast<DWORD>(std::atof(argv[3]) * 1000); waited += 100) {
      if (!findVisible(argv[2])) return 0;
      Sleep(100);
    }
    return 1;
  }
  if (command == "texts" && argc == 2) {
    HWND dialog = findVisible(kDialogTitle);
    if (!dialog) return 1;
    std::printf("%s\n%s\n", utf8(windowText(GetDlgItem(dialog, kStatusId))).c_str(),
                utf8(windowText(GetDlgItem(dialog, IDCANCEL))).c_str());
    return 0;
  }
  if (command == "box" && argc == 3) {
    HWND box = waitFor("Error", std::atof(argv[2]));
    if (!box) return 1;
    std::printf("%s\n", utf8(boxText(box)).c_str());
    return 0;
  }
  if (command == "press" && argc == 4) {
    HWND window = findVisible(argv[2]);
    HWND control = window ? GetDlgItem(window, std::atoi(argv[3])) : nullptr;
    if (!control) return 1;
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(std::atoi(argv[3]), BN_CLICKED),
                 reinterpret_cast<LPARAM>(control));
    return 0;
  }
  if (command == "escape" && argc == 2) {
    HWND dialog = findVisible(kDialogTitle);
    if (!dialog) return 1;
    HWND focus = GetDlgItem(dialog, IDCANCEL);
    PostMessageW(focus, WM_KEYDOWN, VK_ESCAPE, 0);
    PostMessageW(focus, WM_KEYUP, VK_ESCAPE, 0);
    return 0;
  }
  if (command == "screenshot" && argc == 4) {
    HWND window = findVisible(argv[2]);
    return window && saveScreenshot(window, argv[3]) ? 0 : 1;
  }
  if (command == "browser" && argc == 3) {
    HWND browser = nullptr;
    for (DWORD waited = 0; !browser && waited <= static_cast<DWORD>(std::atof(argv[2]) * 1000);
         waited += 100) {
      browser = findBrowser();
      if (!browser) Sleep(100);
    }
    if (!browser) return 1;
    for (HWND child = GetWindow(browser, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
      wchar_t className[64] = {};
      GetClassNameW(child, className, 64);
      if (lstrcmpiW(className, L"Static") == 0)
        std::printf("%s\n", utf8(windowText(child)).c_str());
    }
    return 0;
  }
  if (command == "browser-screenshot" && argc == 3) {
    HWND browser = findBrowser();
    return browser && saveScreenshot(browser, argv[2]) ? 0 : 1;
  }
  if (command == "selection" && argc == 2) {
    HWND browser = findBrowser();
    if (!browser) return 1;
    std::printf("%s\n", utf8(selectedFolder(browser)).c_str());
    return 0;
  }
  if (command == "answer-browser" && argc == 3) {
    HWND browser = findBrowser();
    HWND button = browser ? GetDlgItem(browser, std::atoi(argv[2])) : nullptr;
    if (!button) return 1;
    PostMessageW(browser, WM_COMMAND, MAKEWPARAM(std::atoi(argv[2]), BN_CLICKED),
                 reinterpret_cast<LPARAM>(button));
    return 0;
  }
  if (command == "set-resource" && argc == 6) {
    return setResource(argv[2], argv[3], std::atoi(argv[4]), argv[5]) ? 0 : 1;
  }
  std::fprintf(stderr, "ui_driver: bad command\n");
  return 2;
}
