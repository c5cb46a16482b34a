/*
 * Pins down the rules for file names in a payload: lower-casing, what Windows can hold, conversion
 * to POSIX paths and back, names that leave the game folder, and staging names. Payload names are
 * Windows-1251 bytes with backslashes, while POSIX paths are UTF-8 with slashes, which is why both
 * encodings appear in the tables. The tests are independent, and nearly all of them run a table of
 * names through one function.
 */
#include "engine/payload_name.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "engine/disk.h"

namespace {

// Every byte, lower-cased as Windows does in code page 1251: the same on every system, and on
// a Russian Windows the same as the system's own lower-casing.
TEST(PayloadName, LowerCasesEveryByteAsWindows1251Does) {
  // The capitals whose small letter is not 0x20 higher, such as 0xA8 with 0xB8. The regular ranges
  // are computed in the loop below.
  const std::pair<std::uint8_t, std::uint8_t> capitals[] = {
      {0x80, 0x90}, {0x81, 0x83}, {0x8A, 0x9A}, {0x8C, 0x9C}, {0x8D, 0x9D},
      {0x8E, 0x9E}, {0x8F, 0x9F}, {0xA1, 0xA2}, {0xA3, 0xBC}, {0xA5, 0xB4},
      {0xA8, 0xB8}, {0xAA, 0xBA}, {0xAF, 0xBF}, {0xB2, 0xB3}, {0xBD, 0xBE}};
  std::string every;
  std::string expected;
  // Starts at 1, leaving out the zero byte, so index i of the strings holds byte i + 1, as the
  // failure message below counts.
  for (unsigned byte = 1; byte < 256; ++byte) {
    every += static_cast<char>(byte);
    unsigned lower = byte;
    // Covers A-Z and 0xC0 to 0xDF: 0xC0 becomes 0xE0 and 0xDF becomes 0xFF.
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 0xC0 && byte <= 0xDF)) lower = byte + 0x20;
    for (const auto& [capital, small] : capitals) {
      if (byte == capital) lower = small;
    }
    expected += static_cast<char>(lower);
  }
  // Three routes to the same rule must agree: the plain function, the system's disk and the
  // Windows-1251 disk.
  for (const std::string& lowered : {lowerCaseName(every), systemDisk().lowerCase(every),
                                     windows1251DiskIn(".")->lowerCase(every)}) {
    // Stops here on a wrong length, since the loop below indexes both strings by the expected
    // size.
    ASSERT_EQ(lowered.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(static_cast<std::uint8_t>(lowered[i]), static_cast<std::uint8_t>(expected[i]))
          << "byte " << i + 1;
    }
  }
  EXPECT_EQ(lowerCaseName("Data\\Maps/Town.DAT"), "data\\maps/town.dat");
  EXPECT_EQ(lowerCaseName(""), "");
}

TEST(PayloadName, LowerCasesUtf8NamesAsText) {
  // No single offset would pass these: the basic Cyrillic capitals lie 0x20 below their small
  // letters, while others are direct neighbours of theirs.
  const std::pair<const char*, const char*> cases[] = {
      {"Другой.TXT", "другой.txt"},
      {"ЁЛКА/Ї.dat", "ёлка/ї.dat"},
      {"ÀÉÎ×ÕÜß.txt", "àéî×õüß.txt"},  // the multiplication sign and sharp s have no pair
      {"ĀĞŁŽ", "āğłž"},
      {"ΑΒΓΆΏ", "αβγάώ"},
      {"Ѣ Ґ Ӂ Ӏ", "ѣ ґ ӂ ӏ"},
      {"日本.TXT", "日本.txt"},
      {"\xC0\x80No UTF-8 \xFF", "\xC0\x80no utf-8 \xFF"},  // only A-Z then
  };
  for (const auto& [name, lower] : cases) EXPECT_EQ(lowerCaseUtf8Name(name), lower) << name;
}

