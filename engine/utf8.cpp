/*
 * Converts between code points and UTF-8 by shifting six bits per continuation byte. Encoding
 * picks the length from the value without validating it; decoding picks it from the lead byte and
 * drops the whole result at the first bad sequence.
 */
#include "engine/utf8.h"

#include <cstdint>

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+20AC becomes E2 82 AC.
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::optional<std::u32string> decodeUtf8(std::string_view text) {
  // The least value that each length may spell: a smaller one is an overlong form.
  constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    // Zero marks a byte that cannot lead: a continuation byte (0x80 to 0xBF) or 0xF8 and above.
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xE  ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
    // Keeps text[i + k] below in bounds; the subtraction cannot wrap, as i is below the size.
    if (length == 0 || length > text.size() - i) return std::nullopt;
    // The mask keeps the lead's payload: 0x1F, 0x0F or 0x07 for lengths 2 to 4. For length 1 it
    // would lose bit 6.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      c = c << 6 | (next & 0x3F);
    }
    // C0 80 yields 0, below the 0x80 that two bytes require, so it is refused.
    if (c < kLeast[length] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return std::nullopt;
    out += c;
    i += length;
  }
  return out;
}
