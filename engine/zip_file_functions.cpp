#include "engine/zip_file_functions.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "engine/file_system.h"

namespace {

// minizip reads headers a field at a time, walking the central directory in order and jumping
// from each central header to its entry's local header and back. The archive is read ahead in
// two windows, so that a local header does not evict the directory: a window filled where
// reading goes on from the last one reads kReadAhead bytes, one filled after a jump only
// kAfterJump (a local header and its name, as a rule).
constexpr std::size_t kReadAhead = 64 * 1024;
constexpr std::size_t kAfterJump = 4 * 1024;

// Bytes of the file from `start`.
struct Window {
  std::vector<std::uint8_t> bytes;
  std::uint64_t start = 0;
  std::size_t size = 0;

  bool holds(std::uint64_t at) const { return at >= start && at - start < size; }
  std::uint64_t end() const { return start + size; }
};

// One archive open for minizip: its windows (the one used last first), minizip's position,
// where the file itself stands, and whether any operation has failed.
struct Stream {
  explicit Stream(ZipFileAccess& through) : access(through) {}

  ZipFileAccess& access;
  std::unique_ptr<File> file;
  bool failed = false;
  Window windows[2];
  std::uint64_t position = 0;
  std::uint64_t filePosition = 0;
};

Stream* streamOf(voidpf stream) { return static_cast<Stream*>(stream); }

voidpf ZCALLBACK openFile(voidpf opaque, const void* name, int mode) {
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
  ZipFileAccess& access = *static_cast<ZipFileAccess*>(opaque);
  auto stream = std::make_unique<Stream>(access);
  stream->file = access.files.openForReading(static_cast<const char*>(name));
  if (!stream->file) {
    access.lastError = access.files.lastError();
    return nullptr;
  }
  for (Window& window : stream->windows) window.bytes.resize(kReadAhead);
  return stream.release();
}

// Marks the stream failed, keeping the file's reason where there is one.
void fail(Stream& s) {
  s.failed = true;
  s.access.lastError = s.file->lastError();
}

// Reads up to `size` bytes at minizip's position straight from the file; nothing on failure.
std::optional<std::size_t> readAt(Stream& s, std::uint8_t* into, std::size_t size) {
  if (s.filePosition != s.position) {
    if (s.position > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
        !s.file->seek(static_cast<std::int64_t>(s.position), SeekOrigin::Start)) {
      fail(s);
      return std::nullopt;
    }
    s.filePosition = s.position;
  }
  const std::optional<std::size_t> got = s.file->read(std::span<std::uint8_t>(into, size));
  if (!got) {
    fail(s);
    return std::nullopt;
  }
  s.filePosition += *got;
  return got;
}

// Makes the window used last hold minizip's position: one of the two already does, or the
// older one is filled from there. False at the end of the file or on failure.
bool windowAtPosition(Stream& s) {
  if (!s.windows[0].holds(s.position)) {
    std::swap(s.windows[0], s.windows[1]);
    Window& window = s.windows[0];
    if (!window.holds(s.position)) {
      const bool goesOn = s.position == s.windows[1].end();
      const std::optional<std::size_t> got =
          readAt(s, window.bytes.data(), goesOn ? kReadAhead : kAfterJump);
      window.start = s.position;
      window.size = got.value_or(0);
      if (window.size == 0) return false;
    }
  }
  return true;
}

uLong ZCALLBACK readFile(voidpf, voidpf stream, void* buffer, uLong size) {
  Stream& s = *streamOf(stream);
  auto* into = static_cast<std::uint8_t*>(buffer);
  std::size_t copied = 0;
  while (copied < size) {
    if (!s.windows[0].holds(s.position) && !s.windows[1].holds(s.position) &&
        size - copied >= kReadAhead) {  // a large read goes straight to the caller
      const std::optional<std::size_t> got = readAt(s, into + copied, size - copied);
      if (!got) break;
      s.position += *got;
      copied += *got;
      break;
    }
    if (!windowAtPosition(s)) break;
    const Window& window = s.windows[0];
    const auto offset = static_cast<std::size_t>(s.position - window.start);
    const std::size_t piece = std::min<std::size_t>(size - copied, window.size - offset);
    std::copy_n(window.bytes.data() + offset, piece, into + copied);
    s.position += piece;
    copied += piece;
  }
  return static_cast<uLong>(copied);
}

uLong ZCALLBACK writeFile(voidpf, voidpf stream, const void*, uLong) {
  streamOf(stream)->failed = true;
  return 0;
}

ZPOS64_T ZCALLBACK tellFile(voidpf, voidpf stream) { return streamOf(stream)->position; }

long ZCALLBACK seekFile(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  Stream& s = *streamOf(stream);
  if (origin == ZLIB_FILEFUNC_SEEK_END) {
    // minizip moves back from the end by an offset that has wrapped around: the offset is a
    // two's-complement signed value.
    const std::optional<std::uint64_t> end =
        s.file->seek(static_cast<std::int64_t>(offset), SeekOrigin::End) ? s.file->tell()
                                                                         : std::nullopt;
    if (!end) {
      fail(s);
      return -1;
    }
    s.position = s.filePosition = *end;
    return 0;
  }
  // Wraps around like minizip's offset; the file itself moves when it is next read.
  s.position = (origin == ZLIB_FILEFUNC_SEEK_CUR ? s.position : 0) + offset;
  return 0;
}

int ZCALLBACK closeFile(voidpf, voidpf stream) {
  const std::unique_ptr<Stream> s(streamOf(stream));
  if (s->file->close()) return 0;
  fail(*s);
  return -1;
}

int ZCALLBACK streamFailed(voidpf, voidpf stream) { return streamOf(stream)->failed ? 1 : 0; }

}  // namespace

zlib_filefunc64_def zipFileFunctions(ZipFileAccess& access) {
  zlib_filefunc64_def functions{};
  functions.zopen64_file = openFile;
  functions.zread_file = readFile;
  functions.zwrite_file = writeFile;
  functions.ztell64_file = tellFile;
  functions.zseek64_file = seekFile;
  functions.zclose_file = closeFile;
  functions.zerror_file = streamFailed;
  functions.opaque = &access;
  return functions;
}
