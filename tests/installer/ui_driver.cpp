// ui_driver.exe: drives the installer's windows for the end-to-end tests. It reads commands
// from its standard input, one a line, fields separated by tabs, in UTF-8, and answers each at
// once, never waiting for a window: the caller decides how long to wait and polls.
//
//   visible TITLE             whether a window with text TITLE shows
//   texts                     the progress dialog's status and button texts
//   box                       the text of the box captioned "Error" that shows
//   press TITLE ID            click control ID of the window TITLE (2 Cancel/Close, 6 Yes, 7 No,
//                             1 OK)
//   escape                    press Esc in the progress dialog
//   screenshot TITLE OUT.bmp  save a picture of the window TITLE
//   screen OUT.bmp            save a picture of the whole screen
//   scale TITLE               the window TITLE's DPI and how it is aware of it (0 not, 1 of the
//                             main monitor's, 2 per monitor)
//   browser                   the texts of the shell's folder browser that shows
//   browser-screenshot OUT.bmp  save a picture of the folder browser
//   selection                 the name of the folder selected in the folder browser
//   browser-window            the folder browser's window handle, a number: a browser shown
//                             again is another window
//   select-in-browser PATH    select the folder PATH in the folder browser
//   answer-browser ID         press button ID (1 OK, 2 Cancel) in the folder browser
//   set-resource EXE TYPE ID FILE   replace a resource of EXE with the bytes of FILE
//
// An answer is a line "CODE SIZE" followed by SIZE bytes of text in UTF-8, one line each.
// Codes: 0 done or found, 1 not found or failed, 2 bad command. It ends at the end of its input.
// It sees the screen in its own pixels, whatever its scale, so that its pictures are the
// screen's.

#define WINVER 0x0A00
#define _WIN32_WINNT 0x0A00
#include <windows.h>
// After windows.h, whose types it uses.
#include <commctrl.h>
#include <fcntl.h>
#include <io.h>
#include <shlobj.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "resources/resource_ids.h"

namespace {

constexpr wchar_t kDialogTitle[] = L"Patch Installer";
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

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size);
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

HWND findVisible(const std::wstring& title) {
  HWND window = FindWindowW(nullptr, title.c_str());
  return window != nullptr && IsWindowVisible(window) ? window : nullptr;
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

// Memory in the process of `window`, for a message whose pointer that process reads; freed,
// and the process's handle closed, when this ends.
class RemoteMemory {
 public:
  RemoteMemory(HWND window, SIZE_T size) {
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    process_ = window ? OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE,
                                    FALSE, processId)
                      : nullptr;
    if (process_) address_ = VirtualAllocEx(process_, nullptr, size, MEM_COMMIT, PAGE_READWRITE);
  }
  ~RemoteMemory() {
    if (address_) VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
    if (process_) CloseHandle(process_);
  }
  RemoteMemory(const RemoteMemory&) = delete;
  RemoteMemory& operator=(const RemoteMemory&) = delete;

  // The memory's address in the other process; null when it could not be had.
  void* get() const { return address_; }
  bool write(const void* bytes, SIZE_T size) const {
    return address_ && WriteProcessMemory(process_, address_, bytes, size, nullptr);
  }
  bool read(void* bytes, SIZE_T size) const {
    return address_ && ReadProcessMemory(process_, address_, bytes, size, nullptr);
  }

 private:
  HANDLE process_ = nullptr;
  void* address_ = nullptr;
};

// The text of the folder that the browser has selected. The tree's item is read through a
// buffer in the browser's own process: the tree writes there, not into ours.
std::wstring selectedFolder(HWND browser) {
  HWND tree = FindWindowExW(browser, nullptr, L"SysTreeView32", nullptr);
  const LRESULT item = tree ? SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0) : 0;
  struct Remote {
    TVITEMW item;
    wchar_t text[MAX_PATH];
  };
  const RemoteMemory remote(item ? browser : nullptr, sizeof(Remote));
  Remote local{};
  local.item.mask = TVIF_TEXT;
  local.item.hItem = reinterpret_cast<HTREEITEM>(item);
  local.item.pszText = remote.get() ? static_cast<Remote*>(remote.get())->text : nullptr;
  local.item.cchTextMax = MAX_PATH;
  if (remote.write(&local, sizeof local) &&
      SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(remote.get()))) {
    remote.read(&local, sizeof local);
  }
  local.text[MAX_PATH - 1] = 0;
  return local.text;
}

// Selects the folder `path` in the browser as the browser's own caller would. The path is
// written into the browser's process, where the browser reads it.
bool selectInBrowser(HWND browser, const std::wstring& path) {
  const SIZE_T size = (path.size() + 1) * sizeof(wchar_t);
  const RemoteMemory remote(browser, size);
  const bool written = remote.write(path.c_str(), size);
  if (written) {
    SendMessageW(browser, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(remote.get()));
  }
  return written;
}

// A picture of `rect` of the screen, as a BMP file at `path`.
bool saveScreenshot(const RECT& rect, const std::wstring& path) {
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
  bool saved = BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
  GdiFlush();
  const DWORD stride = static_cast<DWORD>((width * 3 + 3) & ~3);
  const DWORD size = stride * static_cast<DWORD>(height);
  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof file + sizeof info.bmiHeader;
  file.bfSize = file.bfOffBits + size;
  if (FILE* out = saved ? _wfopen(path.c_str(), L"wb") : nullptr) {
    saved = std::fwrite(&file, sizeof file, 1, out) == 1 &&
            std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, out) == 1 &&
            std::fwrite(bits, 1, size, out) == size;
    saved = std::fclose(out) == 0 && saved;
  } else {
    saved = false;
  }
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return saved;
}

