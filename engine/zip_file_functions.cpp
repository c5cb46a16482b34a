#include "engine/zip_file_functions.h"

#include <limits>
#include <memory>

#include "engine/file_system.h"

namespace {

// One file open for minizip, and whether any operation on it has failed.
struct Stream {
  std::unique_ptr<File> file;
  bool created = false;
  bool failed = false;
};

Stream* streamOf(voidpf stream) { return static_cast<Stream*>(stream); }

voidpf ZCALLBACK openFile(voidpf opaque, const void* name, int mode) {
  FileSystem& files = *static_cast<FileSystem*>(opaque);
  const std::string path(static_cast<const char*>(name));
  auto stream = std::make_unique<Stream>();
  if (mode & ZLIB_FILEFUNC_MODE_CREATE) {
    stream->file = files.createFresh(path);
    stream->created = true;
  } else if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ) {
    stream->file = files.openForReading(path);
  }
  if (!stream->file) return nullptr;
  return stream.release();
}

uLong ZCALLBACK readFile(voidpf, voidpf stream, void* buffer, uLong size) {
  Stream& s = *streamOf(stream);
  const std::optional<std::size_t> got =
      s.file->read(std::span<std::uint8_t>(static_cast<std::uint8_t*>(buffer), size));
  if (!got) {
    s.failed = true;
    return 0;
  }
  return static_cast<uLong>(*got);
}

uLong ZCALLBACK writeFile(voidpf, voidpf stream, const void* buffer, uLong size) {
  Stream& s = *streamOf(stream);
  if (!s.file->write(ByteView(static_cast<const std::uint8_t*>(buffer), size))) {
    s.failed = true;
    return 0;
  }
  return size;
}

ZPOS64_T ZCALLBACK tellFile(voidpf, voidpf stream) {
  Stream& s = *streamOf(stream);
  const std::optional<std::uint64_t> position = s.file->tell();
  if (!position) {
    s.failed = true;
    return std::numeric_limits<ZPOS64_T>::max();
  }
  return *position;
}

long ZCALLBACK seekFile(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  Stream& s = *streamOf(stream);
  const SeekOrigin from = origin == ZLIB_FILEFUNC_SEEK_SET   ? SeekOrigin::Start
                          : origin == ZLIB_FILEFUNC_SEEK_CUR ? SeekOrigin::Current
                                                             : SeekOrigin::End;
  // minizip moves back with a relative seek by an offset that has wrapped around: the offset
  // is a two's-complement signed value.
  if (!s.file->seek(static_cast<std::int64_t>(offset), from)) {
    s.failed = true;
    return -1;
  }
  return 0;
}

int ZCALLBACK closeFile(voidpf, voidpf stream) {
  const std::unique_ptr<Stream> s(streamOf(stream));
  // A created archive is staged for the commit: it must be whole on disk before it is closed.
  const bool flushed = !s->created || s->file->flush();
  const bool closed = s->file->close();
  return flushed && closed ? 0 : -1;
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
