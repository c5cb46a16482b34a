// patcher.exe: finds the game folder and brings it to the level of the package it carries.

#include <windows.h>

#include <optional>
#include <string>

#include "engine/folder_lock.h"
#include "engine/install_failure.h"
#include "engine/message_id.h"
#include "hardening/dll_search.h"
#include "hardening/redirection_trust.h"
#include "winui/error_box.h"
#include "winui/failure_log.h"
#include "winui/game_folder.h"
#include "winui/message_table_loader.h"
#include "winui/progress_dialog.h"

namespace {

// Why the installer could not take the game folder's lock, for the failure's detail.
const char* lockFailureOperation(const FolderLock& lock) {
  if (lock.failure() != 0) return "lock the game folder";
  if (lock.holder() == LockHolder::OutsideAdministrators) {
    return "lock the game folder: a run outside the administrators holds it";
  }
  return "lock the game folder: held, and no other installer's dialog shows";
}

}  // namespace

int WINAPI WinMain(HINSTANCE module, HINSTANCE, LPSTR, int) {
  // First of all: DLLs come from the system folder, never from beside the installer. Where the
  // system cannot restrict the search, the system's DLLs that it would load late are preloaded,
  // which is the most there is to do.
  restrictDllSearch();
  // Where the system offers it, this elevated process follows no junction that a
  // non-administrator made; a failure's detail says whether it does.
  const RedirectionTrust trust = trustOnlyAdministratorRedirections();

  const std::optional<MessageTable> messages = loadMessageTable(module);
  if (!messages) return -1;
  // The run names every file relative to the current directory, which this makes the game's.
  if (!enterGameFolder(*messages)) return 0;
  // Taken before the dialog, so before the first change, and held until the program ends: two
  // runs on one folder would each commit part of their work. A second installer changes
  // nothing and shows the first one's dialog instead of its own. Whatever else holds the lock
  // (a `patchkit apply`, a program that took its name), the player is told that nothing was
  // installed.
  const FolderLock lock(L".");
  if (!lock.held()) {
    const bool mayBeAnInstaller =
        lock.failure() == 0 && lock.holder() != LockHolder::OutsideAdministrators;
    if (!mayBeAnInstaller || !bringOtherProgressDialogForward()) {
      logFailure({lockFailureOperation(lock), "", lock.failure()}, trust);
      showErrorBox(nullptr, messages->shown(MSG_UNKNOWN_ERROR));
    }
    return 0;
  }
  showProgressDialog(module, *messages, trust);
  return 0;
}
