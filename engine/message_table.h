#pragma once

#include <array>
#include <memory>
#include <string>

#include "engine/byte_view.h"
#include "engine/message_id.h"

// The twelve user-visible texts, one slot per MessageId, read-only once made.
class MessageTable {
 public:
  // A table whose slots are all null.
  MessageTable() = default;

  // Parses the bytes of the message resource: the first two bytes (the byte-order mark) are
  // skipped whatever they hold; the rest are UTF-16LE units, lines separated by CR LF. At most
  // twelve lines are taken, in MessageId order; slots past the last line stay null. An odd last
  // byte is ignored. Never fails; the result does not borrow `resource`.
  static MessageTable parse(ByteView resource);

  MessageTable(MessageTable&&) noexcept = default;
  MessageTable& operator=(MessageTable&&) noexcept = default;
  MessageTable(const MessageTable&) = delete;
  MessageTable& operator=(const MessageTable&) = delete;

  // The NUL-terminated text of `id`, or null when the resource had no such line. The pointer
  // stays valid while the table lives (moves included).
  const char16_t* text(MessageId id) const { return slots_[static_cast<std::size_t>(id)]; }

  // The text of `id` as the user sees it: empty where the resource had no such line.
  std::u16string shown(MessageId id) const {
    const char16_t* line = text(id);
    return line != nullptr ? std::u16string(line) : std::u16string();
  }

 private:
  std::unique_ptr<char16_t[]> buffer_;
  std::array<const char16_t*, kMessageCount> slots_{};
};
