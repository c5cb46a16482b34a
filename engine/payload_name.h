#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a name of the payload is, and how the player's Windows takes it: the one place for the
// rules that the install run, pack, verify, info and apply share. A file name is Windows-1251
// bytes relative to the game folder, with backslash as the only folder separator; Windows
// compares names ignoring case and gives some names special meaning.

// What the staging file's name adds to its target's (see stageName).
inline constexpr std::string_view kStagingSuffix = ".updtmp";

// `name` lower-cased as a Russian Windows lower-cases narrow names (CharLowerA in code page
// 1251): A-Z, the Cyrillic capitals and the code page's other capitals become small letters;
// every other byte stays. Two names are one file on that Windows when these are equal.
std::string lowerCaseName(std::string name);

// An entry name that its zip flag marks as UTF-8, lower-cased as text: the capitals of ASCII,
// Latin-1, Latin Extended-A, Greek and Cyrillic become small letters, in UTF-8; every other
// character stays, and a name that is no valid UTF-8 has only A-Z lower-cased. The same on
// every system, so that pack foresees what the installer writes.
std::string lowerCaseUtf8Name(std::string_view name);

// The parts of `name` between backslashes, in order; an empty one where two backslashes meet
// or at either end.
std::vector<std::string_view> nameComponents(std::string_view name);

// Why Windows cannot hold `name` as a plain file, in a few English words, or nothing when it
// can. A drive ("C:\") or a backslash at the start, the ways in which a package names a file
// outside the game folder, are allowed; every component after them must be non-empty
// and neither "." nor "..", hold no control byte, none of < > : " / | ? * and no byte that
// Windows-1251 leaves undefined, end in neither a dot nor a space, and be no device name (CON,
// PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, CONIN$, CONOUT$), in any case, with or without an
// extension. Each file then has one spelling but for case.
std::optional<std::string> whyWindowsCannotHold(std::string_view name);

// Whether a name of the payload, used as a path in the game folder, would reach outside it:
// an absolute path ("\" or "/" first), a drive prefix ("C:"), or a ".." part between the
// separators (either slash: patchkit runs where "/" separates folders too).
bool leavesGameFolder(std::string_view name);

// Whether `name` ends in the staging suffix, in any case: the name of a staging file.
bool isStagingName(std::string_view name);

// `name` as a relative POSIX path in UTF-8, with '/' between its components: the file that
// a Russian Windows would make of it. Nothing when it holds a byte that Windows-1251 leaves
// undefined.
std::optional<std::string> posixPathOf(std::string_view name);

// The payload name of a relative POSIX path in UTF-8 ('/' between components). Nothing when a
// character cannot be written in Windows-1251, or a component holds a backslash.
std::optional<std::string> payloadNameOf(std::string_view path);
