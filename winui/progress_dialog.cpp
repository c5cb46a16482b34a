#include "winui/progress_dialog.h"

#include <string>

#include "engine/file_system.h"
#include "engine/install_flags.h"
#include "engine/install_host.h"
#include "engine/install_run.h"
#include "engine/message_table.h"
#include "engine/package_resource.h"
#include "resources/resource_ids.h"

namespace {

constexpr wchar_t kBoxCaption[] = L"Error";
constexpr char kWindowTitle[] = "Patch Installer";
// Sent by the worker to end the dialog on the dialog's own thread.
constexpr UINT kCloseFromWorker = WM_APP + 1;

// What the dialog and its worker share; filled before the worker exists.
struct DialogState {
  HINSTANCE module = nullptr;
  const MessageTable* messages = nullptr;
  InstallFlags flags;
};

DialogState state;

LPCWSTR wide(const std::u16string& text) { return reinterpret_cast<LPCWSTR>(text.c_str()); }

// Carries out the run's requests on the dialog. Every call comes from the worker and has
// taken effect when it returns.
class DialogHost final : public InstallHost {
 public:
  explicit DialogHost(HWND dialog) : dialog_(dialog) {}

  void setStatusText(const std::u16string& text) override {
    SetDlgItemTextW(dialog_, IDC_STATUS, wide(text));
  }
  void setButtonText(const std::u16string& text) override {
    SetDlgItemTextW(dialog_, IDCANCEL, wide(text));
  }
  bool askYesNo(const std::u16string& question) override {
    return MessageBoxW(dialog_, wide(question), kBoxCaption, MB_YESNO) != IDNO;
  }
  // The detail is for logs; the box shows the text alone.
  void showError(const std::u16string& text, const FailureDetail&) override {
    MessageBoxW(dialog_, wide(text), kBoxCaption, MB_OK);
  }
  void closeDialog() override { SendMessageW(dialog_, kCloseFromWorker, 0, 0); }

 private:
  HWND dialog_;
};

DWORD WINAPI runWorker(LPVOID parameter) {
  const auto dialog = static_cast<HWND>(parameter);
  DialogHost host(dialog);
  runInstall({host, state.flags, *state.messages, systemFileSystem(),
              [] { return unpackPackage(loadPackageResource()); }});
  return 0;
}

void initialise(HWND dialog) {
  const MessageTable& messages = *state.messages;
  SetDlgItemTextW(dialog, IDC_STATUS, wide(messages.shown(MSG_UNPACKING)));
  SetDlgItemTextW(dialog, IDCANCEL, wide(messages.shown(MSG_CANCEL)));
  SetWindowTextA(dialog, kWindowTitle);
  HICON icon = LoadIconA(state.module, MAKEINTRESOURCEA(IDI_PATCHER));
  SetClassLongPtrA(dialog, GCLP_HICON, reinterpret_cast<LONG_PTR>(icon));
  state.flags.cancelRequested = false;
  state.flags.installDone = false;
  HANDLE worker = CreateThread(nullptr, 0, runWorker, dialog, 0, nullptr);
  if (worker == nullptr) {
    // Nothing would ever end the dialog: say so and end it.
    MessageBoxW(dialog, wide(messages.shown(MSG_UNKNOWN_ERROR)), kBoxCaption, MB_OK);
    EndDialog(dialog, IDCANCEL);
    return;
  }
  CloseHandle(worker);
}

INT_PTR CALLBACK dialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      initialise(dialog);
      return FALSE;
    case WM_COMMAND:
      if (LOWORD(wParam) != IDCANCEL) return FALSE;
      if (state.flags.installDone) {
        EndDialog(dialog, IDOK);
      } else {
        state.flags.cancelRequested = true;
      }
      return TRUE;
    case kCloseFromWorker:
      EndDialog(dialog, IDCANCEL);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void showProgressDialog(HINSTANCE module, const MessageTable& messages) {
  state.module = module;
  state.messages = &messages;
  DialogBoxParamA(module, MAKEINTRESOURCEA(IDD_PROGRESS), nullptr, dialogProcedure,
                  reinterpret_cast<LPARAM>(module));
}
