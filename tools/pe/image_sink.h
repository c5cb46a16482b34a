#pragma once

#include <cstdint>
#include <vector>

#include "engine/byte_streams.h"
#include "engine/byte_view.h"

// Where an image is written: its bytes in order, and then a field among them set anew.
class ImageSink : public ByteSink {
 public:
  // Replaces bytes written before, at `offset`, with `bytes`. Throws when they cannot be kept.
  virtual void overwrite(std::uint64_t offset, ByteView bytes) = 0;
};

// An image kept in memory.
class ImageBuffer final : public ImageSink {
 public:
  void write(ByteView bytes) override { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }

  void overwrite(std::uint64_t offset, ByteView bytes) override {
    std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
  }

  // The image, handed over.
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};
