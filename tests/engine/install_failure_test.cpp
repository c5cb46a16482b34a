/*
 * Checks where an InstallFailure gets its shown text: from the message table passed to text(),
 * except for the decoder's fixed English text and the empty text of a quiet failure.
 */
#include "engine/install_failure.h"

#include <gtest/gtest.h>

#include "engine/message_table.h"
#include "resources/message_resource.h"

namespace {

TEST(InstallFailure, EachKindShowsItsText) {
  const MessageTable& messages = shippedMessages();
  EXPECT_EQ(InstallFailure::message(MSG_FILE_DAMAGED, {}).text(messages),
            messages.text(MSG_FILE_DAMAGED));
  EXPECT_EQ(InstallFailure::decompressError({}).text(messages), u"LZMA Decompress Error");
  EXPECT_EQ(InstallFailure::unknown({}).text(messages), messages.text(MSG_UNKNOWN_ERROR));
  EXPECT_EQ(InstallFailure::quiet({}).text(messages), u"");
}

TEST(InstallFailure, MissingLineShowsEmptyText) {
  // A table without lines yields empty text, not an error; the decoder's text needs no table.
  const MessageTable empty;
  EXPECT_EQ(InstallFailure::message(MSG_TEMP_WRITE_ERROR, {}).text(empty), u"");
  EXPECT_EQ(InstallFailure::unknown({}).text(empty), u"");
  EXPECT_EQ(InstallFailure::decompressError({}).text(empty), u"LZMA Decompress Error");
}

}  // namespace
