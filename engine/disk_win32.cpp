#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/win32_disk.h"

namespace {

using win32_disk::openFolderAt;

// `bytes` in UTF-16 as the narrow calls make it of a name: in the system code page, a byte that
// it leaves undefined becoming its default character.
std::wstring widened(const char* bytes, int length) {
  std::wstring wide;
  if (length > 0) {
    const int size = MultiByteToWideChar(CP_ACP, 0, bytes, length, nullptr, 0);
    wide.assign(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) MultiByteToWideChar(CP_ACP, 0, bytes, length, wide.data(), size);
  }
  return wide;
}

std::optional<std::wstring> widenPart(const std::string& part) {
  return widened(part.data(), static_cast<int>(part.size()));
}

// The installer's: names in the system code page, which the game's own narrow calls use too, so
// that the game finds what the run writes. The top folder is the current one.
class SystemDisk final : public Disk {
 public:
  std::unique_ptr<Folder> openTop(Links links, SystemError& error) override {
    return openFolderAt(L".", links, widenPart, error);
  }

  std::unique_ptr<Folder> openRoot(const std::string& root, SystemError& error) override {
    return openFolderAt(widened(root.data(), static_cast<int>(root.size())), Links::Followed,
                        widenPart, error);
  }

  // A backslash separates folders only where the system code page reads it as a character of
  // its own: in a double-byte code page, a lead byte before it joins it into one character, and
  // Windows walks no folder there. So a backslash counts where the name up to and with it, turned
  // to UTF-16, ends in a backslash that the name before it lacked.
  std::optional<std::vector<std::string>> partsOf(const std::string& name) const override {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t at = name.find('\\'); at != std::string::npos; at = name.find('\\', at + 1)) {
      const std::wstring before = widened(name.data(), static_cast<int>(at));
      const std::wstring with = widened(name.data(), static_cast<int>(at + 1));
      if (with.size() != before.size() + 1 || with.back() != L'\\') continue;
      parts.push_back(name.substr(start, at - start));
      start = at + 1;
    }
    parts.push_back(name.substr(start));
    return parts;
  }

  // As the system does, in its code page.
  std::string lowerCase(std::string name) const override {
    if (!name.empty()) CharLowerBuffA(name.data(), static_cast<DWORD>(name.size()));
    return name;
  }
};

}  // namespace

Disk& systemDisk() {
  static SystemDisk disk;
  return disk;
}
