/*
 * Converts between Windows-1251 and UTF-8 one character at a time. Both directions pass ASCII
 * through, compute the bytes from 0xC0 up by a fixed offset, and leave the 64 bytes between to one
 * table, indexed when decoding and searched when encoding. Decoding replaces what it cannot map,
 * while encoding gives up on the whole text.
 */
#include "engine/windows1251.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "engine/utf8.h"

namespace {

constexpr char kUndefined = static_cast<char>(0x98);

// Bytes 0x80 to 0xBF; 0xC0 to 0xFF are U+0410 to U+044F in order. 0x98 is undefined.
constexpr std::array<char16_t, 64> kHigh = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409,
    0x2039, 0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0,
    0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB,
    0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6,
    0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

}  // namespace

bool definedInWindows1251(char byte) { return byte != kUndefined; }

std::string windows1251ToUtf8(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // A plain char may be signed, and 0xC0 would then compare as less than 0x80.
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte < 0x80) {
      out += c;
    } else if (byte < 0xC0) {
      appendUtf8(out, kHigh[byte - 0x80u]);
    } else {
      appendUtf8(out, U'\u0410' + (byte - 0xC0u));
    }
  }
  return out;
}

std::optional<std::string> utf8ToWindows1251(std::string_view text) {
  const std::optional<std::u32string> characters = decodeUtf8(text);
  if (!characters) return std::nullopt;
  std::string out;
  for (const char32_t c : *characters) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c >= 0x410 && c <= 0x44F) {
      out += static_cast<char>(0xC0 + (c - 0x410));
    } else {
      const auto* found = std::find(kHigh.begin(), kHigh.end(), c);
      // U+FFFD is in the table only to fill the place of 0x98; without this test it would encode
      // to that undefined byte.
      if (c == 0xFFFD || found == kHigh.end()) return std::nullopt;
      // U+20AC is found at index 8, which gives 0x88.
      out += static_cast<char>(0x80 + (found - kHigh.begin()));
    }
  }
  return out;
}
