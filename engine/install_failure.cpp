/*
 * Chooses the text that reports a failure, and turns a cancel request into a Quiet failure thrown
 * from the run's test points.
 */
#include "engine/install_failure.h"

#include "engine/install_flags.h"
#include "engine/message_table.h"

std::u16string InstallFailure::text(const MessageTable& messages) const {
  switch (kind_) {
    case FailureKind::Message:
      // Only decompressError makes a Message failure without an id.
      return messageId_ ? messages.shown(*messageId_) : std::u16string(kDecompressErrorText);
    case FailureKind::Unknown:
      return messages.shown(MSG_UNKNOWN_ERROR);
    case FailureKind::Quiet:
      break;
  }
  return {};
}

void throwIfCancelled(const InstallFlags& flags) {
  if (flags.cancelRequested.load()) throw InstallFailure::quiet({"cancelled"});
}
