#pragma once

#include <string>

class MessageTable;

// The game folder: ".\" when the current directory holds ".\qh.exe" and ".\data\game.ini";
// else the folder of the file that the registry's "InstallPath" names (a drive root with its
// backslash: "D:\"); else the folder that the user picks in the shell's folder browser. Empty
// when none was found. Wide, so that no name outside the system code page is lost.
std::wstring resolveGameFolder(const MessageTable& messages);

// The REG_SZ value `valueName` of HKEY_CURRENT_USER\`keyPath`, up to its first NUL; empty when
// it cannot be read, has another type, or is longer than 1,023 characters with its NUL.
std::wstring readUserRegistryString(const wchar_t* keyPath, const wchar_t* valueName);

// Shows the shell's folder browser titled MSG_CHOOSE_FOLDER, with `initialPath` (or, when it
// is empty, the current directory) selected. Returns the chosen folder without a trailing
// backslash; empty when cancelled or when the choice is a drive root or no file-system folder.
std::wstring browseForGameFolder(const std::wstring& initialPath, const MessageTable& messages);
