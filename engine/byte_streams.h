#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/byte_view.h"

// Where bytes are written to, in order.
class ByteSink {
 public:
  virtual ~ByteSink() = default;

  // Takes `bytes` after those taken before. Throws when they cannot be kept.
  virtual void write(ByteView bytes) = 0;
};

// Writes `count` zero bytes to `sink`.
inline void writeZeros(ByteSink& sink, std::uint64_t count) {
  static constexpr std::uint8_t kZeros[4096] = {};
  while (count != 0) {
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof kZeros));
    sink.write(ByteView(kZeros).first(piece));
    count -= piece;
  }
}

// Where bytes are read from, in order.
class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // Fills the start of `buffer` with the next bytes and returns how many; 0 only at the end,
  // or for an empty buffer. Throws when they cannot be read.
  virtual std::size_t read(std::span<std::uint8_t> buffer) = 0;
};

// Keeps what it is given in memory.
class VectorSink final : public ByteSink {
 public:
  void write(ByteView bytes) override { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }

  // Everything written, handed over.
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Hands out bytes held in memory by someone else.
class ViewSource final : public ByteSource {
 public:
  explicit ViewSource(ByteView bytes) : rest_(bytes) {}

  std::size_t read(std::span<std::uint8_t> buffer) override {
    const std::size_t count = std::min(buffer.size(), rest_.size());
    std::copy_n(rest_.begin(), count, buffer.begin());
    rest_ = rest_.subspan(count);
    return count;
  }

 private:
  ByteView rest_;
};
