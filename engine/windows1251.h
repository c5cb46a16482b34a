#pragma once

#include <optional>
#include <string>
#include <string_view>

// Windows-1251, the code page of the payload's names (a Russian Windows' ANSI code page).

// Whether the code page gives `byte` a character: all but 0x98.
bool definedInWindows1251(char byte);

// `text` in UTF-8. A byte that the code page leaves undefined becomes U+FFFD.
std::string windows1251ToUtf8(std::string_view text);

// UTF-8 `text` in Windows-1251. Nothing when it is no valid UTF-8 or holds a character that the
// code page lacks.
std::optional<std::string> utf8ToWindows1251(std::string_view text);
