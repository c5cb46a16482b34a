#include "engine/payload_reader.h"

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
  if (size_ - position_ < 4) endsInsideRecord(position_);
  const std::uint32_t value = loadU32(data_ + position_);
  position_ += 4;
  return value;
}

std::string PayloadReader::readString() {
  const std::uint8_t* start = data_ + position_;
  const void* zero = std::memchr(start, 0, size_ - position_);
  if (zero == nullptr) endsInsideRecord(position_);
  const auto length = static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(zero) - start);
  position_ += length + 1;
  return std::string(reinterpret_cast<const char*>(start), length);
}

ByteView PayloadReader::readBlob(std::uint32_t size) {
  if (size > size_ - position_) endsInsideRecord(position_);
  const ByteView blob(data_ + position_, size);
  position_ += size;
  return blob;
}