TEST(PayloadName, TellsWhatWindowsCannotHoldAsAFile) {
  // Near misses of the refusals below: a device name must be the whole stem, so "con-fig" passes,
  // and COM and LPT need exactly one digit, so "com10" and "lpt" pass. A colon is accepted in
  // "C:\", and a single leading backslash is no empty part.
  const char* holdable[] = {"a.txt",
                            "data\\maps\\town.dat",
                            "C:\\game\\x.dll",
                            "\\from\\the\\root.txt",
                            "\xC4\xE0\xED\xED\xFB\xE5\\\xB8\xE6.txt",
                            "con-fig.txt",
                            "com10.txt",
                            "lpt.txt",
                            "..data\\notes..txt",
                            " leading space",
                            "auxiliary.txt"};
  for (const char* name : holdable) EXPECT_EQ(whyWindowsCannotHold(name), std::nullopt) << name;

  // Device names are found in any part of the path and in any case, judged by what precedes the
  // first dot, without trailing spaces: "LPT9 .log" counts as LPT9. The reason matters as well as
  // the refusal: ".." also ends in a dot, yet must be reported as a ".." part.
  const std::pair<std::string, std::string> refused[] = {
      {"aux.txt", "a device name"},
      {"data\\CON", "a device name"},
      {"Nul.tar.gz", "a device name"},
      {"com1\\x.txt", "a device name"},
      {"LPT9 .log", "a device name"},
      {"conin$", "a device name"},
      {"b:c.txt", "the character :"},
      {"d:relative.txt", "the character :"},
      {"C:\\x\\y:z", "the character :"},
      {"q?.txt", "the character ?"},
      {"a*b", "the character *"},
      {"a/b.txt", "the character /"},
      {"x<y", "the character <"},
      {"say\"hi\"", "the character \""},
      {"pipe|d", "the character |"},
      {"tab\there", "a control character"},
      {"dot.", "a name that ends in a dot or a space"},
      {"folder.\\x.txt", "a name that ends in a dot or a space"},
      {"space ", "a name that ends in a dot or a space"},
      {"..\\escape.txt", "a \"..\" part"},
      {"data\\.\\x.txt", "a \".\" part"},
      {"data\\\\x.txt", "an empty folder or file name"},
      {"\\\\server\\share\\x", "an empty folder or file name"},
      {"folder\\", "an empty folder or file name"},
      {"undefined\x98.txt", "a byte that Windows-1251 does not define"},
  };
  for (const auto& [name, why] : refused) EXPECT_EQ(whyWindowsCannotHold(name), why) << name;
}

TEST(PayloadName, MapsToPosixPathsAndBack) {
  const std::pair<std::string, std::string> pairs[] = {
      {"a.txt", "a.txt"},
      {"data\\maps\\town.dat", "data/maps/town.dat"},
      {"\xC4\xE0\xED\xED\xFB\xE5\\\xB8\xE6.txt", "Данные/ёж.txt"},
      {"\x88\xB9\xA8", "€№Ё"},
  };
  for (const auto& [name, path] : pairs) {
    EXPECT_EQ(posixPathOf(name), path);
    // The way back must restore the exact bytes: 0xB8 0xE6 becomes two Cyrillic letters of two
    // UTF-8 bytes each, then 0xB8 0xE6 again.
    EXPECT_EQ(payloadNameOf(path), name);
  }
  EXPECT_EQ(posixPathOf("bad\x98"), std::nullopt);
  EXPECT_EQ(payloadNameOf("日本.txt"), std::nullopt);
  // A backslash inside a POSIX name would turn into a folder separator in the payload name, so
  // there is no name to give.
  EXPECT_EQ(payloadNameOf("back\\slash"), std::nullopt);
  EXPECT_EQ(payloadNameOf("\xFF"), std::nullopt);
}

TEST(PayloadName, TellsNamesThatLeaveTheGameFolder) {
  // Both kinds of slash separate parts, and ".." counts just as a whole part, so "a..b\..c" stays.
  // "data\..\a.txt" counts as leaving although it would resolve to a place inside: the parts are
  // judged without resolving them.
  const struct {
    const char* name;
    bool leaves;
  } cases[] = {
      {"data\\a.txt", false},
      {"data/a.txt", false},
      {"a..b\\..c", false},
      {"", false},
      {"\\a.txt", true},
      {"/a.txt", true},
      {"C:a.txt", true},
      {"c:\\a", true},
      {"..", true},
      {"data\\..\\a.txt", true},
      {"data/../a.txt", true},
      {"data\\..", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(leavesGameFolder(c.name), c.leaves);
  }
}

TEST(PayloadName, KnowsStagingNamesInAnyCase) {
  EXPECT_TRUE(isStagingName("data\\game.pak.updtmp"));
  EXPECT_TRUE(isStagingName("X.UpdTmp"));
  // The dot belongs to the suffix, and the suffix must end the name.
  EXPECT_FALSE(isStagingName("updtmp"));
  EXPECT_FALSE(isStagingName("x.updtmp.txt"));
}

}  // namespace
