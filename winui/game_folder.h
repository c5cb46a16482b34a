#pragma once

#include <string>

class MessageTable;

// Makes the game folder the current directory and returns true; false when the user cancelled
// the folder browser (the current directory is then any of the candidates). A folder holds the
// game when, made the current directory, it holds ".\qh.exe" and ".\data\game.ini": the
// folder checked is the folder that the run then uses, whatever is renamed meanwhile. The
// candidates, in turn: the start folder; the folder of the file that the registry's
// "InstallPath" names (a drive root with its backslash: "D:\"), which counts as no value when
// it does not hold the game or cannot be entered; and the folders that the user picks in the
// shell's folder browser, shown again at the last choice while the choice does not hold the
// game. Names are wide, so that none outside the system code page is lost.
bool enterGameFolder(const MessageTable& messages);

// The REG_SZ value `valueName` of HKEY_CURRENT_USER\`keyPath`, up to its first NUL; empty when
// it cannot be read, has another type, or is longer than 1,023 characters with its NUL.
std::wstring readUserRegistryString(const wchar_t* keyPath, const wchar_t* valueName);

// Shows the shell's folder browser titled MSG_CHOOSE_FOLDER, with `initialPath` (when it is
// not empty) selected. Returns the chosen folder without a trailing
// backslash; empty when cancelled or when the choice is a drive root or no file-system folder.
std::wstring browseForGameFolder(const std::wstring& initialPath, const MessageTable& messages);
