// The install run over a damaged or unusual old archive: the input is the game's "data.zip",
// and the package adds one entry to it and removes another. A run that fails must leave the
// folder as it found it; one that succeeds must leave a readable archive with the new entry
// and without the removed one, and no staging file.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "authoring/package_writer.h"
#include "authoring/payload_writer.h"
#include "engine/install_failure.h"
#include "engine/install_flags.h"
#include "engine/install_run.h"
#include "engine/message_table.h"
#include "engine/zip_reader.h"
#include "fuzz/quiet_host.h"
#include "tests/support/memory_file_system.h"

namespace {

constexpr char kArchive[] = "data.zip";
constexpr char kNewEntry[] = "new.txt";
constexpr char kRemovedEntry[] = "gone.txt";
// Far more than any rebuild of a fuzz input can write unless it loops.
constexpr std::size_t kWriteLimit = 64u << 20;

const std::vector<std::uint8_t>& package() {
  static const std::vector<std::uint8_t> bytes = [] {
    PayloadContent content;
    content.version = 2;
    const std::string text = "the new entry's content";
    content.archives.push_back(
        {kArchive, {{kNewEntry, {text.begin(), text.end()}}}, {kRemovedEntry}});
    return writePackage(writePayload(content), {.dictionarySize = 1u << 16});
  }();
  return bytes;
}

std::vector<std::string> entryNames(MemoryFileSystem& files) {
  std::vector<std::string> names;
  ZipReader archive(kArchive, files);
  while (archive.advance()) names.push_back(archive.readEntry().name);
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string old(reinterpret_cast<const char*>(data), size);
  MemoryFileSystem files({{kArchive, old}}, kWriteLimit);
  QuietHost host;
  InstallFlags flags;
  const MessageTable messages;
  runInstall({host, flags, messages, files, [] { return ByteView(package()); }});

  const Tree after = files.visible();
  if (!flags.installDone.load()) {
    if (after.size() != 1 || after.at(kArchive) != old) __builtin_trap();
    return 0;
  }
  for (const auto& [name, content] : after) {
    if (name.ends_with(".updtmp")) __builtin_trap();
  }
  try {
    const std::vector<std::string> names = entryNames(files);
    if (std::count(names.begin(), names.end(), kNewEntry) != 1 ||
        std::count(names.begin(), names.end(), kRemovedEntry) != 0) {
      __builtin_trap();
    }
  } catch (const InstallFailure&) {
    __builtin_trap();
  }
  return 0;
}
