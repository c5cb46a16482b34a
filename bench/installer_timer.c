/* Times patcher.exe as a player sees it: starts it in the current folder and watches its
   progress dialog every millisecond.

   usage: installer_timer PATCHER dialog   time to the dialog being visible, then ends it
          installer_timer PATCHER install [MINUTES]
                                           also the time to the success text, and the peak
                                           working set; then presses Close
          installer_timer PROGRAM exit     time to the end of any program (a baseline)
   Prints "dialog_ms N" and, for install, "done_ms N", "peak_bytes N" and the installer's
   "exit_code N"; for exit "exit_ms N"; a line each.
   Exit codes: 0 done, 1 the installer showed an error box, ended early or took more than
   MINUTES (10 unless given), 2 bad command line. */
#include <windows.h>
/* psapi.h needs windows.h before it. */
#include <psapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "resources/resource_ids.h"

static const wchar_t kTitle[] = L"Patch Installer";
/* The status text of a finished run (MSG_SUCCESS). */
static const wchar_t kSuccess[] = L"Установка патча успешно завершена!";
static const double kDefaultMinutes = 10.0;

static double elapsedMs(LARGE_INTEGER start) {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return (double)(now.QuadPart - start.QuadPart) * 1000.0 / (double)frequency.QuadPart;
}

struct Search {
  DWORD process;
  const wchar_t* title;
  HWND found;
};

static BOOL CALLBACK keepIfTitled(HWND window, LPARAM argument) {
  struct Search* search = (struct Search*)argument;
  DWORD owner = 0;
  wchar_t text[64];
  GetWindowThreadProcessId(window, &owner);
  if (owner != search->process || !IsWindowVisible(window)) return TRUE;
  if (GetWindowTextW(window, text, 64) == 0 || wcscmp(text, search->title) != 0) return TRUE;
  search->found = window;
  return FALSE;
}

/* The visible top-level window of `process` titled `title`, or NULL. */
static HWND findWindow(DWORD process, const wchar_t* title) {
  struct Search search = {process, title, NULL};
  EnumWindows(keepIfTitled, (LPARAM)&search);
  return search.found;
}

static int fail(const char* why, HANDLE process) {
  fprintf(stderr, "installer_timer: %s\n", why);
  TerminateProcess(process, 1);
  return 1;
}

int main(int argc, char** argv) {
  const int install = (argc == 3 || argc == 4) && strcmp(argv[2], "install") == 0;
  const int exitOnly = argc == 3 && strcmp(argv[2], "exit") == 0;
  const double minutes = argc == 4 ? atof(argv[3]) : kDefaultMinutes;
  if ((argc != 3 && !install) || (!install && !exitOnly && strcmp(argv[2], "dialog") != 0) ||
      minutes <= 0) {
    fprintf(stderr, "usage: installer_timer PROGRAM dialog|install [MINUTES]|exit\n");
    return 2;
  }
  const double timeoutMs = minutes * 60000.0;
  char command[MAX_PATH + 3];
  snprintf(command, sizeof command, "\"%s\"", argv[1]);
  STARTUPINFOA startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child;
  LARGE_INTEGER start;
  QueryPerformanceCounter(&start);
  if (!CreateProcessA(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &child)) {
    fprintf(stderr, "installer_timer: cannot start %s (error %lu)\n", argv[1], GetLastError());
    return 1;
  }

  if (exitOnly) {
    WaitForSingleObject(child.hProcess, INFINITE);
    printf("exit_ms %.1f\n", elapsedMs(start));
    return 0;
  }

  HWND dialog = NULL;
  while ((dialog = findWindow(child.dwProcessId, kTitle)) == NULL) {
    if (WaitForSingleObject(child.hProcess, 1) == WAIT_OBJECT_0) {
      return fail("the installer ended before its dialog showed", child.hProcess);
    }
    if (elapsedMs(start) > timeoutMs) return fail("no dialog", child.hProcess);
  }
  printf("dialog_ms %.1f\n", elapsedMs(start));
  if (!install) {
    TerminateProcess(child.hProcess, 0);
    return 0;
  }

  wchar_t status[256] = L"";
  while (GetDlgItemTextW(dialog, IDC_STATUS, status, 256), wcscmp(status, kSuccess) != 0) {
    if (WaitForSingleObject(child.hProcess, 5) == WAIT_OBJECT_0) {
      return fail("the installer ended without success", child.hProcess);
    }
    if (findWindow(child.dwProcessId, L"Error") != NULL) {
      return fail("the installer reported an error", child.hProcess);
    }
    if (elapsedMs(start) > timeoutMs) return fail("no success", child.hProcess);
  }
  printf("done_ms %.1f\n", elapsedMs(start));
  PROCESS_MEMORY_COUNTERS memory;
  memset(&memory, 0, sizeof memory);
  memory.cb = sizeof memory;
  if (GetProcessMemoryInfo(child.hProcess, &memory, sizeof memory)) {
    printf("peak_bytes %llu\n", (unsigned long long)memory.PeakWorkingSetSize);
  }
  /* The run shows its success a moment before it lets the button end the dialog: a press in
     that moment only asks to cancel a run that has ended, so press until the dialog ends. */
  for (int presses = 0; presses < 600; ++presses) {
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                 (LPARAM)GetDlgItem(dialog, IDCANCEL));
    if (WaitForSingleObject(child.hProcess, 100) == WAIT_OBJECT_0) {
      DWORD code = 0;
      GetExitCodeProcess(child.hProcess, &code);
      printf("exit_code %lu\n", code);
      return 0;
    }
  }
  return fail("the dialog did not close", child.hProcess);
}
