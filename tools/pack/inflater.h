#pragma once

#include <zlib.h>

#include <new>

// zlib's decoder of one raw deflate stream (no zlib or gzip wrapper), its state released on
// every path.
class Inflater {
 public:
  // Throws std::bad_alloc where zlib has no memory for its state.
  Inflater() {
    if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
  }
  ~Inflater() { inflateEnd(&stream_); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Where the next step reads and writes: next_in, avail_in, next_out, avail_out.
  z_stream& stream() { return stream_; }

  // Decodes as far as the input and the output allow; zlib's status (Z_OK, Z_STREAM_END,
  // Z_BUF_ERROR where it could do nothing, Z_DATA_ERROR for bytes that are no deflate stream).
  // Throws std::bad_alloc where zlib runs out of memory.
  int step() {
    const int status = inflate(&stream_, Z_NO_FLUSH);
    if (status == Z_MEM_ERROR) throw std::bad_alloc();
    return status;
  }

 private:
  z_stream stream_{};
};
