/*
 * Reads and writes files as binary streams, turning stream errors into ToolError with the path in
 * UTF-8, and compares content piece by piece. Comparison goes through readFully, since one read
 * may return less than asked.
 */
#include "tools/file_streams.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <vector>

#include "tools/text_encoding.h"
#include "tools/tool_error.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kComparedPiece = 256u << 10;

}  // namespace

InputFile::InputFile(const fs::path& path) : path_(path), in_(path, std::ios::binary) {
  std::error_code error;
  size_ = fs::file_size(path, error);
  if (error) throw ToolError(utf8FromPath(path) + ": cannot be read: " + error.message());
  if (!in_) throw ToolError(utf8FromPath(path) + ": cannot be read");
}

std::size_t InputFile::read(std::span<std::uint8_t> buffer) {
  if (buffer.empty() || in_.eof()) return 0;
  in_.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
  // A short last piece sets failbit together with eofbit, so failbit counts as an error only
  // without eofbit.
  if (in_.bad() || (in_.fail() && !in_.eof())) {
    throw ToolError(utf8FromPath(path_) + ": cannot be read");
  }
  return static_cast<std::size_t>(in_.gcount());
}

OutputFile::OutputFile(const fs::path& path)
    : path_(path), out_(path, std::ios::binary | std::ios::trunc) {
  if (!out_) failed();
}

void OutputFile::write(ByteView bytes) {
  out_.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  if (!out_) failed();
}

void OutputFile::writeAt(std::uint64_t offset, ByteView bytes) {
  // The position is noted first and restored after, so that the next write continues there and not
  // behind the patched bytes.
  const std::ofstream::pos_type end = out_.tellp();
  out_.seekp(static_cast<std::streamoff>(offset));
  write(bytes);
  out_.seekp(end);
  if (!out_) failed();
}

void OutputFile::close() {
  // Closing flushes the buffer, so a full disk may show only here.
  out_.close();
  if (!out_) failed();
}

void OutputFile::failed() const { throw ToolError(utf8FromPath(path_) + ": cannot be written"); }

std::size_t readFully(ByteSource& source, std::span<std::uint8_t> buffer) {
  std::size_t got = 0;
  while (got < buffer.size()) {
    const std::size_t count = source.read(buffer.subspan(got));
    if (count == 0) break;
    got += count;
  }
  return got;
}

bool sameBytes(ByteSource& a, ByteSource& b) {
  // Kept for the thread's next comparison: a tree has thousands of files and entries.
  thread_local std::vector<std::uint8_t> pieceA(kComparedPiece), pieceB(kComparedPiece);
  for (;;) {
    const std::size_t gotA = readFully(a, pieceA);
    const std::size_t gotB = readFully(b, pieceB);
    // The counts are compared first, so memcmp sees only bytes read in this round, not leftovers.
    if (gotA != gotB || std::memcmp(pieceA.data(), pieceB.data(), gotA) != 0) return false;
    // A short piece means that both have ended: 300 KiB takes rounds of 256 and 44 KiB, while
    // exactly 256 KiB needs a second, empty round.
    if (gotA < pieceA.size()) return true;
  }
}

bool sameFiles(const fs::path& a, const fs::path& b) {
  InputFile fileA(a);
  InputFile fileB(b);
  return fileA.size() == fileB.size() && sameBytes(fileA, fileB);
}
