// The stamp file: any content is read by the stamp check without failing other than as the
// check promises, and what the parser makes of it comes back unchanged through the stamp the
// run writes.

#include <cstddef>
#include <cstdint>

#include "engine/install_failure.h"
#include "engine/message_table.h"
#include "engine/version_stamp.h"
#include "fuzz/memory_file_system.h"
#include "fuzz/quiet_host.h"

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

  MemoryFileSystem files(1u << 20);
  files.plant(kStampFileName, {content.begin(), content.end()});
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
  const auto written = files.files().at(kStampFileName);
  const VersionStamp reread = parseVersionStamp(written);
  if (reread.installedVersion != stamp.installedVersion || reread.editionTag != stamp.editionTag) {
    __builtin_trap();
  }
  return 0;
}
