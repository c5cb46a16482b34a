#pragma once

#include <optional>
#include <string>

#include "engine/message_id.h"

class MessageTable;

// How a failed run reports itself: one box with a text, one with MSG_UNKNOWN_ERROR, or none.
enum class FailureKind { Message, Unknown, Quiet };

// The text of the decoder failure; fixed in the program, not part of the message table.
inline constexpr char16_t kDecompressErrorText[] = u"LZMA Decompress Error";

// The one failure value of the engine. Thrown where a failure is found, through the factories
// below; caught only at the top of the run, at main of the tools, and in tests.
class InstallFailure {
 public:
  // Kind Message, showing the text of `id` from the message table.
  static InstallFailure message(MessageId id) { return InstallFailure(FailureKind::Message, id); }
  // Kind Message, showing kDecompressErrorText.
  static InstallFailure decompressError() { return InstallFailure(FailureKind::Message, {}); }
  // Kind Unknown, showing MSG_UNKNOWN_ERROR.
  static InstallFailure unknown() { return InstallFailure(FailureKind::Unknown, {}); }
  // Kind Quiet, showing nothing.
  static InstallFailure quiet() { return InstallFailure(FailureKind::Quiet, {}); }

  FailureKind kind() const { return kind_; }

  // For a Message failure, the message-table text it shows; empty for the fixed text.
  std::optional<MessageId> messageId() const { return messageId_; }

  // The text that the report shows: empty for Quiet, and for a line the table lacks.
  std::u16string text(const MessageTable& messages) const;

 private:
  InstallFailure(FailureKind kind, std::optional<MessageId> id) : kind_(kind), messageId_(id) {}

  FailureKind kind_;
  std::optional<MessageId> messageId_;
};
