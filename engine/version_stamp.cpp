#include "engine/version_stamp.h"

#include <limits>
#include <optional>

#include "engine/file_system.h"
#include "engine/install_failure.h"
#include "engine/install_host.h"
#include "engine/message_table.h"
#include "engine/staging.h"

namespace {

bool isSpace(std::uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

bool acceptedEdition(const std::string& tag) { return tag.empty() || tag == "online"; }

// The longest tag that the check keeps of the stamp file: any tag longer than "online" is
// refused, whatever follows, so a few bytes more than that tell all.
constexpr std::size_t kKeptTag = 64;

// Reads a stamp's content front to back, a piece at a time, holding only the version and the
// tag's first `tagLimit` bytes: a stamp of any size is read in the same memory.
class StampScanner {
 public:
  explicit StampScanner(std::size_t tagLimit) : tagLimit_(tagLimit) {}

  // Takes the next piece of the content; false once nothing after it can change the result.
  bool feed(ByteView piece) {
    for (const std::uint8_t c : piece) {
      if (!step(c)) return false;
    }
    return true;
  }

  // What the content fed so far says.
  VersionStamp result() const {
    if (state_ == State::Space || state_ == State::Sign || state_ == State::NoVersion) return {};
    return stamp_;
  }

 private:
  enum class State { Space, Sign, Digits, Gap, Tag, NoVersion, Done };

  // Takes one byte; false when the scan has ended.
  bool step(std::uint8_t c) {
    switch (state_) {
      case State::Space:
        if (isSpace(c)) return true;
        if (c == '+' || c == '-') {
          negative_ = c == '-';
          state_ = State::Sign;
          return true;
        }
        return digit(c);
      case State::Sign:
        return digit(c);
      case State::Digits:
        if (isDigit(c)) return digit(c);
        state_ = State::Gap;
        return step(c);
      case State::Gap:
        if (isSpace(c)) return true;
        state_ = State::Tag;
        return step(c);
      case State::Tag:
        if (isSpace(c)) {
          state_ = State::Done;
          return false;
        }
        if (stamp_.editionTag.size() < tagLimit_) stamp_.editionTag += static_cast<char>(c);
        return true;
      case State::NoVersion:
      case State::Done:
        break;
    }
    return false;
  }

  // Takes a byte where a digit of the version must come: anything else, or a magnitude beyond
  // the signed 32-bit range (2^31 for a negative number), means no version.
  bool digit(std::uint8_t c) {
    const std::int64_t limit = std::int64_t{std::numeric_limits<PatchVersion>::max()} + negative_;
    if (isDigit(c)) magnitude_ = magnitude_ * 10 + (c - '0');
    if (!isDigit(c) || magnitude_ > limit) {
      state_ = State::NoVersion;
      return false;
    }
    state_ = State::Digits;
    stamp_.installedVersion = static_cast<PatchVersion>(negative_ ? -magnitude_ : magnitude_);
    return true;
  }

  std::size_t tagLimit_;
  State state_ = State::Space;
  bool negative_ = false;
  std::int64_t magnitude_ = 0;
  VersionStamp stamp_;
};

// What the stamp file says, read a piece at a time; version 0 and no tag when it cannot be
// opened or a read fails.
VersionStamp readStampFile(FileSystem& files) {
  const std::unique_ptr<File> file = files.openForReading(kStampFileName);
  if (!file) return {};
  StampScanner scanner(kKeptTag);
  std::uint8_t buffer[4096];
  for (;;) {
    const std::optional<std::size_t> got = file->read(buffer);
    if (!got) return {};
    if (*got == 0 || !scanner.feed(ByteView(buffer, *got))) return scanner.result();
  }
}

}  // namespace

VersionStamp parseVersionStamp(ByteView content) {
  StampScanner scanner(content.size());
  scanner.feed(content);
  return scanner.result();
}

VersionStamp checkVersionStamp(PatchVersion packageVersion, FileSystem& files, InstallHost& host,
                               const MessageTable& messages) {
  const VersionStamp stamp = readStampFile(files);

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

void writeVersionStamp(PatchVersion packageVersion, const std::string& editionTag,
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
