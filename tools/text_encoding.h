#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Converts a name as the payload stores it (Windows-1251) to UTF-8. A byte that the code page
// leaves undefined becomes U+FFFD.
std::string windows1251ToUtf8(std::string_view name);

// Converts a UTF-8 name to Windows-1251, the code page the payload's names are in. Nothing when
// the name is no valid UTF-8 or holds a character that the code page lacks.
std::optional<std::string> utf8ToWindows1251(std::string_view name);

// Converts a text shown to the user (UTF-16) to UTF-8. An unpaired surrogate becomes U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);

// The path that UTF-8 text spells: its bytes on POSIX; on Windows the UTF-16 path that the
// text stands for, never one read through the ANSI code page. Throws std::filesystem_error on
// Windows when the text is no valid UTF-8.
std::filesystem::path pathFromUtf8(std::string_view text);

// A path as UTF-8 text, for names and messages: its bytes on POSIX, converted from UTF-16 on
// Windows.
std::string utf8FromPath(const std::filesystem::path& path);
