#include "winui/progress_dialog.h"

#include <string>

#include "engine/disk.h"
#include "engine/held_file_system.h"
#include "engine/install_flags.h"
#include "engine/install_host.h"
#include "engine/install_run.h"
#include "engine/message_table.h"
#include "engine/unique_handle.h"
#include "resources/resource_ids.h"
#include "winui/error_box.h"
#include "winui/failure_log.h"
#include "winui/package_resource.h"

namespace {

constexpr char kWindowTitle[] = "Patch Installer";
// Sent by the worker to end the dialog on the dialog's own thread.
constexpr UINT kCloseFromWorker = WM_APP + 1;

LPCWSTR wide(const std::u16string& text) { return reinterpret_cast<LPCWSTR>(text.c_str()); }

// Owns a thread's handle. Waits for the thread to end before closing it.
class JoinedThread {
 public:
  JoinedThread() = default;
  ~JoinedThread() {
    if (handle_.valid()) WaitForSingleObject(handle_.get(), INFINITE);
  }
  JoinedThread(const JoinedThread&) = delete;
  JoinedThread& operator=(const JoinedThread&) = delete;

  // Starts `procedure(parameter)` on a new thread; false when none could be made. Called once.
  bool start(LPTHREAD_START_ROUTINE procedure, void* parameter) {
    handle_ = UniqueObjectHandle(CreateThread(nullptr, 0, procedure, parameter, 0, nullptr));
    return handle_.valid();
  }

 private:
  UniqueObjectHandle handle_;
};

// What the dialog and its worker share. It lives in showProgressDialog's frame; the dialog
// keeps its address as DWLP_USER.
struct DialogState {
  DialogState(HINSTANCE owner, const MessageTable& texts, RedirectionTrust processTrust)
      : module(owner), messages(texts), trust(processTrust) {}

  HINSTANCE module;
  const MessageTable& messages;
  RedirectionTrust trust;
  InstallFlags flags;
  HWND dialog = nullptr;
  // Last, so destroyed first: the worker has ended before anything it uses goes.
  JoinedThread worker;
};

// Carries out the run's requests on the dialog. Every call comes from the worker and has
// taken effect when it returns.
class DialogHost final : public InstallHost {
 public:
  DialogHost(HWND dialog, RedirectionTrust trust) : dialog_(dialog), trust_(trust) {}

  void setStatusText(const std::u16string& text) override {
    SetDlgItemTextW(dialog_, IDC_STATUS, wide(text));
  }
  void setButtonText(const std::u16string& text) override {
    SetDlgItemTextW(dialog_, IDCANCEL, wide(text));
  }
  bool askYesNo(const std::u16string& question) override {
    return MessageBoxW(dialog_, wide(question), kBoxCaption, MB_YESNO) != IDNO;
  }
  // The detail goes to the log; the box shows the text alone.
  void showError(const std::u16string& text, const FailureDetail& detail) override {
    logFailure(detail, trust_);
    showErrorBox(dialog_, text);
  }
  void closeDialog() override { SendMessageW(dialog_, kCloseFromWorker, 0, 0); }

 private:
  HWND dialog_;
  RedirectionTrust trust_;
};

DWORD WINAPI runWorker(LPVOID parameter) {
  DialogState& state = *static_cast<DialogState*>(parameter);
  DialogHost host(state.dialog, state.trust);
  // The game folder, the current one, is opened once; the run reaches every name through it
  // and the folders that it holds below it. Where it cannot be opened, the run fails at its
  // first look, and says so.
  HeldFileSystem game(systemDisk(), Links::Refused);
  runInstall({host, state.flags, state.messages, game, [] { return loadPackageResource(); }});
  return 0;
}

void initialise(HWND dialog, DialogState& state) {
  SetDlgItemTextW(dialog, IDC_STATUS, wide(state.messages.shown(MSG_UNPACKING)));
  SetDlgItemTextW(dialog, IDCANCEL, wide(state.messages.shown(MSG_CANCEL)));
  SetWindowTextA(dialog, kWindowTitle);
  HICON icon = LoadIconA(state.module, MAKEINTRESOURCEA(IDI_PATCHER));
  SetClassLongPtrA(dialog, GCLP_HICON, reinterpret_cast<LONG_PTR>(icon));
  state.dialog = dialog;
  if (!state.worker.start(runWorker, &state)) {
    // Nothing would ever end the dialog: say so and end it.
    showErrorBox(dialog, state.messages.shown(MSG_UNKNOWN_ERROR));
    EndDialog(dialog, IDCANCEL);
  }
}

INT_PTR CALLBACK dialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    initialise(dialog, *reinterpret_cast<DialogState*>(lParam));
    return FALSE;
  }
  // Null for the few messages that come before WM_INITDIALOG.
  auto* state = reinterpret_cast<DialogState*>(GetWindowLongPtrW(dialog, DWLP_USER));
  if (state == nullptr) return FALSE;
  switch (message) {
    case WM_COMMAND:
      if (LOWORD(wParam) != IDCANCEL) return FALSE;
      if (state->flags.installDone) {
        EndDialog(dialog, IDOK);
      } else {
        state->flags.cancelRequested = true;
      }
      return TRUE;
    case kCloseFromWorker:
      EndDialog(dialog, IDCANCEL);
      return TRUE;
    default:
      return FALSE;
  }
}

// Whether the program whose image is `image` is one of these installers: it carries the
// progress dialog and the message table. Mapped for its resources alone; nothing of it runs.
bool isInstallerImage(const wchar_t* image) {
  const UniqueModule module(
      LoadLibraryExW(image, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  return module.valid() &&
         FindResourceA(module.get(), MAKEINTRESOURCEA(IDD_PROGRESS), RT_DIALOG) != nullptr &&
         FindResourceA(module.get(), MAKEINTRESOURCEA(IDR_MESSAGES),
                       RESOURCE_TYPE_NAME(RESOURCE_TYPE_MESSAGES)) != nullptr;
}

// Whether `window`, a standard dialog with the title, belongs to another process whose program
// is one of these installers. The title alone proves nothing: any program can show it.
bool isOtherInstallersDialog(HWND window) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process == 0 || process == GetCurrentProcessId()) return false;
  const UniqueObjectHandle handle(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process));
  if (!handle.valid()) return false;
  wchar_t image[MAX_PATH * 4];
  DWORD length = MAX_PATH * 4;
  return QueryFullProcessImageNameW(handle.get(), 0, image, &length) && isInstallerImage(image);
}

}  // namespace

void showProgressDialog(HINSTANCE module, const MessageTable& messages, RedirectionTrust trust) {
  DialogState state(module, messages, trust);
  DialogBoxParamA(module, MAKEINTRESOURCEA(IDD_PROGRESS), nullptr, dialogProcedure,
                  reinterpret_cast<LPARAM>(&state));
}

bool bringOtherProgressDialogForward() {
  // Every top-level standard dialog with the title, in turn: a look-alike found first must not
  // hide the installer's.
  HWND dialog = nullptr;
  while ((dialog = FindWindowExA(nullptr, dialog, "#32770", kWindowTitle)) != nullptr) {
    if (!isOtherInstallersDialog(dialog)) continue;
    if (IsIconic(dialog)) ShowWindow(dialog, SW_RESTORE);
    SetForegroundWindow(GetLastActivePopup(dialog));
    return true;
  }
  return false;
}
