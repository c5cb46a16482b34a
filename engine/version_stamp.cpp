#include "engine/version_stamp.h"

#include <limits>
#include <vector>

#include "engine/file_system.h"
#include "engine/install_failure.h"
#include "engine/install_host.h"
#include "engine/message_table.h"
#include "engine/staging.h"

namespace {

bool isSpace(std::uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

bool acceptedEdition(const std::string& tag) { return tag.empty() || tag == "online"; }

// The stamp file's bytes; nothing when it cannot be opened or read.
std::optional<std::vector<std::uint8_t>> readStampFile(FileSystem& files) {
  const std::unique_ptr<File> file = files.openForReading(kStampFileName);
  if (!file) return std::nullopt;
  std::vector<std::uint8_t> content;
  std::uint8_t buffer[4096];
  for (;;) {
    const std::optional<std::size_t> got = file->read(buffer);
    if (!got) return std::nullopt;
    if (*got == 0) return content;
    content.insert(content.end(), buffer, buffer + *got);
  }
}

}  // namespace

VersionStamp parseVersionStamp(ByteView content) {
  VersionStamp stamp;
  std::size_t p = 0;
  const auto skipSpace = [&] {
    while (p < content.size() && isSpace(content[p])) ++p;
  };

  skipSpace();
  bool negative = false;
  if (p < content.size() && (content[p] == '+' || content[p] == '-')) {
    negative = content[p] == '-';
    ++p;
  }
  if (p == content.size() || !isDigit(content[p])) return stamp;
  // The magnitude may reach 2^31 for a negative number; anything beyond reads as no version.
  const std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + negative;
  std::int64_t magnitude = 0;
  for (; p < content.size() && isDigit(content[p]); ++p) {
    magnitude = magnitude * 10 + (content[p] - '0');
    if (magnitude > limit) return stamp;
  }
  stamp.installedVersion = static_cast<std::int32_t>(negative ? -magnitude : magnitude);

  skipSpace();
  const std::size_t start = p;
  while (p < content.size() && !isSpace(content[p])) ++p;
  stamp.editionTag.assign(content.begin() + static_cast<std::ptrdiff_t>(start),
                          content.begin() + static_cast<std::ptrdiff_t>(p));
  return stamp;
}

VersionStamp checkVersionStamp(std::int32_t packageVersion, FileSystem& files, InstallHost& host,
                               const MessageTable& messages) {
  const std::optional<std::vector<std::uint8_t>> content = readStampFile(files);
  const VersionStamp stamp = content ? parseVersionStamp(*content) : VersionStamp{};

  if (!acceptedEdition(stamp.editionTag)) {
    throw InstallFailure::message(
        MSG_WRONG_EDITION,
        {"check the stamp: edition \"" + stamp.editionTag + "\"", kStampFileName});
  }
  if (stamp.installedVersion >= packageVersion) {
    const MessageId question =
        stamp.installedVersion == packageVersion ? MSG_ALREADY_INSTALLED : MSG_NEWER_INSTALLED;
    if (!host.askYesNo(messages.shown(question))) {
      throw InstallFailure::quiet({"check the stamp: the answer was No", kStampFileName});
    }
  }
  return stamp;
}

void writeVersionStamp(std::int32_t packageVersion, const std::string& editionTag,
                       FileSystem& files) {
  std::string text = std::to_string(packageVersion);
  text += "\r\n";
  text += editionTag;
  // Written beside the stamp and moved over it, so that the stamp is never seen half written.
  const std::string staged = stageName(kStampFileName);
  std::unique_ptr<File> file = files.createFresh(staged);
  if (!file) return;
  const bool written =
      file->write(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) &&
      file->flush();
  const bool closed = file->close();
  file.reset();
  // The staging file is durable before it is moved, so that no leftover of an earlier run is
  // moved in its place.
  files.syncFolderOf(staged);
  if (written && closed && files.replaceFile(staged, kStampFileName)) {
    files.syncFolderOf(kStampFileName);
  } else {
    files.deleteFile(staged);
  }
}
