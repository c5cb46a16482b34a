/*
 * Passes a resource to a sink in one write from memory, or in pieces of at most 1 MiB read from a
 * source until `size_` bytes are counted off.
 */
#include "tools/pe/resource_bytes.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace {

constexpr std::size_t kPiece = 1u << 20;

}  // namespace

void ResourceBytes::writeTo(ByteSink& sink) const {
  if (source_ == nullptr) {
    sink.write(view_);
    return;
  }
  // The extra byte gives the probe after the loop room even when `size_` is 0.
  std::vector<std::uint8_t> buffer(
      static_cast<std::size_t>(std::min<std::uint64_t>(size_, kPiece)) + 1);
  std::uint64_t left = size_;
  while (left != 0) {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left, kPiece));
    const std::size_t got = source_->read(std::span(buffer).first(wanted));
    if (got == 0) throw std::runtime_error("it ended before its size");
    sink.write(ByteView(buffer).first(got));
    left -= got;
  }
  if (source_->read(std::span(buffer).first(1)) != 0) {
    throw std::runtime_error("it goes on past its size");
  }
}
