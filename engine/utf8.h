#pragma once

#include <optional>
#include <string>
#include <string_view>

// Appends the UTF-8 bytes of the character `c`.
void appendUtf8(std::string& out, char32_t c);

// The characters that `text` spells in UTF-8; nothing when it is no valid UTF-8 (a cut or
// stray sequence, a surrogate, an overlong form or a value above U+10FFFF).
std::optional<std::u32string> decodeUtf8(std::string_view text);
