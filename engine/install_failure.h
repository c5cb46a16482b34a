#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "engine/message_id.h"

class MessageTable;
struct InstallFlags;

// How a failed run reports itself: one box with a text, one with MSG_UNKNOWN_ERROR, or none.
enum class FailureKind { Message, Unknown, Quiet };

// The text of the decoder failure; fixed in the program, not part of the message table.
inline constexpr char16_t kDecompressErrorText[] = u"LZMA Decompress Error";

// Where and why a run failed, for the people who look into a failure; the user is shown only
// the failure's text.
struct FailureDetail {
  std::string operation = {};     // what failed, in a few English words
  std::string name = {};          // the file or entry it concerns, as the engine names it, or ""
  std::uint32_t systemError = 0;  // errno, or GetLastError() on Windows, kept where it failed
  std::string otherName = {};     // a second name it concerns (one that collides), or ""
};

// The one failure value of the engine. Thrown where a failure is found, through the factories
// below; caught only at the top of the run, at main of the tools, and in tests.
class InstallFailure {
 public:
  // Kind Message, showing the text of `id` from the message table.
  static InstallFailure message(MessageId id, FailureDetail detail) {
    return InstallFailure(FailureKind::Message, id, std::move(detail));
  }
  // Kind Message, showing kDecompressErrorText.
  static InstallFailure decompressError(FailureDetail detail) {
    return InstallFailure(FailureKind::Message, {}, std::move(detail));
  }
  // Kind Unknown, showing MSG_UNKNOWN_ERROR.
  static InstallFailure unknown(FailureDetail detail) {
    return InstallFailure(FailureKind::Unknown, {}, std::move(detail));
  }
  // Kind Quiet, showing nothing.
  static InstallFailure quiet(FailureDetail detail) {
    return InstallFailure(FailureKind::Quiet, {}, std::move(detail));
  }

  FailureKind kind() const { return kind_; }

  // For a Message failure, the message-table text it shows; empty for the fixed text.
  std::optional<MessageId> messageId() const { return messageId_; }

  // The text that the report shows: empty for Quiet, and for a line the table lacks.
  std::u16string text(const MessageTable& messages) const;

  // Where and why it failed.
  const FailureDetail& detail() const { return detail_; }

 private:
  InstallFailure(FailureKind kind, std::optional<MessageId> id, FailureDetail detail)
      : kind_(kind), messageId_(id), detail_(std::move(detail)) {}

  FailureKind kind_;
  std::optional<MessageId> messageId_;
  FailureDetail detail_;
};

// A test point of the run: throws InstallFailure (Quiet) when the user has asked to cancel.
void throwIfCancelled(const InstallFlags& flags);
