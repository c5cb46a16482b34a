/*
 * Provides what the tests share: scratch folders, trees written to and read from the real disk, a
 * host that records what an install shows, a file system whose calls can be made to fail, and
 * short ways to build and decode packages. A scratch folder becomes the current folder, and the
 * tree helpers work relative to it. The hooked file system asks proceeds() about an operation
 * before passing it on, and wraps the files it opens so that their calls are asked about too. An
 * install run leaves its outcome, events and failures for a test to compare.
 */
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include "authoring/package_writer.h"
#include "engine/install_run.h"
#include "engine/package_container.h"

namespace fs = std::filesystem;

// Makes an empty folder under the system's temporary folder and moves the whole process into it.
// The counter keeps apart several scratch folders of one test, as in "patcher-Name-0" and
// "patcher-Name-1", and a leftover with the same name is removed first. Scratch folders alive
// together must end in reverse order, or the process returns to the wrong folder.
ScratchFolder::ScratchFolder() : previous_(fs::current_path()) {
  static std::atomic<int> counter{0};
  // Null when no test is running, hence the plain "test" in the name below.
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name =
      std::string("patcher-") + (test ? test->name() : "test") + "-" + std::to_string(counter++);
  path_ = fs::temp_directory_path() / name;
  fs::remove_all(path_);
  fs::create_directories(path_);
  fs::current_path(path_);
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  // Leaves the folder before removing it, since Windows doesn't remove a folder that is a
  // process's current one. The error codes are ignored because an exception leaving a destructor
  // would end the process.
  fs::current_path(previous_, ignored);
  fs::remove_all(path_, ignored);
}

// Reads everything below the current folder into memory, with names relative to it and "/" between
// folders on every platform, so that the result compares directly with a tree written out in a
// test.
Tree snapshot() {
  Tree tree;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(".")) {
    // Taken as UTF-8 and copied byte by byte, because string() would use the platform's narrow
    // encoding, which on Windows need not be UTF-8.
    const std::u8string text = entry.path().lexically_relative(".").generic_u8string();
    const std::string name(text.begin(), text.end());
    if (entry.is_directory()) {
      tree[name] = "<folder>";
    } else {
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream content;
      content << in.rdbuf();
      tree[name] = content.str();
    }
  }
  return tree;
}

