/*
 * Answers an installer's file calls from changed_, a map that overrides OLD's files name by name.
 * createFresh enters a check result there and hands out a File made with the same result;
 * replaceFile moves the result to the target name, and deleteFile leaves an empty one. Once the
 * installer has run, changedNames, fateOf and written read the outcome from that map. Folder
 * questions go to oldTree_ alone, so deleting files never makes a folder vanish.
 */
#include "tools/pack/verifying_file_system.h"

#include <optional>
#include <utility>

#include "engine/staging.h"
#include "engine/version_stamp.h"
#include "engine/windows1251.h"
#include "tools/pack/archive_stream_check.h"
#include "tools/pack/loose_file_check.h"

VerifyingFileSystem::VerifyingFileSystem(FileSystem& old, const GameTree& oldTree,
                                         const GameTree& newTree, CarriedEntries rebuilt,
                                         TerminalProgress& progress)
    : old_(old),
      oldTree_(oldTree),
      newTree_(newTree),
      rebuilt_(std::move(rebuilt)),
      progress_(progress) {}

namespace {

// A checked file whose writing shows on a terminal: its name and how much of it has come.
class ShownFile final : public File {
 public:
  ShownFile(std::unique_ptr<File> file, std::string shown, TerminalProgress& progress)
      : file_(std::move(file)),
        shown_("verifying: " + std::move(shown) + ": "),
        progress_(progress) {}

  std::optional<std::size_t> read(std::span<std::uint8_t> buffer) override {
    return file_->read(buffer);
  }
  bool write(ByteView bytes) override {
    // Counted before the piece is passed on, so a piece whose write fails is included. The shift
    // rounds down to whole MiB: 3,000,000 bytes show as 2.
    written_ += bytes.size();
    // The first piece of each file always shows, so that every file checked is seen.
    progress_.show(shown_ + std::to_string(written_ >> 20) + " MiB", written_ == bytes.size());
    return file_->write(bytes);
  }
  bool seek(std::int64_t offset, SeekOrigin origin) override { return file_->seek(offset, origin); }
  std::optional<std::uint64_t> tell() override { return file_->tell(); }
  bool flush() override { return file_->flush(); }
  bool close() override { return file_->close(); }

 private:
  std::unique_ptr<File> file_;
  std::string shown_;
  TerminalProgress& progress_;
  std::uint64_t written_ = 0;
};

}  // namespace

bool VerifyingFileSystem::createFolder(const std::string&) { return true; }

std::unique_ptr<File> VerifyingFileSystem::createFresh(const std::string& name) {
  // Tests each parent but not the name itself: for data\maps\a.zip, first data, then data\maps. A
  // file deleted earlier in the run no longer blocks.
  for (std::size_t slash = name.find('\\'); slash != std::string::npos;
       slash = name.find('\\', slash + 1)) {
    if (holdsFile(name.substr(0, slash))) {
      failWith(kErrorNotFolder);
      return nullptr;
    }
  }
  if (oldTree_.holdsFolder(name)) {
    failWith(kErrorIsFolder);
    return nullptr;
  }
  // A staging file is checked as the file that it is to become.
  const std::string suffix = stageName("");
  const std::string target =
      name.ends_with(suffix) ? name.substr(0, name.size() - suffix.size()) : name;
  // Shared, because the result must outlive the File and follow its record when replaceFile moves
  // it.
  auto check = std::make_shared<WrittenCheck>();
  const auto* wanted = newTree_.findSame(target);
  // Recorded under the staging name, not the target, and from creation on, so the name counts as
  // Written before the file is closed.
  changed_[lowerCase(name)] = {name, check};
  if (wanted == nullptr || lowerCase(target) == lowerCase(kStampFileName)) {
    return std::make_unique<LooseFileCheck>(std::nullopt, check);
  }
  std::unique_ptr<File> file;
  if (const std::set<std::string>* carried = rebuilt_(target)) {
    file = std::make_unique<ArchiveStreamCheck>(wanted->second, *carried, check);
  } else {
    file = std::make_unique<LooseFileCheck>(wanted->second, check);
  }
  // Off a terminal the check goes out bare, and no progress text is built for each write.
  if (!progress_.shown()) return file;
  return std::make_unique<ShownFile>(std::move(file), windows1251ToUtf8(target), progress_);
}

