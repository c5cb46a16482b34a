#include "engine/deflate_ahead.h"

#include <zlib.h>

#include <algorithm>
#include <mutex>
#include <new>

namespace {

constexpr int kLevel = 9;
constexpr int kMemoryLevel = 8;
// zlib counts in unsigned int: larger contents go through it in pieces.
constexpr std::size_t kPiece = 1u << 30;

// Frees the stream's state on every path.
struct DeflateStream {
  z_stream stream{};
  bool initialised = false;
  ~DeflateStream() {
    if (initialised) deflateEnd(&stream);
  }
};

}  // namespace

std::optional<DeflatedContent> deflateContent(ByteView content) {
  DeflateStream d;
  if (deflateInit2(&d.stream, kLevel, Z_DEFLATED, -MAX_WBITS, kMemoryLevel, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return std::nullopt;
  }
  d.initialised = true;
  DeflatedContent out;
  out.stored.resize(deflateBound(&d.stream, static_cast<uLong>(content.size())));
  std::size_t in = 0;
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    if (d.stream.avail_in == 0 && in < content.size()) {
      const std::size_t piece = std::min(kPiece, content.size() - in);
      // zlib does not write through next_in.
      d.stream.next_in = const_cast<Bytef*>(content.data() + in);
      d.stream.avail_in = static_cast<uInt>(piece);
      in += piece;
    }
    const std::size_t written = d.stream.total_out;
    if (d.stream.avail_out == 0) {
      if (written == out.stored.size()) out.stored.resize(out.stored.size() + kPiece);
      d.stream.next_out = out.stored.data() + written;
      d.stream.avail_out = static_cast<uInt>(std::min(kPiece, out.stored.size() - written));
    }
    status = deflate(&d.stream, in == content.size() ? Z_FINISH : Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) return std::nullopt;
  }
  out.stored.resize(d.stream.total_out);
  out.text = d.stream.data_type == Z_TEXT;
  uLong crc = crc32(0, nullptr, 0);
  for (std::size_t at = 0; at < content.size(); at += kPiece) {
    const std::size_t piece = std::min(kPiece, content.size() - at);
    crc = crc32(crc, content.data() + at, static_cast<uInt>(piece));
  }
  out.crc = static_cast<std::uint32_t>(crc);
  return out;
}

DeflateAhead::DeflateAhead(std::vector<ByteView> contents, unsigned threads, std::size_t window)
    : contents_(std::move(contents)),
      window_(std::max<std::size_t>(window, 1)),
      results_(contents_.size()),
      done_(contents_.size(), false),
      // Fewer threads, or none: takeNext deflates itself.
      workers_(
          static_cast<unsigned>(std::min<std::size_t>(std::max(threads, 1u), contents_.size())),
          [this] { work(); }) {}

DeflateAhead::~DeflateAhead() {
  {
    const std::lock_guard<Monitor> lock(monitor_);
    stopping_ = true;
  }
  monitor_.notifyAll();
  workers_.join();
}

std::optional<DeflatedContent> DeflateAhead::takeNext() {
  if (workers_.size() == 0) return deflateContent(contents_[taken_++]);
  std::unique_lock<Monitor> lock(monitor_);
  const std::size_t index = taken_;
  monitor_.waitUntil([&] { return done_[index]; });
  std::optional<DeflatedContent> result = std::move(results_[index]);
  results_[index].reset();
  ++taken_;
  lock.unlock();
  monitor_.notifyAll();
  return result;
}

void DeflateAhead::work() {
  for (;;) {
    std::size_t index = 0;
    {
      const std::lock_guard<Monitor> lock(monitor_);
      monitor_.waitUntil(
          [&] { return stopping_ || next_ == contents_.size() || next_ < taken_ + window_; });
      if (stopping_ || next_ == contents_.size()) return;
      index = next_++;
    }
    std::optional<DeflatedContent> result;
    try {
      result = deflateContent(contents_[index]);
    } catch (const std::bad_alloc&) {  // reported as a failed deflate, by the writer
    }
    {
      const std::lock_guard<Monitor> lock(monitor_);
      results_[index] = std::move(result);
      done_[index] = true;
    }
    monitor_.notifyAll();
  }
}
