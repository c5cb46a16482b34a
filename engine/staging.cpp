/*
 * Derives a target's staging name and creates the folders above a path, outermost first, showing
 * each to the guard before going deeper.
 */
#include "engine/staging.h"

#include "engine/file_system.h"
#include "engine/install_failure.h"
#include "engine/payload_name.h"
#include "engine/way_guard.h"

namespace {

constexpr std::size_t kLongestFolderPart = 999;

}  // namespace

std::string stageName(const std::string& name) { return name + std::string(kStagingSuffix); }

void createParentFolders(const std::string& path, FileSystem& files, WayGuard& way) {
  const std::size_t last = path.rfind('\\');
  if (last == std::string::npos) return;
  // The last backslash's index is the folder part's length, so 999 passes and 1000 throws before
  // any folder is made.
  if (last > kLongestFolderPart) {
    throw InstallFailure::unknown({"create folders: a folder name longer than 999 bytes", path});
  }
  for (std::size_t at = path.find('\\'); at != std::string::npos; at = path.find('\\', at + 1)) {
    if (at == 0 || path[at - 1] == ':') continue;
    const std::string folder = path.substr(0, at);
    files.createFolder(folder);
    way.admitMade(folder);
  }
}