std::unique_ptr<File> VerifyingFileSystem::openForReading(const std::string& name) {
  if (const Changed* change = changed(name)) {
    // What the installer wrote is not kept to be read again.
    failWith(change->written ? kErrorDenied : kErrorNotFound);
    return nullptr;
  }
  std::unique_ptr<File> file = old_.openForReading(name);
  if (!file) failWith(old_.lastError());
  return file;
}

bool VerifyingFileSystem::deleteFile(const std::string& name) {
  const std::string key = lowerCase(name);
  const auto found = changed_.find(key);
  // Without a record OLD decides; with one, a null result means already gone, so deleting a name
  // twice fails the second time.
  if (found == changed_.end() ? !holdsFile(name) : !found->second.written) {
    return failWith(kErrorNotFound);
  }
  // The record stays, with a null result, to hide OLD's file; erasing it would bring that file
  // back.
  changed_[key] = {name, nullptr};
  return true;
}

bool VerifyingFileSystem::replaceFile(const std::string& source, const std::string& target) {
  const auto found = changed_.find(lowerCase(source));
  // Only a file written in this run can be moved; a source that merely lies in OLD is not found.
  if (found == changed_.end() || !found->second.written) return failWith(kErrorNotFound);
  // Emptying the source before filling the target leaves the source Gone, and still ends as
  // Written if both names share one key.
  std::shared_ptr<WrittenCheck> check = std::exchange(found->second.written, nullptr);
  changed_[lowerCase(target)] = {target, std::move(check)};
  return true;
}

bool VerifyingFileSystem::canReplace(const std::string& target) {
  return !oldTree_.holdsFolder(target) || failWith(kErrorIsFolder);
}

void VerifyingFileSystem::syncFolderOf(const std::string&) {}

std::string VerifyingFileSystem::lowerCase(std::string name) const {
  return old_.lowerCase(std::move(name));
}

VerifyingFileSystem::Fate VerifyingFileSystem::fateOf(const std::string& name) const {
  const Changed* change = changed(name);
  if (change == nullptr) return Fate::AsInOld;
  return change->written ? Fate::Written : Fate::Gone;
}

// Dereferences without checking, so fateOf must have given Written. A later deletion or move of
// the name can end the reference's life.
const WrittenCheck& VerifyingFileSystem::written(const std::string& name) const {
  return *changed(name)->written;
}

// In order of lower-cased name, and including staging names since moved away, whose fate is Gone.
std::vector<std::string> VerifyingFileSystem::changedNames() const {
  std::vector<std::string> names;
  for (const auto& [key, change] : changed_) names.push_back(change.name);
  return names;
}

// The pointer survives insertions of other names, as std::map does not move its nodes.
const VerifyingFileSystem::Changed* VerifyingFileSystem::changed(const std::string& name) const {
  const auto found = changed_.find(lowerCase(name));
  return found == changed_.end() ? nullptr : &found->second;
}

std::optional<NameLookup> VerifyingFileSystem::lookAt(const std::string& name) {
  NameLookup found;
  if (oldTree_.holdsFolder(name)) {
    found.kind = EntryKind::Folder;
  } else if (holdsFile(name)) {
    found.kind = EntryKind::File;
  }
  return found;
}

bool VerifyingFileSystem::holdsFile(const std::string& name) {
  // The record settles it either way, before OLD is asked.
  if (const Changed* change = changed(name)) return change->written != nullptr;
  // The stamp is no file of the tree.
  return oldTree_.findSame(name) != nullptr ||
         (lowerCase(name) == lowerCase(kStampFileName) && old_.openForReading(name) != nullptr);
}
