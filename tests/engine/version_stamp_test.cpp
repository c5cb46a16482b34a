/*
 * Tests the stamp from bytes to decision to file: parsing runs on strings in memory, checking and
 * writing on real files. The file tests make a ScratchFolder first, because the stamp's name is
 * relative to the current folder, and then plant what the engine is to find. The check is judged
 * by the stamp it returns or the InstallFailure it throws, and by the questions that RecordingHost
 * noted; the write is judged by a snapshot of the folder afterwards.
 */
#include "engine/version_stamp.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "engine/held_file_system.h"
#include "engine/install_failure.h"
#include "tests/support/test_support.h"

namespace {

TEST(VersionStamp, ParsesTheStampsGrammar) {
  struct Case {
    std::string content;
    std::int32_t version;
    std::string tag;
  };
  // Leading white space is skipped, a signed decimal number is read, and the next word becomes the
  // tag, even with no space between: "5online" gives 5 and "online". A number that is missing or
  // does not fit 32 bits gives version 0 and drops the tag too, so "2147483648 a" yields 0 and an
  // empty tag. A byte order mark is not white space and ends the same way.
  const Case cases[] = {
      {"4\r\n", 4, ""},
      {"4\r\nonline", 4, "online"},
      {"4\nonline\n", 4, "online"},
      {"  \t\v\f\r\n 17 \t online trailing words", 17, "online"},
      {"5online", 5, "online"},
      {"+12 x", 12, "x"},
      {"-3\r\nonline", -3, "online"},
      {"007", 7, ""},
      {"2147483647 a", 2147483647, "a"},
      {"-2147483648 a", -2147483648, "a"},
      {"2147483648 a", 0, ""},
      {"-2147483649 a", 0, ""},
      {"99999999999999999999 a", 0, ""},
      {"online", 0, ""},
      {"\xEF\xBB\xBF"
       "4\r\nonline",
       0, ""},
      {"- 4 online", 0, ""},
      {"+", 0, ""},
      {"", 0, ""},
      {"4 On\xCB\xE0in", 4, "On\xCB\xE0in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    const VersionStamp stamp = parseVersionStamp(bytesOf(c.content));
    EXPECT_EQ(stamp.installedVersion, c.version);
    EXPECT_EQ(stamp.editionTag, c.tag);
  }
}

// The check reads the stamp a piece at a time: a version across two pieces reads whole, the
// reading stops after the tag, and a tag that runs on through a huge file is held only as far
// as it can matter.
TEST(VersionStamp, CheckReadsTheStampPieceByPieceAndOnlyAsFarAsItMatters) {
  constexpr std::uintmax_t kHuge = 16u << 20;
  struct Case {
    const char* name;
    std::string start;  // then zero bytes up to kHuge, when `huge`
    bool huge;
    std::int32_t version;
    std::string tag;  // none expected when the check refuses the edition
    std::size_t mostReads;
  };
  // The 4094 spaces put '-' at offset 4094, '1' at 4095 and '2' at 4096, so a piece of 4096 bytes
  // ends inside the number; taking that piece alone would give -1.
  const Case cases[] = {
      {"version across two pieces", std::string(4094, ' ') + "-12 online", false, -12, "online", 3},
      {"garbage after the tag", "4 online\r\n", true, 4, "online", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder game;
    plant({{kStampFileName, c.start}});
    if (c.huge) std::filesystem::resize_file(kStampFileName, kHuge);
    HookedFileSystem files;
    std::size_t reads = 0;
    files.beforeCall = [&reads](const std::string& operation, const std::string&) {
      reads += operation == "read";
    };
    RecordingHost host;
    // Level 100 is above both planted versions, so no question about the installed level comes up.
    const VersionStamp stamp = checkVersionStamp(100, files, host, shippedMessages());
    EXPECT_EQ(stamp.installedVersion, c.version);
    EXPECT_EQ(stamp.editionTag, c.tag);
    EXPECT_LE(reads, c.mostReads);
  }

  ScratchFolder game;
  // A zero byte is not white space, so the tag begins after the space and runs on for nearly 16
  // MiB.
  plant({{kStampFileName, "3 "}});
  std::filesystem::resize_file(kStampFileName, kHuge);  // a tag of zero bytes to the end
  RecordingHost host;
  try {
    HeldFileSystem folder(systemDisk(), Links::Refused);
    checkVersionStamp(100, folder, host, shippedMessages());
    ADD_FAILURE() << "the edition was accepted";
  } catch (const InstallFailure& failure) {
    EXPECT_EQ(failure.messageId(), MSG_WRONG_EDITION);
    EXPECT_LT(failure.detail().operation.size(), 200u) << "the tag is held whole";
  }
}

TEST(VersionStamp, CheckRefusesOtherEditionsAndAsksAtMostOnce) {
  struct Case {
    std::optional<std::string> stamp;  // none: no stamp file
    std::int32_t packageVersion;
    bool answer;
    std::vector<std::string> events;
    const char* failure;  // null: the check passes
  };
  // A missing stamp counts as level 0 without a tag, so package 0 asks and package 4 does not.
  // Levels compare as signed numbers: an installed 0 is newer than -5. The tag is matched by case
  // and refused before any question, while "word" fails to parse and loses "retail" with it, so
  // that stamp passes.
  const Case cases[] = {
      {std::nullopt, 4, true, {}, nullptr},
      {std::nullopt, 0, false, {"ask: MSG_ALREADY_INSTALLED"}, "quiet"},
      {"4\r\nonline", 4, true, {"ask: MSG_ALREADY_INSTALLED"}, nullptr},
      {"4\r\nonline", 4, false, {"ask: MSG_ALREADY_INSTALLED"}, "quiet"},
      {"5\r\n", 4, true, {"ask: MSG_NEWER_INSTALLED"}, nullptr},
      {"5\r\n", 4, false, {"ask: MSG_NEWER_INSTALLED"}, "quiet"},
      {"3\r\nonline", 4, true, {}, nullptr},
      {"-1", 0, true, {}, nullptr},
      {"0", -5, false, {"ask: MSG_NEWER_INSTALLED"}, "quiet"},
      {"4\r\nOnline", 4, true, {}, "wrong edition"},
      {"3\r\nretail", 4, true, {}, "wrong edition"},
      {"word\r\nretail", 4, true, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stamp.value_or("(none)") + " / " + std::to_string(c.packageVersion));
    ScratchFolder game;
    if (c.stamp) plant({{kStampFileName, *c.stamp}});
    RecordingHost host;
    host.answer = c.answer;
    const char* failure = nullptr;
    try {
      HeldFileSystem folder(systemDisk(), Links::Refused);
      checkVersionStamp(c.packageVersion, folder, host, shippedMessages());
    } catch (const InstallFailure& f) {
      failure = f.kind() == FailureKind::Quiet       ? "quiet"
                : f.messageId() == MSG_WRONG_EDITION ? "wrong edition"
                                                     : "other";
    }
    EXPECT_EQ(host.events, c.events);
    // EXPECT_STREQ takes two null pointers as equal, so a check that threw nothing matches a null
    // `failure`.
    EXPECT_STREQ(failure, c.failure);
  }
}

TEST(VersionStamp, WritesNumberCrLfAndTag) {
  struct Case {
    std::int32_t version;
    std::string tag;
    std::string written;
  };
  // The lowest version is written as a subtraction because 2147483648 does not fit a 32-bit int,
  // and the minus sign is not part of the literal.
  const Case cases[] = {
      {4, "", "4\r\n"},
      {4, "online", "4\r\nonline"},
      {0, "", "0\r\n"},
      {-2147483647 - 1, "online", "-2147483648\r\nonline"},
  };
  for (const Case& c : cases) {
    ScratchFolder game;
    plant({{kStampFileName, "a much longer earlier stamp, to be truncated"}});
    HeldFileSystem folder(systemDisk(), Links::Refused);
    writeVersionStamp(c.version, c.tag, folder);
    EXPECT_EQ(snapshot(), (Tree{{kStampFileName, c.written}}));
  }
}

TEST(VersionStamp, StampThatCannotBeReplacedKeepsItsContentAndNoStagingFile) {
  {
    SCOPED_TRACE("a folder at the stamp's name");
    ScratchFolder game;
    const Tree blocked = {{kStampFileName, "<folder>"}, {"curver.txt/inside", "x"}};
    plant(blocked);
    HeldFileSystem folder(systemDisk(), Links::Refused);
    // The call has to return normally: an exception would fail the test before the snapshot is
    // compared.
    writeVersionStamp(4, "", folder);
    EXPECT_EQ(snapshot(), blocked);
  }
  {
    SCOPED_TRACE("a read-only stamp");
    ScratchFolder game;
    const Tree stamped = {{kStampFileName, "3\r\nonline"}};
    plant(stamped);
    // On POSIX a rename over a file needs write permission on the folder, not on the file, so the
    // file's mode alone would not stop a replacement.
    std::filesystem::permissions(kStampFileName, std::filesystem::perms::owner_read);
    HeldFileSystem folder(systemDisk(), Links::Refused);
    writeVersionStamp(4, "online", folder);
    EXPECT_EQ(snapshot(), stamped);
    // Windows refuses to delete a read-only file, so write permission is given back before the
    // scratch folder goes.
    std::filesystem::permissions(kStampFileName, std::filesystem::perms::owner_all);
  }
}

#ifndef _WIN32
// The stamp is replaced, not written through: a link planted at its name leads nowhere.
TEST(VersionStamp, LinkAtTheStampIsReplacedNotFollowed) {
  ScratchFolder scratch;
  plant({{"victim.txt", "must stay as it is"}, {"game", "<folder>"}});
  std::filesystem::current_path("game");
  std::filesystem::create_symlink("../../victim.txt", kStampFileName);
  HeldFileSystem folder(systemDisk(), Links::Refused);
  writeVersionStamp(4, "", folder);
  EXPECT_EQ(snapshot(), (Tree{{kStampFileName, "4\r\n"}}));
  std::filesystem::current_path("..");
  EXPECT_EQ(snapshot()["victim.txt"], "must stay as it is");
}
#endif

}  // namespace
