#include "tools/game_tree.h"

#include <zlib.h>

#include <fstream>
#include <new>

#include "engine/file_system.h"
#include "engine/install_failure.h"
#include "engine/zip_reader.h"
#include "tools/current_directory.h"
#include "tools/pack_error.h"
#include "tools/platform.h"
#include "tools/text_encoding.h"

namespace fs = std::filesystem;

namespace {

constexpr char kStampFileName[] = "curver.txt";

std::string payloadName(const fs::path& relative, const fs::path& full) {
  std::string name;
  for (const fs::path& part : relative) {
    const std::optional<std::string> encoded = utf8ToWindows1251(utf8FromPath(part));
    if (!encoded) {
      throw PackError(utf8FromPath(full) + ": the name cannot be written in Windows-1251");
    }
    if (encoded->find('\\') != std::string::npos) {
      throw PackError(utf8FromPath(full) + ": a backslash inside a name cannot be carried");
    }
    if (!name.empty()) name += '\\';
    name += *encoded;
  }
  return name;
}

// A buffer of `size` bytes and `spare` more for the content that `owner` names. Throws
// PackError naming it when this process cannot hold them: a 32-bit process has no vector of 2
// GiB, and seldom finds half of that in one piece.
std::vector<std::uint8_t> bufferFor(std::uint64_t size, std::size_t spare,
                                    const std::string& owner) {
  std::vector<std::uint8_t> buffer;
  try {
    if (size <= buffer.max_size() - spare) {
      buffer.resize(static_cast<std::size_t>(size) + spare);
      return buffer;
    }
  } catch (const std::bad_alloc&) {
  }
  throw PackError(owner + " is too large to be held in memory");
}

std::vector<std::uint8_t> inflated(const ZipEntryInfo& entry, std::vector<std::uint8_t> stored,
                                   const fs::path& archive) {
  const std::string shown = utf8FromPath(archive) + ": entry " + entry.name;
  const auto fail = [&](const char* what) { return PackError(shown + " " + what); };
  if (entry.flag & 1) throw fail("is encrypted");
  std::vector<std::uint8_t> content;
  if (entry.method == 0) {
    content = std::move(stored);
  } else if (entry.method == Z_DEFLATED) {
    // One spare byte: inflate must have room to show that nothing follows.
    content = bufferFor(entry.uncompressedSize, 1, shown);
    z_stream stream{};
    inflateInit2(&stream, -MAX_WBITS);
    stream.next_in = stored.data();
    stream.avail_in = static_cast<uInt>(stored.size());
    stream.next_out = content.data();
    stream.avail_out = static_cast<uInt>(content.size());
    const int result = inflate(&stream, Z_FINISH);
    const uLong produced = stream.total_out;
    inflateEnd(&stream);
    if (result != Z_STREAM_END || produced != entry.uncompressedSize) throw fail("is damaged");
    content.pop_back();
  } else {
    throw fail("is stored with a compression method other than stored or deflated");
  }
  if (content.size() != entry.uncompressedSize ||
      crc32(0, content.data(), static_cast<uInt>(content.size())) != entry.crc) {
    throw fail("does not match its checksum");
  }
  return content;
}

}  // namespace

GameTree scanGameTree(const fs::path& root) {
  GameTree tree;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_directory()) continue;
    if (!entry.is_regular_file()) {
      throw PackError(utf8FromPath(entry.path()) + ": neither a file nor a folder");
    }
    const fs::path relative = entry.path().lexically_relative(root);
    if (relative == kStampFileName) continue;
    tree.emplace(payloadName(relative, entry.path()), entry.path());
  }
  return tree;
}

std::vector<std::uint8_t> readWholeFile(const fs::path& path) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  std::ifstream in(path, std::ios::binary);
  if (error || !in) throw PackError(utf8FromPath(path) + ": cannot be read");
  std::vector<std::uint8_t> content = bufferFor(size, 0, utf8FromPath(path));
  in.read(reinterpret_cast<char*>(content.data()), static_cast<std::streamsize>(size));
  if (static_cast<std::uintmax_t>(in.gcount()) != size) {
    throw PackError(utf8FromPath(path) + ": cannot be read");
  }
  return content;
}

std::optional<std::vector<ArchiveEntry>> readArchive(const fs::path& path) {
  // The engine's file system takes names of the current folder, in the system code page on
  // Windows: the archive is opened from its own folder, which a name in any script can reach.
  const CurrentDirectory inFolder(path.parent_path());
  const std::optional<std::string> name = engineName(path.filename());
  if (!name) {
    throw PackError(utf8FromPath(path) + ": the name cannot be written in the system code page");
  }
  std::optional<ZipReader> reader;
  try {
    reader.emplace(*name, systemFileSystem());
  } catch (const InstallFailure&) {
    return std::nullopt;
  }
  std::vector<ArchiveEntry> entries;
  try {
    while (reader->advance()) {
      const ZipEntryInfo info = reader->readEntry();
      // Opened first: the reader checks that the stored bytes fit in the file.
      reader->openStored();
      std::vector<std::uint8_t> stored =
          bufferFor(info.compressedSize, 0, utf8FromPath(path) + ": entry " + info.name);
      reader->readStored(stored);
      entries.push_back({info.name, inflated(info, std::move(stored), path)});
    }
  } catch (const InstallFailure&) {
    throw PackError(utf8FromPath(path) + ": a damaged zip archive");
  }
  return entries;
}
