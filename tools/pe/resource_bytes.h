#pragma once

#include <cstdint>

#include "engine/byte_streams.h"
#include "engine/byte_view.h"

// A resource's bytes: a view of bytes in memory, as an image's resources are read, or bytes of
// a known size that a source hands out as the resource is written, never held whole.
class ResourceBytes {
 public:
  // Bytes in memory, which must outlive this object.
  ResourceBytes(ByteView bytes) : view_(bytes), size_(bytes.size()) {}  // NOLINT: a view is one
  // `size` bytes that `source` hands out, once; it must outlive this object.
  ResourceBytes(std::uint64_t size, ByteSource& source) : size_(size), source_(&source) {}

  std::uint64_t size() const { return size_; }

  // The bytes in memory; empty for bytes that a source hands out.
  ByteView view() const { return view_; }

  // Writes the bytes to `sink`, a piece at a time. Throws std::runtime_error when a source hands
  // out fewer or more than its size.
  void writeTo(ByteSink& sink) const;

 private:
  ByteView view_;
  std::uint64_t size_ = 0;
  ByteSource* source_ = nullptr;
};
