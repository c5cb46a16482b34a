#include "engine/zip_file_functions.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "engine/file_system.h"

namespace {

// minizip reads and writes headers a field at a time, and data in pieces of 64 KiB: an
// archive opened for reading is read ahead in pieces of kReadAhead, and one that minizip
// creates is written in pieces of up to kWriteBehind.
constexpr std::size_t kReadAhead = 64 * 1024;
constexpr std::size_t kWriteBehind = 4 * 1024 * 1024;

// One file open for minizip, and whether any operation on it has failed.
//  - Reading: it holds the piece read ahead; the file itself stands at aheadStart + aheadEnd,
//    and minizip's position is aheadStart + aheadNext.
//  - Created: it holds the bytes that minizip wrote at [behindStart, behindStart +
//    behind.size()) and the file has not yet; minizip's position is `position`, the file's
//    own `filePosition`.
struct Stream {
  std::unique_ptr<File> file;
  bool created = false;
  bool failed = false;
  std::vector<std::uint8_t> ahead;
  std::uint64_t aheadStart = 0;
  std::size_t aheadNext = 0;
  std::size_t aheadEnd = 0;
  std::vector<std::uint8_t> behind;
  std::uint64_t behindStart = 0;
  std::uint64_t position = 0;
  std::uint64_t filePosition = 0;

  // Drops what was read ahead: the position stays where the file stands.
  void dropAhead() {
    aheadStart += aheadEnd;
    aheadNext = aheadEnd = 0;
  }
};

Stream* streamOf(voidpf stream) { return static_cast<Stream*>(stream); }

voidpf ZCALLBACK openFile(voidpf opaque, const void* name, int mode) {
  FileSystem& files = *static_cast<FileSystem*>(opaque);
  const std::string path(static_cast<const char*>(name));
  auto stream = std::make_unique<Stream>();
  if (mode & ZLIB_FILEFUNC_MODE_CREATE) {
    stream->file = files.createFresh(path);
    stream->created = true;
    stream->behind.reserve(kWriteBehind);
  } else if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ) {
    stream->file = files.openForReading(path);
    stream->ahead.resize(kReadAhead);
  }
  if (!stream->file) return nullptr;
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

// Moves a created file itself to `at`; false on failure.
bool moveTo(Stream& s, std::uint64_t at) {
  if (s.filePosition == at) return true;
  if (at > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
      !s.file->seek(static_cast<std::int64_t>(at), SeekOrigin::Start)) {
    return false;
  }
  s.filePosition = at;
  return true;
}

// Writes `bytes` to a created file at `at`; false on failure.
bool writeAt(Stream& s, std::uint64_t at, ByteView bytes) {
  if (!moveTo(s, at) || !s.file->write(bytes)) return false;
  s.filePosition = at + bytes.size();
  return true;
}

// Writes what a created file holds back; false on failure.
bool flushBehind(Stream& s) {
  const bool written = s.behind.empty() || writeAt(s, s.behindStart, s.behind);
  s.behind.clear();
  return written;
}

uLong ZCALLBACK readFile(voidpf, voidpf stream, void* buffer, uLong size) {
  Stream& s = *streamOf(stream);
  auto* into = static_cast<std::uint8_t*>(buffer);
  std::size_t copied = 0;
  if (s.created) {  // minizip does not read what it creates; served all the same
    if (!flushBehind(s) || !moveTo(s, s.position) || !readDirect(s, into, size, copied)) {
      s.failed = true;
      return 0;
    }
    s.position += copied;
    s.filePosition = s.position;
    return static_cast<uLong>(copied);
  }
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

uLong ZCALLBACK writeFile(voidpf, voidpf stream, const void* buffer, uLong size) {
  Stream& s = *streamOf(stream);
  const ByteView bytes(static_cast<const std::uint8_t*>(buffer), size);
  if (s.behind.empty()) s.behindStart = s.position;
  const bool inPiece = s.position >= s.behindStart &&
                       s.position - s.behindStart <= s.behind.size() &&
                       s.position - s.behindStart + size <= kWriteBehind;
  if (inPiece) {
    const auto offset = static_cast<std::size_t>(s.position - s.behindStart);
    if (offset + size > s.behind.size()) s.behind.resize(offset + size);
    std::copy(bytes.begin(), bytes.end(), s.behind.begin() + static_cast<std::ptrdiff_t>(offset));
  } else if (!flushBehind(s) ||
             (size >= kWriteBehind && !writeAt(s, s.position, bytes))) {
    s.failed = true;
    return 0;
  } else if (size < kWriteBehind) {
    s.behindStart = s.position;
    s.behind.assign(bytes.begin(), bytes.end());
  }
  s.position += size;
  return size;
}

ZPOS64_T ZCALLBACK tellFile(voidpf, voidpf stream) {
  Stream& s = *streamOf(stream);
  return s.created ? s.position : s.aheadStart + s.aheadNext;
}

// Moves a file opened for reading to `target` from its start: within the piece read ahead
// when it lies there, else by a seek of the file.
bool seekReading(Stream& s, std::uint64_t target) {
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
  // minizip moves back with a relative seek by an offset that has wrapped around: the offset
  // is a two's-complement signed value.
  const auto signedOffset = static_cast<std::int64_t>(offset);
  bool moved = false;
  if (s.created) {
    moved = true;
    if (origin == ZLIB_FILEFUNC_SEEK_SET) {
      s.position = offset;
    } else if (origin == ZLIB_FILEFUNC_SEEK_CUR) {
      s.position += offset;  // wraps around like minizip's offset
    } else {
      const std::optional<std::uint64_t> end =
          flushBehind(s) && s.file->seek(signedOffset, SeekOrigin::End) ? s.file->tell()
                                                                         : std::nullopt;
      moved = end.has_value();
      if (end) s.position = s.filePosition = *end;
    }
  } else if (origin == ZLIB_FILEFUNC_SEEK_END) {
    moved = seekToEnd(s, signedOffset);
  } else {
    const std::uint64_t base = origin == ZLIB_FILEFUNC_SEEK_CUR ? s.aheadStart + s.aheadNext : 0;
    moved = seekReading(s, base + offset);  // wraps around like minizip's offset
  }
  if (!moved) {
    s.failed = true;
    return -1;
  }
  return 0;
}

int ZCALLBACK closeFile(voidpf, voidpf stream) {
  const std::unique_ptr<Stream> s(streamOf(stream));
  // A created archive is staged for the commit: it must be whole on disk before it is closed,
  // and every operation on it must have succeeded (minizip takes a failed tell for an offset and
  // writes it into the directory).
  const bool flushed = !s->created || (flushBehind(*s) && s->file->flush());
  const bool closed = s->file->close();
  return flushed && closed && !(s->created && s->failed) ? 0 : -1;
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
