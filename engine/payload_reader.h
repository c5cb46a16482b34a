#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "engine/byte_view.h"
#include "engine/payload_stream.h"

// The forward-only cursor over a payload, reading it as it is decoded. A read that would cross
// the payload's end throws InstallFailure (Unknown) naming where its record began; a decoder
// failure before the bytes it needs passes through. Borrows the stream, which must outlive it.
class PayloadReader {
 public:
  explicit PayloadReader(PayloadStream& stream) : stream_(stream) {}

  // The little-endian 32-bit integer at the position; advances by 4.
  std::uint32_t readU32();

  // The bytes up to the next zero byte, unconverted; advances past that zero byte. The empty
  // string is the terminator that closes every list.
  std::string readString();

  // Reads the rest of the payload; gives how many bytes that was.
  std::uint32_t skipRest();

  // The offset of the next unread byte.
  std::uint32_t position() const { return stream_.position(); }

 private:
  friend class ContentReader;
  PayloadStream& stream_;
};

// The content of one file of the payload, `size` bytes from the reader's position, read front
// to back in the pieces in which it comes decoded.
class ContentReader {
 public:
  ContentReader(PayloadReader& reader, std::uint32_t size)
      : stream_(reader.stream_), start_(reader.position()), size_(size), left_(size) {}
  ContentReader(const ContentReader&) = delete;
  ContentReader& operator=(const ContentReader&) = delete;

  std::uint32_t size() const { return size_; }

  // The next piece of the content, at most `most` bytes (at least one while any is left), or
  // none once all was read. Valid until the next call. Throws InstallFailure (Unknown) where the
  // payload ends inside the content, and the decoder's failure before bytes it needs.
  ByteView next(std::size_t most = std::numeric_limits<std::size_t>::max());

  // Reads whatever of the content is left.
  void skip();

 private:
  PayloadStream& stream_;
  std::uint32_t start_;  // the payload offset of the content
  std::uint32_t size_;
  std::uint32_t left_;         // not yet handed out
  std::size_t handedOut_ = 0;  // the last piece, read once the next is asked for
};
