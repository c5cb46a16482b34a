#include "tools/game_tree.h"

#include <zlib.h>

#include <fstream>

#include "engine/file_system.h"
#include "engine/install_failure.h"
#include "engine/zip_reader.h"
#include "tools/pack_error.h"
#include "tools/text_encoding.h"

namespace fs = std::filesystem;

namespace {

constexpr char kStampFileName[] = "curver.txt";

std::string payloadName(const fs::path& relative, const fs::path& full) {
  std::string name;
  for (const fs::path& part : relative) {
    const std::optional<std::string> encoded = utf8ToWindows1251(part.string());
    if (!encoded) {
      throw PackError(full.string() + ": the name cannot be written in Windows-1251");
    }
    if (encoded->find('\\') != std::string::npos) {
      throw PackError(full.string() + ": a backslash inside a name cannot be carried");
    }
    if (!name.empty()) name += '\\';
    name += *encoded;
  }
  return name;
}

std::vector<std::uint8_t> inflated(const ZipEntryInfo& entry, std::vector<std::uint8_t> stored,
                                   const fs::path& archive) {
  const auto fail = [&](const char* what) {
    return PackError(archive.string() + ": entry " + entry.name + " " + what);
  };
  if (entry.flag & 1) throw fail("is encrypted");
  std::vector<std::uint8_t> content;
  if (entry.method == 0) {
    content = std::move(stored);
  } else if (entry.method == Z_DEFLATED) {
    // One spare byte: inflate must have room to show that nothing follows.
    content.resize(entry.uncompressedSize + 1);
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
      throw PackError(entry.path().string() + ": neither a file nor a folder");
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
  if (error || !in) throw PackError(path.string() + ": cannot be read");
  std::vector<std::uint8_t> content(size);
  in.read(reinterpret_cast<char*>(content.data()), static_cast<std::streamsize>(size));
  if (static_cast<std::uintmax_t>(in.gcount()) != size) {
    throw PackError(path.string() + ": cannot be read");
  }
  return content;
}

std::optional<std::vector<ArchiveEntry>> readArchive(const fs::path& path) {
  std::optional<ZipReader> reader;
  try {
    reader.emplace(path.string(), systemFileSystem());
  } catch (const InstallFailure&) {
    return std::nullopt;
  }
  std::vector<ArchiveEntry> entries;
  try {
    while (reader->advance()) {
      const ZipEntryInfo info = reader->readEntry();
      std::vector<std::uint8_t> stored(info.compressedSize);
      reader->openStored();
      reader->readStored(stored);
      entries.push_back({info.name, inflated(info, std::move(stored), path)});
    }
  } catch (const InstallFailure&) {
    throw PackError(path.string() + ": a damaged zip archive");
  }
  return entries;
}
