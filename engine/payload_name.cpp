/*
 * Handles file names as a payload spells them, in Windows-1251 with backslashes: lower-cases and
 * splits them, tells why Windows cannot hold one, and converts them to and from UTF-8 paths with
 * slashes. Byte names are lowered through a table built at compile time, UTF-8 names character by
 * character after decoding. The check for Windows strips a root, splits the rest and gives the
 * reason for the first bad component, while leavesGameFolder looks only for a root, a drive or a
 * ".." part.
 */
#include "engine/payload_name.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "engine/utf8.h"
#include "engine/windows1251.h"

namespace {

// Windows-1251 capitals outside A-Z and А-Я, with their small letters.
constexpr std::uint8_t kOtherCapitals[][2] = {
    {0x80, 0x90}, {0x81, 0x83}, {0x8A, 0x9A}, {0x8C, 0x9C}, {0x8D, 0x9D},
    {0x8E, 0x9E}, {0x8F, 0x9F}, {0xA1, 0xA2}, {0xA3, 0xBC}, {0xA5, 0xB4},
    {0xA8, 0xB8}, {0xAA, 0xBA}, {0xAF, 0xBF}, {0xB2, 0xB3}, {0xBD, 0xBE}};

// The table starts as the identity, so a byte without a small letter maps to itself; the later
// steps overwrite capitals alone.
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

// Whether `c` lies in [first, last] at an even distance from `first`: a capital of a range
// where capitals and small letters alternate.
bool inPairs(char32_t c, char32_t first, char32_t last) {
  return c >= first && c <= last && (c - first) % 2 == 0;
}

// The small letter of the capital `c`, or `c`.
char32_t lowerCharacter(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 0x20;
  // 0xD7 is the multiplication sign, which stands among the capitals but has no small letter.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;  // Latin-1
  // Latin Extended-A: capitals and small letters alternate; U+0130 (dotted I) has no pair.
  if ((inPairs(c, 0x100, 0x12E) || inPairs(c, 0x132, 0x136) || inPairs(c, 0x139, 0x147) ||
       inPairs(c, 0x14A, 0x176) || inPairs(c, 0x179, 0x17D))) {
    return c + 1;
  }
  if (c == 0x178) return 0xFF;
  // Greek.
  if (c == 0x386) return 0x3AC;
  if (c >= 0x388 && c <= 0x38A) return c + 0x25;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 0x3F;
  // 0x3A2 is unassigned, a gap in the run of capitals.
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;
  // Cyrillic.
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if (inPairs(c, 0x460, 0x480) || inPairs(c, 0x48A, 0x4BE) || inPairs(c, 0x4D0, 0x52E)) {
    return c + 1;
  }
  // This capital's small letter stands at the end of the run, and after it the capitals are the
  // odd code points, hence a range of their own.
  if (c == 0x4C0) return 0x4CF;
  if (inPairs(c, 0x4C1, 0x4CD)) return c + 1;
  return c;
}

constexpr std::string_view kDeviceNames[] = {"con",  "prn",  "aux",  "nul",  "com1",   "com2",
                                             "com3", "com4", "com5", "com6", "com7",   "com8",
                                             "com9", "lpt1", "lpt2", "lpt3", "lpt4",   "lpt5",
                                             "lpt6", "lpt7", "lpt8", "lpt9", "conin$", "conout$"};

// Whether Windows opens a device for `component`: its part before the first dot, trailing
// spaces cut, is a device name in any case.
bool isDeviceName(std::string_view component) {
  // For "NUL .txt" the base is "NUL ", then "NUL", which is found as "nul".
  std::string_view base = component.substr(0, component.find('.'));
  while (base.ends_with(' ')) base.remove_suffix(1);
  const std::string lower = lowerCaseName(std::string(base));
  return std::find(std::begin(kDeviceNames), std::end(kDeviceNames), lower) !=
         std::end(kDeviceNames);
}

std::optional<std::string> whyComponentCannotBe(std::string_view component) {
  // Two backslashes in a row, or one at the end of a name, give such a component.
  if (component.empty()) return "an empty folder or file name";
  if (component == "." || component == "..") return "a \"" + std::string(component) + "\" part";
  for (const char c : component) {
    // Without the cast, a byte of 0x80 or more would be negative where char is signed and pass for
    // a control character.
    if (static_cast<std::uint8_t>(c) < 0x20) return "a control character";
    if (std::string_view("<>:\"/|?*").find(c) != std::string_view::npos) {
      return std::string("the character ") + c;
    }
    if (!definedInWindows1251(c)) return "a byte that Windows-1251 does not define";
  }
  if (component.ends_with('.') || component.ends_with(' ')) {
    return "a name that ends in a dot or a space";
  }
  if (isDeviceName(component)) return "a device name";
  return std::nullopt;
}

}  // namespace