// The reverse of snapshot, taking names as UTF-8. Missing parents are made on the way, so "a/b/f"
// may stand alone in a tree; a file that exists is overwritten, and entries that the tree doesn't
// name stay.
void plant(const Tree& tree) {
  for (const auto& [name, content] : tree) {
    const fs::path path(std::u8string(name.begin(), name.end()));
    if (content == "<folder>") {
      fs::create_directories(path);
      continue;
    }
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
}

// Gives one line for each path on which the trees disagree, in sorted order, and an empty string
// when they are equal. With f changed and g absent from `actual`, the result is "differs: f" and
// then "missing: g".
std::string differences(const Tree& actual, const Tree& expected) {
  std::string out;
  std::set<std::string> paths;
  for (const auto& [path, _] : actual) paths.insert(path);
  for (const auto& [path, _] : expected) paths.insert(path);
  for (const std::string& path : paths) {
    const auto a = actual.find(path);
    const auto e = expected.find(path);
    if (a == actual.end()) {
      out += "missing: " + path + "\n";
    } else if (e == expected.end()) {
      out += "unexpected: " + path + "\n";
    } else if (a->second != e->second) {
      out += "differs: " + path + "\n";
    }
  }
  return out;
}

namespace {

// Indexed by the number of a MessageId, so the order has to follow that enum; with fewer names
// than kMessageCount, the last entries would be null.
const char* const kMessageNames[kMessageCount] = {
    "MSG_UNPACKING",     "MSG_INSTALLING",        "MSG_CANCEL",          "MSG_SUCCESS",
    "MSG_CLOSE",         "MSG_FILE_DAMAGED",      "MSG_UNKNOWN_ERROR",   "MSG_TEMP_WRITE_ERROR",
    "MSG_WRONG_EDITION", "MSG_ALREADY_INSTALLED", "MSG_NEWER_INSTALLED", "MSG_CHOOSE_FOLDER"};

std::string describe(const std::u16string& text) {
  for (std::size_t id = 0; id < kMessageCount; ++id) {
    if (text == shippedMessages().shown(static_cast<MessageId>(id))) return kMessageNames[id];
  }
  std::string out;
  for (const char16_t unit : text) {
    if (unit >= 0x20 && unit < 0x7F) {
      out += static_cast<char>(unit);
    } else {
      out += "\\u" + std::to_string(static_cast<unsigned>(unit));
    }
  }
  return out;
}

}  // namespace

void RecordingHost::showError(const std::u16string& text, const FailureDetail& detail) {
  // onEvent runs inside this call, so a hook on an error event runs before the error's detail is
  // in `failures`.
  record("error", text);
  failures.push_back(detail);
  std::cerr << "failure: " << detail.operation << " [" << detail.name << "] system error "
            << detail.systemError << "\n";
}

void RecordingHost::record(const char* what, const std::u16string& text) {
  std::string event = what;
  if (event != "close") event += ": " + describe(text);
  events.push_back(event);
  // Called after the event is stored, so a hook finds its own event last in `events`.
  if (onEvent) onEvent(event);
}

namespace {

// Puts the calls on one open file to proceeds(), under the name it was opened by. A call that is
// held back doesn't reach the wrapped file, apart from close. It refers to the file system that
// made it and must not outlive it.
class HookedFile final : public File {
 public:
  HookedFile(std::unique_ptr<File> file, HookedFileSystem& files, std::string name)
      : file_(std::move(file)), files_(files), name_(std::move(name)) {}

  std::optional<std::size_t> read(std::span<std::uint8_t> buffer) override {
    const bool proceeded = files_.proceeds("read", name_);
    std::optional<std::size_t> got;
    if (proceeded) got = file_->read(buffer);
    passedOn(proceeded, got.has_value());
    return got;
  }
  bool write(ByteView bytes) override {
    const bool proceeded = files_.proceeds("write", name_);
    return passedOn(proceeded, proceeded && file_->write(bytes));
  }
  bool seek(std::int64_t offset, SeekOrigin origin) override {
    const bool proceeded = files_.proceeds("seek", name_);
    return passedOn(proceeded, proceeded && file_->seek(offset, origin));
  }
  std::optional<std::uint64_t> tell() override {
    const bool proceeded = files_.proceeds("tell", name_);
    std::optional<std::uint64_t> position;
    if (proceeded) position = file_->tell();
    passedOn(proceeded, position.has_value());
    return position;
  }
  bool flush() override {
    const bool proceeded = files_.proceeds("flush", name_);
    // With `durable` off, a flush succeeds without reaching the file. It has passed proceeds() by
    // then, so a failure can still be injected.
    return passedOn(proceeded, proceeded && (!files_.durable || file_->flush()));
  }
  // A close made to fail still closes the file.
  bool close() override {
    const bool proceeded = files_.proceeds("close", name_);
    // close() stands first in the condition so that it runs whatever `proceeded` says.
    return passedOn(proceeded, file_->close() && proceeded);
  }

 private:
  // The result of a call that `proceeded` (or was made to fail) and `succeeded` or not,
  // keeping the reason of a failure: the file's own, or the injected one.
  bool passedOn(bool proceeded, bool succeeded) {
    if (succeeded) return true;
    return failWith(proceeded ? file_->lastError() : HookedFileSystem::kInjectedError);
  }

  std::unique_ptr<File> file_;
  HookedFileSystem& files_;
  std::string name_;
};

}  // namespace

// Wraps a file that was opened, so that its own calls are hooked as well. For a null file,
// `proceeded` tells whether the reason to keep is that of the real call or the injected one.
std::unique_ptr<File> HookedFileSystem::hooked(bool proceeded, std::unique_ptr<File> file,
                                               const std::string& name) {
  if (!file) {
    passedOn(proceeded, false);
    return nullptr;
  }
  return std::make_unique<HookedFile>(std::move(file), *this, name);
}

bool HookedFileSystem::createFolder(const std::string& name) {
  const bool proceeded = proceeds("createFolder", name);
  return passedOn(proceeded, proceeded && held().createFolder(name));
}

std::unique_ptr<File> HookedFileSystem::createFresh(const std::string& name) {
  const bool proceeded = proceeds("createFresh", name);
  return hooked(proceeded, proceeded ? held().createFresh(name) : nullptr, name);
}

std::unique_ptr<File> HookedFileSystem::openForReading(const std::string& name) {
  const bool proceeded = proceeds("openForReading", name);
  return hooked(proceeded, proceeded ? held().openForReading(name) : nullptr, name);
}

bool HookedFileSystem::deleteFile(const std::string& name) {
  const bool proceeded = proceeds("deleteFile", name);
  return passedOn(proceeded, proceeded && held().deleteFile(name));
}

bool HookedFileSystem::replaceFile(const std::string& source, const std::string& target) {
  // The hook sees the target's name alone, so a test picks out a replacement by where it ends up.
  const bool proceeded = proceeds("replaceFile", target);
  return passedOn(proceeded, proceeded && held().replaceFile(source, target));
}

std::optional<NameLookup> HookedFileSystem::lookAt(const std::string& name) {
  const bool proceeded = proceeds("lookAt", name);
  std::optional<NameLookup> found;
  if (proceeded) found = held().lookAt(name);
  // Called just to keep the reason of the failure; the caller learns of it from the empty result.
  if (!found) passedOn(proceeded, false);
  return found;
}

bool HookedFileSystem::canReplace(const std::string& target) {
  const bool proceeded = proceeds("canReplace", target);
  return passedOn(proceeded, proceeded && held().canReplace(target));
}

void HookedFileSystem::syncFolderOf(const std::string& name) {
  // There is no result to return, so a sync that is held back is simply left out, as it is with
  // `durable` off.
  if (proceeds("syncFolderOf", name) && durable) held().syncFolderOf(name);
}

// Made by the first operation that proceeds and shared by later ones for as long as it is kept; an
// operation that is held back doesn't bring it about.
HeldFileSystem& HookedFileSystem::held() {
  if (!held_) held_ = std::make_unique<HeldFileSystem>(systemDisk(), Links::Refused);
  return *held_;
}

// The engine gets a view of `package` and not a copy, so the bytes must stay unchanged until
// runInstall returns. The files are released only after that.
void Installer::operator()(const std::vector<std::uint8_t>& package) {
  outcome =
      runInstall({host, flags, shippedMessages(), files, [&package] { return ByteView(package); }});
  files.release();
}

std::string textOf(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::vector<std::uint8_t> bytesOf(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Drains the stream piece by piece until peek() gives an empty one. Each piece is copied before
// consume(), because it is a view and not a copy of its own.
std::vector<std::uint8_t> decodedPayload(ByteView package, PayloadStreamOptions options) {
  PayloadStream stream(openContainer(package), options);
  std::vector<std::uint8_t> bytes;
  for (ByteView piece = stream.peek(); !piece.empty(); piece = stream.peek()) {
    bytes.insert(bytes.end(), piece.begin(), piece.end());
    stream.consume(piece.size());
  }
  return bytes;
}

FileRecord fileRecord(std::string name, std::string_view content) {
  return {std::move(name), bytesOf(content)};
}

// The fixed dictionary size, 65536, gives every package built here the same setting.
std::vector<std::uint8_t> packageOf(const PayloadContent& content) {
  return writePackage(writePayload(content), {.dictionarySize = 1u << 16});
}

// These lists must match what record() builds, letter for letter and in order: the kind of event,
// a colon and the message's name, with "close" standing alone.
const Events kSuccessEvents = {"status: MSG_INSTALLING", "status: MSG_SUCCESS",
                               "button: MSG_CLOSE"};
const Events kCancelledEvents = {"status: MSG_INSTALLING", "close"};

// For "MSG_FILE_DAMAGED" the middle event is "error: MSG_FILE_DAMAGED". The message's name is
// expected here, as describe() gives it, and not the text shown.
Events failedEvents(const std::string& message) {
  return {"status: MSG_INSTALLING", "error: " + message, "close"};
}
