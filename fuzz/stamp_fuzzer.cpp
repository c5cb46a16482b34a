// The stamp file: any content is read by the stamp check without failing other than as the
// check promises, and what the parser makes of it comes back unchanged through the stamp the
// run writes.

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/install_failure.h"
#include "engine/message_table.h"
#include "engine/version_stamp.h"
#include "fuzz/quiet_host.h"
#include "tests/support/memory_file_system.h"

namespace {

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView content(data, size);
  const VersionStamp stamp = parseVersionStamp(content);
  if (stamp.editionTag.size() > size) __builtin_trap();
  for (const char c : stamp.editionTag) {
    if (isSpace(c)) __builtin_trap();
  }

  MemoryFileSystem files({{kStampFileName, std::string(reinterpret_cast<const char*>(data), size)}},
                         1u << 20);
  QuietHost host;
  try {
    const VersionStamp checked = checkVersionStamp(1, files, host, MessageTable());
    if (checked.installedVersion != stamp.installedVersion ||
        checked.editionTag != stamp.editionTag) {
      __builtin_trap();
    }
  } catch (const InstallFailure& failure) {
    if (failure.messageId() != MSG_WRONG_EDITION) __builtin_trap();
  }

  writeVersionStamp(stamp.installedVersion, stamp.editionTag, files);
  const Tree after = files.visible();
  const std::string& written = after.at(kStampFileName);
  const VersionStamp reread =
      parseVersionStamp({reinterpret_cast<const std::uint8_t*>(written.data()), written.size()});
  if (reread.installedVersion != stamp.installedVersion || reread.editionTag != stamp.editionTag) {
    __builtin_trap();
  }
  return 0;
}
