#pragma once

#include <string>
#include <string_view>

// Converts a name as the payload stores it (Windows-1251) to UTF-8. A byte that the code page
// leaves undefined becomes U+FFFD.
std::string windows1251ToUtf8(std::string_view name);

// Converts a text shown to the user (UTF-16) to UTF-8. An unpaired surrogate becomes U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);
