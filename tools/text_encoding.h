#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Converts a text shown to the user (UTF-16) to UTF-8. An unpaired surrogate becomes U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);

// The path that UTF-8 text spells: its bytes on POSIX; on Windows the UTF-16 path that the
// text stands for, never one read through the ANSI code page. Throws std::filesystem_error on
// Windows when the text is no valid UTF-8.
std::filesystem::path pathFromUtf8(std::string_view text);

// A path as UTF-8 text, for names and messages: its bytes on POSIX, converted from UTF-16 on
// Windows.
std::string utf8FromPath(const std::filesystem::path& path);
