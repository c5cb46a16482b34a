/*
 * Lower-cases a name byte by byte through a 256-entry table built at compile time, so the result
 * keeps the name's length and does not depend on the process's locale.
 */
#include <array>
#include <cstdint>

#include "engine/name_case.h"

namespace {

// Windows-1251 capitals outside A-Z and А-Я, with their small letters.
constexpr std::uint8_t kOtherCapitals[][2] = {
    {0x80, 0x90}, {0x81, 0x83}, {0x8A, 0x9A}, {0x8C, 0x9C}, {0x8D, 0x9D},
    {0x8E, 0x9E}, {0x8F, 0x9F}, {0xA1, 0xA2}, {0xA3, 0xBC}, {0xA5, 0xB4},
    {0xA8, 0xB8}, {0xAA, 0xBA}, {0xAF, 0xBF}, {0xB2, 0xB3}, {0xBD, 0xBE}};

constexpr std::array<std::uint8_t, 256> makeLowerTable() {
  std::array<std::uint8_t, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) table[byte] = static_cast<std::uint8_t>(byte);
  for (unsigned byte = 'A'; byte <= 'Z'; ++byte)
    table[byte] = static_cast<std::uint8_t>(byte + 0x20);
  for (unsigned byte = 0xC0; byte <= 0xDF; ++byte)
    table[byte] = static_cast<std::uint8_t>(byte + 0x20);
  for (const auto& pair : kOtherCapitals) table[pair[0]] = pair[1];
  return table;
}

constexpr std::array<std::uint8_t, 256> kLower = makeLowerTable();

}  // namespace

std::string lowerCaseName(std::string name) {
  // Where char is signed, a byte such as 0xC0 would be negative and fall outside the table, hence
  // the cast to an unsigned byte.
  for (char& c : name) c = static_cast<char>(kLower[static_cast<std::uint8_t>(c)]);
  return name;
}