bool saveScreenshot(HWND window, const std::wstring& path) {
  RECT rect;
  return window && GetWindowRect(window, &rect) && saveScreenshot(rect, path);
}

bool setResource(const std::wstring& exe, const std::string& type, int id,
                 const std::wstring& file) {
  std::vector<char> data;
  if (FILE* in = _wfopen(file.c_str(), L"rb")) {
    char buffer[65536];
    for (std::size_t read; (read = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
      data.insert(data.end(), buffer, buffer + read);
    std::fclose(in);
  }
  if (data.empty()) return false;
  HANDLE update = BeginUpdateResourceW(exe.c_str(), FALSE);
  if (update == nullptr) return false;
  // The message table is stored in Russian, the package language-neutral.
  const WORD language = type == RESOURCE_TYPE_NAME(RESOURCE_TYPE_MESSAGES) ? 1049 : 0;
  const BOOL done = UpdateResourceA(update, type.c_str(), MAKEINTRESOURCEA(id), language,
                                    data.data(), static_cast<DWORD>(data.size()));
  return EndUpdateResourceW(update, !done) && done;
}

// Clicks button `id` of `window`; false when there is no such button.
bool click(HWND window, int id) {
  HWND button = window ? GetDlgItem(window, id) : nullptr;
  if (!button) return false;
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
  return true;
}

struct Answer {
  int code;
  std::string text;
};

Answer found(bool done) { return {done ? 0 : 1, {}}; }

Answer say(const std::wstring& text) { return {0, utf8(text) + "\n"}; }

Answer obey(const std::vector<std::string>& command) {
  const std::string name = command.empty() ? "" : command[0];
  const std::size_t args = command.empty() ? 0 : command.size() - 1;
  if (name == "visible" && args == 1) return found(findVisible(wide(command[1])));
  if (name == "texts" && args == 0) {
    HWND dialog = findVisible(kDialogTitle);
    if (!dialog) return found(false);
    return say(windowText(GetDlgItem(dialog, kStatusId)) + L"\n" +
               windowText(GetDlgItem(dialog, IDCANCEL)));
  }
  if (name == "box" && args == 0) {
    HWND box = findVisible(L"Error");
    return box ? say(boxText(box)) : found(false);
  }
  if (name == "press" && args == 2) {
    return found(click(findVisible(wide(command[1])), std::atoi(command[2].c_str())));
  }
  if (name == "escape" && args == 0) {
    HWND dialog = findVisible(kDialogTitle);
    if (!dialog) return found(false);
    HWND focus = GetDlgItem(dialog, IDCANCEL);
    PostMessageW(focus, WM_KEYDOWN, VK_ESCAPE, 0);
    PostMessageW(focus, WM_KEYUP, VK_ESCAPE, 0);
    return found(true);
  }
  if (name == "screenshot" && args == 2)
    return found(saveScreenshot(findVisible(wide(command[1])), wide(command[2])));
  if (name == "screen" && args == 1) {
    const RECT screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    return found(saveScreenshot(screen, wide(command[1])));
  }
  if (name == "scale" && args == 1) {
    HWND window = findVisible(wide(command[1]));
    if (!window) return found(false);
    const DPI_AWARENESS awareness =
        GetAwarenessFromDpiAwarenessContext(GetWindowDpiAwarenessContext(window));
    return say(std::to_wstring(GetDpiForWindow(window)) + L" " +
               std::to_wstring(static_cast<int>(awareness)));
  }
  if (name == "browser" && args == 0) {
    HWND browser = findBrowser();
    if (!browser) return found(false);
    std::wstring texts;
    for (HWND child = GetWindow(browser, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
      wchar_t className[64] = {};
      GetClassNameW(child, className, 64);
      if (lstrcmpiW(className, L"Static") == 0) texts += windowText(child) + L"\n";
    }
    return {0, utf8(texts)};
  }
  if (name == "browser-screenshot" && args == 1)
    return found(saveScreenshot(findBrowser(), wide(command[1])));
  if (name == "selection" && args == 0) {
    HWND browser = findBrowser();
    return browser ? say(selectedFolder(browser)) : found(false);
  }
  if (name == "browser-window" && args == 0) {
    HWND browser = findBrowser();
    return browser ? say(std::to_wstring(reinterpret_cast<std::uintptr_t>(browser))) : found(false);
  }
  if (name == "select-in-browser" && args == 1) {
    return found(selectInBrowser(findBrowser(), wide(command[1])));
  }
  if (name == "answer-browser" && args == 1) {
    return found(click(findBrowser(), std::atoi(command[1].c_str())));
  }
  if (name == "set-resource" && args == 4) {
    return found(
        setResource(wide(command[1]), command[2], std::atoi(command[3].c_str()), wide(command[4])));
  }
  return {2, "bad command\n"};
}

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out(1);
  for (char c : line) {
    if (c == '\t')
      out.emplace_back();
    else
      out.back() += c;
  }
  return out;
}

}  // namespace

int main() {
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  // Sizes count bytes: no text-mode translation on either side.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  std::string line;
  for (int c; (c = std::getchar()) != EOF;) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    const Answer answer = obey(fields(line));
    line.clear();
    std::printf("%d %u\n", answer.code, static_cast<unsigned>(answer.text.size()));
    std::fwrite(answer.text.data(), 1, answer.text.size(), stdout);
    std::fflush(stdout);
  }
  return 0;
}
