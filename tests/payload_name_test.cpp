/*
 * Compares lowerCaseName with expectations worked out from a table in the test itself, so what is
 * expected never comes from the locale of the machine. One test covers the bytes 1 to 255, the
 * other a path with both separators and an empty name.
 */
#include "engine/payload_name.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Every byte, lower-cased as Windows does in code page 1251: the same on every system.
TEST(NameCase, LowerCasesEveryByteAsWindows1251Does) {
  // The capitals outside the two regular ranges, each with its small letter; their distances
  // differ, as 0xA8 to 0xB8 is 0x10 but 0x81 to 0x83 is 2.
  const std::pair<std::uint8_t, std::uint8_t> capitals[] = {
      {0x80, 0x90}, {0x81, 0x83}, {0x8A, 0x9A}, {0x8C, 0x9C}, {0x8D, 0x9D},
      {0x8E, 0x9E}, {0x8F, 0x9F}, {0xA1, 0xA2}, {0xA3, 0xBC}, {0xA5, 0xB4},
      {0xA8, 0xB8}, {0xAA, 0xBA}, {0xAF, 0xBF}, {0xB2, 0xB3}, {0xBD, 0xBE}};
  std::string every;
  std::string expected;
  for (unsigned byte = 1; byte < 256; ++byte) {
    every += static_cast<char>(byte);
    unsigned lower = byte;
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 0xC0 && byte <= 0xDF)) lower = byte + 0x20;
    for (const auto& [capital, small] : capitals) {
      if (byte == capital) lower = small;
    }
    expected += static_cast<char>(lower);
  }
  const std::string lowered = lowerCaseName(every);
  ASSERT_EQ(lowered.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(static_cast<std::uint8_t>(lowered[i]), static_cast<std::uint8_t>(expected[i]))
        << "byte " << i + 1;
  }
}

TEST(NameCase, KeepsFolderSeparatorsAndLength) {
  EXPECT_EQ(lowerCaseName("Data\\Maps/Town.DAT"), "data\\maps/town.dat");
  EXPECT_EQ(lowerCaseName(""), "");
}

}  // namespace