std::string lowerCaseName(std::string name) {
  for (char& c : name) c = static_cast<char>(kLower[static_cast<std::uint8_t>(c)]);
  return name;
}

std::string lowerCaseUtf8Name(std::string_view name) {
  const std::optional<std::u32string> characters = decodeUtf8(name);
  // A name that is not valid UTF-8 still gets an answer: A-Z are lowered and its other bytes stay
  // as they are.
  if (!characters) {
    std::string ascii(name);
    for (char& c : ascii) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
    }
    return ascii;
  }
  std::string lower;
  for (const char32_t c : *characters) appendUtf8(lower, lowerCharacter(c));
  return lower;
}

// The views point into the characters of `name`, which must outlive them. An empty name gives one
// empty component, and "a\b\" gives "a", "b" and an empty one.
std::vector<std::string_view> nameComponents(std::string_view name) {
  std::vector<std::string_view> components;
  for (std::size_t start = 0;;) {
    const std::size_t end = name.find('\\', start);
    components.push_back(name.substr(start, end - start));
    if (end == std::string_view::npos) return components;
    start = end + 1;
  }
}

std::optional<std::string> whyWindowsCannotHold(std::string_view name) {
  std::string_view relative = name;
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  // "C:\a" is checked as "a". "C:a" keeps its colon and is refused for it, and a name that starts
  // with two backslashes keeps one, which gives an empty component.
  if (relative.size() >= 3 && letter(relative[0]) && relative.substr(1, 2) == ":\\") {
    relative.remove_prefix(3);
  } else if (relative.starts_with('\\')) {
    relative.remove_prefix(1);
  }
  for (const std::string_view component : nameComponents(relative)) {
    if (std::optional<std::string> why = whyComponentCannotBe(component)) return why;
  }
  return std::nullopt;
}

bool leavesGameFolder(std::string_view name) {
  if (name.starts_with('\\') || name.starts_with('/')) return true;
  if (name.size() >= 2 && name[1] == ':') return true;
  // A ".." counts only as a whole part, so "a\..\b" is true, even though it comes back inside, and
  // "a..b" is false. After the last part `start` becomes the size plus one, which ends the loop.
  for (std::size_t start = 0; start <= name.size();) {
    const std::size_t end = std::min(name.find_first_of("\\/", start), name.size());
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

bool isStagingName(std::string_view name) {
  return name.size() >= kStagingSuffix.size() &&
         lowerCaseName(std::string(name.substr(name.size() - kStagingSuffix.size()))) ==
             kStagingSuffix;
}

std::optional<std::string> posixPathOf(std::string_view name) {
  if (!std::all_of(name.begin(), name.end(), definedInWindows1251)) return std::nullopt;
  std::string path = windows1251ToUtf8(name);
  // Replacing after the conversion is sound, as no byte of a longer UTF-8 character equals a
  // backslash.
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

std::optional<std::string> payloadNameOf(std::string_view path) {
  // On POSIX a backslash is an ordinary character of a file name; in a payload name it would turn
  // into a separator, so such a path has none.
  if (path.find('\\') != std::string_view::npos) return std::nullopt;
  std::optional<std::string> name = utf8ToWindows1251(path);
  if (name) std::replace(name->begin(), name->end(), '/', '\\');
  return name;
}
