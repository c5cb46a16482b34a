#include "engine/install_failure.h"

#include "engine/message_table.h"

namespace {

std::u16string tableText(const MessageTable& messages, MessageId id) {
  const char16_t* text = messages.text(id);
  return text != nullptr ? std::u16string(text) : std::u16string();
}

}  // namespace

std::u16string InstallFailure::text(const MessageTable& messages) const {
  switch (kind_) {
    case FailureKind::Message:
      return messageId_ ? tableText(messages, *messageId_) : std::u16string(kDecompressErrorText);
    case FailureKind::Unknown:
      return tableText(messages, MSG_UNKNOWN_ERROR);
    case FailureKind::Quiet:
      break;
  }
  return {};
}
