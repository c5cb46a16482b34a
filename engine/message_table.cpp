#include "engine/message_table.h"

#include <cstddef>

namespace {

constexpr char16_t kCr = 0x000D;

char16_t loadUnit(const std::uint8_t* p) { return static_cast<char16_t>(p[0] | p[1] << 8); }

}  // namespace

MessageTable MessageTable::parse(ByteView resource) {
  MessageTable table;
  // One unit per byte pair; the mark's unit is dropped and a spare unit at the end takes the
  // terminator of the last line. A resource shorter than the mark reads as the mark alone.
  const std::size_t units = resource.size() / 2 > 0 ? resource.size() / 2 : 1;
  table.buffer_ = std::make_unique<char16_t[]>(units);
  for (std::size_t i = 0; i + 1 < units; ++i) {
    table.buffer_[i] = loadUnit(resource.data() + 2 * (i + 1));
  }

  char16_t* text = table.buffer_.get();
  const std::size_t end = units - 1;
  std::size_t p = 0;
  for (std::size_t k = 0; k < kMessageCount; ++k) {
    table.slots_[k] = text + p;
    while (p < end && text[p] != kCr) ++p;
    text[p] = 0;
    if (p == end) break;
    // Step over CR and the unit after it; a CR in the last unit leaves an empty line after it.
    p = p + 2 < end ? p + 2 : end;
  }
  return table;
}
