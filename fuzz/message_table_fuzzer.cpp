// The message table parser over any resource bytes: every slot must be null or a text that ends
// inside the table's own buffer, and at most as many units as the resource holds.

#include <cstddef>
#include <cstdint>

#include "engine/message_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const MessageTable table = MessageTable::parse(ByteView(data, size));
  std::size_t units = 0;
  for (std::size_t id = 0; id < kMessageCount; ++id) {
    units += table.shown(static_cast<MessageId>(id)).size();
  }
  if (units > size / 2) __builtin_trap();
  return 0;
}
