#pragma once

// Fixtures shared by the engine's tests: a scratch game folder, a host that records what the
// run shows, a file system that lets a test act between operations, and package building.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "authoring/payload_writer.h"
#include "engine/file_system.h"
#include "engine/held_file_system.h"
#include "engine/install_failure.h"
#include "engine/install_flags.h"
#include "engine/install_host.h"
#include "engine/install_run.h"
#include "engine/payload_stream.h"
#include "resources/message_resource.h"
#include "tests/support/tree.h"

// A new empty folder that is the current directory while this object lives; removed after.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // The folder's full path.
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};

// Every file and folder below the current directory, names in UTF-8.
Tree snapshot();
// Creates the files of `tree` (and the folders they need, and the "<folder>" entries).
void plant(const Tree& tree);
// The paths where two trees differ, one a line ("missing: PATH", "unexpected: PATH",
// "differs: PATH"); empty when they are the same.
std::string differences(const Tree& actual, const Tree& expected);

// A host that answers questions as told and records every call as one line:
// "status: TEXT", "button: TEXT", "ask: TEXT", "error: TEXT", "close". Texts are the message
// ids' names where a text of the shipped table matches, else the text in UTF-8 escapes.
class RecordingHost final : public InstallHost {
 public:
  bool answer = true;
  std::function<void(const std::string& event)> onEvent;  // called after recording
  std::vector<std::string> events;
  std::vector<FailureDetail> failures;

  void setStatusText(const std::u16string& text) override { record("status", text); }
  void setButtonText(const std::u16string& text) override { record("button", text); }
  bool askYesNo(const std::u16string& question) override {
    record("ask", question);
    return answer;
  }
  // Records the text, keeps the detail in `failures` and prints it, for a test that fails.
  void showError(const std::u16string& text, const FailureDetail& detail) override;
  void closeDialog() override { record("close", u""); }

 private:
  void record(const char* what, const std::u16string& text);
};

// The calls that a RecordingHost records, in order.
using Events = std::vector<std::string>;

// What the host sees of a run that succeeds without a question.
extern const Events kSuccessEvents;
// Of a run cancelled after the stamp check, before it changed anything it keeps.
extern const Events kCancelledEvents;
// Of a run that fails with the error box `message` (a message id's name, or the fixed text).
Events failedEvents(const std::string& message);

// Passes every call on to the current folder of the system's disk, reached as a run reaches it
// (HeldFileSystem, opened at the first call and held until release()), first telling
// `beforeCall` its name
// ("createFolder", "createFresh", "openForReading", "deleteFile", "replaceFile",
// "canReplace", "syncFolderOf", "lookAt", and for the files it opened "read", "write", "seek",
// "tell", "flush", "close") and the file name it concerns (the target, for replaceFile). A call
// that `fails` picks reports failure without reaching the system (a failed close still closes the
// file).
class HookedFileSystem final : public FileSystem {
 public:
  using Operation = std::function<void(const std::string& operation, const std::string& name)>;
  Operation beforeCall;
  std::function<bool(const std::string& operation, const std::string& name)> fails;
  // False: a flush succeeds without waiting for the disk (for tests that run many times over).
  bool durable = true;
  // The system's error code that a failure `fails` picks reports.
  static constexpr SystemError kInjectedError = 1117;

  bool createFolder(const std::string& name) override;
  std::unique_ptr<File> createFresh(const std::string& name) override;
  std::unique_ptr<File> openForReading(const std::string& name) override;
  bool deleteFile(const std::string& name) override;
  bool replaceFile(const std::string& source, const std::string& target) override;
  bool canReplace(const std::string& target) override;
  void syncFolderOf(const std::string& name) override;
  std::optional<NameLookup> lookAt(const std::string& name) override;

  // Lets go of the folders held since the first call; the next call opens the current folder
  // again.
  void release() { held_.reset(); }

  // Tells `beforeCall`; false when the call is to fail.
  bool proceeds(const char* operation, const std::string& name) {
    if (beforeCall) beforeCall(operation, name);
    return !(fails && fails(operation, name));
  }

 private:
  // The result of a call that `proceeded` (or was made to fail) and `succeeded` or not,
  // keeping the reason of a failure: the system's, or kInjectedError.
  bool passedOn(bool proceeded, bool succeeded) {
    if (succeeded) return true;
    return failWith(proceeded ? held().lastError() : kInjectedError);
  }

  HeldFileSystem& held();

  std::unique_ptr<File> hooked(bool proceeded, std::unique_ptr<File> file, const std::string& name);

  std::unique_ptr<HeldFileSystem> held_;
};

// One install run over the current directory, with a recording host and a hooked file system.
struct Installer {
  RecordingHost host;
  InstallFlags flags;
  HookedFileSystem files;
  std::optional<InstallOutcome> outcome;  // what the last run returned

  void operator()(const std::vector<std::uint8_t>& package);
};

std::vector<std::uint8_t> bytesOf(std::string_view text);
std::string textOf(const std::vector<std::uint8_t>& bytes);

// A loose file or archive entry of a package: `name` with `content` as its bytes.
FileRecord fileRecord(std::string name, std::string_view content);

// The whole payload of `package`, checked and decoded as the run decodes it.
std::vector<std::uint8_t> decodedPayload(ByteView package, PayloadStreamOptions options = {});

// A package of `content`, packed quickly.
std::vector<std::uint8_t> packageOf(const PayloadContent& content);
