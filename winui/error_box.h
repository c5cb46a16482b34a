#pragma once

#include <windows.h>

#include <string>

// The caption of every box the installer shows, questions included.
inline constexpr wchar_t kBoxCaption[] = L"Error";

// Shows `text` with an OK button, captioned kBoxCaption and owned by `owner` (null: no owner);
// returns when the user has closed it.
inline void showErrorBox(HWND owner, const std::u16string& text) {
  MessageBoxW(owner, reinterpret_cast<LPCWSTR>(text.c_str()), kBoxCaption, MB_OK);
}
