/*
 * Cuts the decoded stream into integers, strings and file contents. Both readers peek a piece, use
 * it, then consume it, so a value may span several pieces, and an empty piece inside a record
 * means the payload ended too soon. They share one stream and its position, so a ContentReader
 * must be finished before the PayloadReader reads on.
 */
#include "engine/payload_reader.h"

#include <algorithm>
#include <cstring>

#include "engine/install_failure.h"
#include "engine/little_endian.h"

namespace {

[[noreturn]] void endsInsideRecord(std::uint32_t position) {
  throw InstallFailure::unknown(
      {"read the payload: a record runs past its end from byte " + std::to_string(position)});
}

}  // namespace

std::uint32_t PayloadReader::readU32() {
  const std::uint32_t start = position();
  std::uint8_t bytes[4];
  for (std::size_t have = 0; have < sizeof bytes;) {
    const ByteView piece = stream_.peek();
    if (piece.empty()) endsInsideRecord(start);
    // A piece may be shorter than what is missing: if it holds 3 bytes, this pass copies 3 and the
    // next copies 1.
    const std::size_t taken = std::min(piece.size(), sizeof bytes - have);
    std::memcpy(bytes + have, piece.data(), taken);
    stream_.consume(taken);
    have += taken;
  }
  return loadU32(bytes);
}

std::string PayloadReader::readString() {
  const std::uint32_t start = position();
  std::string text;
  for (;;) {
    const ByteView piece = stream_.peek();
    if (piece.empty()) endsInsideRecord(start);
    const auto* zero = static_cast<const std::uint8_t*>(std::memchr(piece.data(), 0, piece.size()));
    const std::size_t length =
        zero == nullptr ? piece.size() : static_cast<std::size_t>(zero - piece.data());
    text.append(reinterpret_cast<const char*>(piece.data()), length);
    stream_.consume(zero == nullptr ? length : length + 1);
    if (zero != nullptr) return text;
  }
}

std::uint32_t PayloadReader::skipRest() {
  const std::uint32_t start = position();
  for (ByteView piece = stream_.peek(); !piece.empty(); piece = stream_.peek()) {
    stream_.consume(piece.size());
  }
  return position() - start;
}

ByteView ContentReader::next(std::size_t most) {
  // The previous piece is consumed only now, because consuming gives its room back to the decoder,
  // which may overwrite it.
  stream_.consume(std::exchange(handedOut_, 0));
  if (left_ == 0) return {};
  const ByteView piece = stream_.peek();
  if (piece.empty()) endsInsideRecord(start_);
  handedOut_ = std::min({piece.size(), std::size_t{left_}, most});
  left_ -= static_cast<std::uint32_t>(handedOut_);
  return piece.first(handedOut_);
}

void ContentReader::skip() {
  // The last call, which returns nothing, also consumes the final piece and leaves the stream just
  // past the content.
  while (!next().empty()) {
  }
}
