#include "engine/zip_file_functions.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "engine/file_system.h"

namespace {

// minizip reads headers a field at a time: an archive is read ahead in pieces of this size.
constexpr std::size_t kReadAhead = 64 * 1024;

// One archive open for minizip: the piece read ahead, and whether any operation has failed.
// The file itself stands at aheadStart + aheadEnd; minizip's position is aheadStart + aheadNext.
struct Stream {
  std::unique_ptr<File> file;
  bool failed = false;
  std::vector<std::uint8_t> ahead;
  std::uint64_t aheadStart = 0;
  std::size_t aheadNext = 0;
  std::size_t aheadEnd = 0;

  // Drops what was read ahead: the position stays where the file stands.
  void dropAhead() {
    aheadStart += aheadEnd;
    aheadNext = aheadEnd = 0;
  }
};

Stream* streamOf(voidpf stream) { return static_cast<Stream*>(stream); }

voidpf ZCALLBACK openFile(voidpf opaque, const void* name, int mode) {
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
  FileSystem& files = *static_cast<FileSystem*>(opaque);
  auto stream = std::make_unique<Stream>();
  stream->file = files.openForReading(static_cast<const char*>(name));
  if (!stream->file) return nullptr;
  stream->ahead.resize(kReadAhead);
  return stream.release();
}

// Reads from the file at its position; false on failure.
bool readDirect(Stream& s, std::uint8_t* into, std::size_t size, std::size_t& got) {
  const std::optional<std::size_t> read = s.file->read(std::span<std::uint8_t>(into, size));
  if (!read) {
    s.failed = true;
    return false;
  }
  got = *read;
  return true;
}

uLong ZCALLBACK readFile(voidpf, voidpf stream, void* buffer, uLong size) {
  Stream& s = *streamOf(stream);
  auto* into = static_cast<std::uint8_t*>(buffer);
  std::size_t copied = 0;
  while (copied < size) {
    if (s.aheadNext == s.aheadEnd) {
      s.dropAhead();
      std::size_t got = 0;
      if (size - copied >= kReadAhead) {  // a large read goes straight to the caller
        if (!readDirect(s, into + copied, size - copied, got)) break;
        s.aheadStart += got;
        copied += got;
        break;
      }
      if (!readDirect(s, s.ahead.data(), kReadAhead, got) || got == 0) break;
      s.aheadEnd = got;
    }
    const std::size_t piece = std::min<std::size_t>(size - copied, s.aheadEnd - s.aheadNext);
    std::copy_n(s.ahead.data() + s.aheadNext, piece, into + copied);
    s.aheadNext += piece;
    copied += piece;
  }
  return static_cast<uLong>(copied);
}

uLong ZCALLBACK writeFile(voidpf, voidpf stream, const void*, uLong) {
  streamOf(stream)->failed = true;
  return 0;
}

ZPOS64_T ZCALLBACK tellFile(voidpf, voidpf stream) {
  const Stream& s = *streamOf(stream);
  return s.aheadStart + s.aheadNext;
}

// Moves the position to `target` from the file's start: within the piece read ahead when it
// lies there, else by a seek of the file.
bool seekTo(Stream& s, std::uint64_t target) {
  if (target >= s.aheadStart && target - s.aheadStart <= s.aheadEnd) {
    s.aheadNext = static_cast<std::size_t>(target - s.aheadStart);
    return true;
  }
  if (target > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
      !s.file->seek(static_cast<std::int64_t>(target), SeekOrigin::Start)) {
    return false;
  }
  s.aheadStart = target;
  s.aheadNext = s.aheadEnd = 0;
  return true;
}

bool seekToEnd(Stream& s, std::int64_t offset) {
  s.aheadNext = s.aheadEnd = 0;
  if (!s.file->seek(offset, SeekOrigin::End)) return false;
  const std::optional<std::uint64_t> position = s.file->tell();
  if (!position) return false;
  s.aheadStart = *position;
  return true;
}

long ZCALLBACK seekFile(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  Stream& s = *streamOf(stream);
  bool moved = false;
  if (origin == ZLIB_FILEFUNC_SEEK_END) {
    // minizip moves back from the end by an offset that has wrapped around: the offset is a
    // two's-complement signed value.
    moved = seekToEnd(s, static_cast<std::int64_t>(offset));
  } else {
    const std::uint64_t base = origin == ZLIB_FILEFUNC_SEEK_CUR ? s.aheadStart + s.aheadNext : 0;
    moved = seekTo(s, base + offset);  // wraps around like minizip's offset
  }
  if (!moved) {
    s.failed = true;
    return -1;
  }
  return 0;
}

int ZCALLBACK closeFile(voidpf, voidpf stream) {
  const std::unique_ptr<Stream> s(streamOf(stream));
  return s->file->close() ? 0 : -1;
}

int ZCALLBACK streamFailed(voidpf, voidpf stream) { return streamOf(stream)->failed ? 1 : 0; }

}  // namespace

zlib_filefunc64_def zipFileFunctions(FileSystem& files) {
  zlib_filefunc64_def functions{};
  functions.zopen64_file = openFile;
  functions.zread_file = readFile;
  functions.zwrite_file = writeFile;
  functions.ztell64_file = tellFile;
  functions.zseek64_file = seekFile;
  functions.zclose_file = closeFile;
  functions.zerror_file = streamFailed;
  functions.opaque = &files;
  return functions;
}
