/* The floor for the installer's start to dialog: a program that does nothing but show a
   dialog-class window titled as the installer's, found by installer_timer the same way.
   It imports KERNEL32 and USER32 only. */
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command, int show) {
  (void)previous;
  (void)command;
  (void)show;
  HWND window = CreateWindowExW(0, (LPCWSTR)(ULONG_PTR)0x8002, L"Patch Installer",
                                WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, CW_USEDEFAULT,
                                CW_USEDEFAULT, 300, 120, NULL, NULL, instance, NULL);
  if (window == NULL) return 1;
  MSG message;
  while (GetMessageW(&message, NULL, 0, 0) > 0) DispatchMessageW(&message);
  return 0;
}
