/*
 * Runs a program against a live in-memory disk while logging each change that succeeds, then
 * rebuilds what a power cut could leave by replaying the log on a second disk. A call goes to the
 * live disk first and is recorded only if it worked; a later sync or flush marks changes as
 * durable with the number of operations done by then. A cut compares its own count with those
 * marks to replay a change, ask the caller about it or leave it out. Files are tracked by order of
 * creation, so a write finds its file even after a move.
 */
#include "tests/support/power_cut_file_system.h"

#include <algorithm>

// A file that the run created: the live disk's, whose writes and flushes are recorded as well.
class PowerCutFileSystem::Handle final : public File {
 public:
  // `files` is held by reference, so a handle must not outlive the file system that made it.
  // `name` stays the name at creation, also after a move; `index` is what ties a write to its file
  // in a replay.
  Handle(PowerCutFileSystem& files, std::unique_ptr<File> file, std::size_t index, std::string name)
      : files_(files), file_(std::move(file)), index_(index), name_(std::move(name)) {}

  std::optional<std::size_t> read(std::span<std::uint8_t> buffer) override {
    const std::optional<std::size_t> got = file_->read(buffer);
    if (!got) failWith(file_->lastError());
    return got;
  }

  bool write(ByteView bytes) override {
    // Taken before the write moves the position, because a replay writes through another handle
    // and has to seek to the same place.
    const std::optional<std::uint64_t> offset = file_->tell();
    if (!offset || !file_->write(bytes)) return failWith(file_->lastError());
    files_.wrote(index_, name_, *offset, bytes);
    return true;
  }

  bool seek(std::int64_t offset, SeekOrigin origin) override {
    return file_->seek(offset, origin) || failWith(file_->lastError());
  }

  std::optional<std::uint64_t> tell() override {
    const std::optional<std::uint64_t> position = file_->tell();
    if (!position) failWith(file_->lastError());
    return position;
  }

  bool flush() override {
    if (!file_->flush()) return failWith(file_->lastError());
    files_.flushed(index_, name_);
    return true;
  }

  bool close() override { return file_->close() || failWith(file_->lastError()); }

 private:
  PowerCutFileSystem& files_;
  std::unique_ptr<File> file_;
  std::size_t index_;
  std::string name_;
};

PowerCutFileSystem::PowerCutFileSystem(Rules rules, const Tree& before)
    : rules_(rules), before_(before), live_(before) {}

// A change counts when its operation is among the first `done` and what makes it durable came
// later or never. Take a write at index 1 and its flush at index 2, which stores 3: after 2
// operations the write is pending, as 3 > 2, and after 3 it no longer is.
std::size_t PowerCutFileSystem::pendingAfter(std::size_t done) const {
  return static_cast<std::size_t>(
      std::count_if(changes_.begin(), changes_.end(),
                    [&](const Change& c) { return c.madeBy < done && c.durableAfter > done; }));
}

Tree PowerCutFileSystem::afterCut(std::size_t done,
                                  const std::function<bool(std::size_t pending)>& survives) const {
  MemoryFileSystem disk(before_);
  // One slot for each file the run created, null until its MakeFile change is replayed. A slot
  // that stays null turns the writes to that file into nothing.
  std::vector<std::unique_ptr<File>> created(created_);
  std::size_t pending = 0;
  for (const Change& change : changes_) {
    // Changes are stored in the order they were made, so the first one past the cut ends the
    // replay.
    if (change.madeBy >= done) break;
    // The test on durableAfter comes first, so survives() is asked once for each pending change
    // and `pending` doesn't count the durable ones.
    if (change.durableAfter > done && !survives(pending++)) continue;
    replay(change, disk, created);
  }
  return disk.visible();
}

bool PowerCutFileSystem::createFolder(const std::string& name) {
  if (!live_.createFolder(name)) return failWith(live_.lastError());
  Change change(Change::Kind::MakeFolder, name);
  // The parent is what must be synced: "a" for the folder "a\\b", and "" (the top folder) for "a".
  change.awaiting = {std::string(MemoryFileSystem::folderOf(name))};
  record("createFolder " + name, std::move(change));
  return true;
}

std::unique_ptr<File> PowerCutFileSystem::createFresh(const std::string& name) {
  // A leftover's removal is a change of its own, as on POSIX; with none, there is nothing.
  deleteFile(name);
  std::unique_ptr<File> file = live_.createNew(name);
  if (!file) {
    failWith(live_.lastError());
    return nullptr;
  }
  // Taken only after the creation worked, so the indexes have no gaps and created_ is the number
  // of slots that afterCut needs.
  const std::size_t index = created_++;
  Change change(Change::Kind::MakeFile, name);
  change.file = index;
  change.awaiting = {std::string(MemoryFileSystem::folderOf(name))};
  record("createFresh " + name, std::move(change));
  return std::make_unique<Handle>(*this, std::move(file), index, name);
}

std::unique_ptr<File> PowerCutFileSystem::openForReading(const std::string& name) {
  std::unique_ptr<File> file = live_.openForReading(name);
  if (!file) failWith(live_.lastError());
  return file;
}

bool PowerCutFileSystem::deleteFile(const std::string& name) {
  if (!live_.deleteFile(name)) return failWith(live_.lastError());
  Change change(Change::Kind::DeleteFile, name);
  change.awaiting = {std::string(MemoryFileSystem::folderOf(name))};
  record("deleteFile " + name, std::move(change));
  return true;
}

bool PowerCutFileSystem::replaceFile(const std::string& source, const std::string& target) {
  if (!live_.replaceFile(source, target)) return failWith(live_.lastError());
  Change change(Change::Kind::MoveFile, target);
  change.source = source;
  // A move within one folder waits for one sync, and a move from "a\\f" to "b\\f" for two, in
  // either order. Under Windows' rules the list stays empty, since the mark set after record()
  // already makes the move durable.
  if (rules_ == Rules::Posix) {
    change.awaiting = {std::string(MemoryFileSystem::folderOf(source))};
    if (MemoryFileSystem::folderOf(target) != MemoryFileSystem::folderOf(source)) {
      change.awaiting.emplace_back(MemoryFileSystem::folderOf(target));
    }
  }
  record("replaceFile " + target, std::move(change));
  // Written through: durable when it returns.
  if (rules_ == Rules::Windows) changes_.back().durableAfter = operations_.size();
  return true;
}

std::optional<NameLookup> PowerCutFileSystem::lookAt(const std::string& name) {
  std::optional<NameLookup> found = live_.lookAt(name);
  if (!found) failWith(live_.lastError());
  return found;
}

bool PowerCutFileSystem::canReplace(const std::string& target) {
  return live_.canReplace(target) || failWith(live_.lastError());
}

// Every change that awaits a folder was made in it, so the folder exists.
void PowerCutFileSystem::syncFolderOf(const std::string& name) {
  // Logged before the loop, so that operations_.size() counts this sync too and a cut right after
  // it finds the changes durable.
  operations_.push_back("syncFolderOf " + name);
  const std::string_view folder = MemoryFileSystem::folderOf(name);
  for (Change& change : changes_) {
    const auto found = std::find(change.awaiting.begin(), change.awaiting.end(), folder);
    // Writes are passed over here, as they wait for no folder, and so are changes whose folders
    // have all been synced, which keeps their first mark.
    if (found == change.awaiting.end()) continue;
    change.awaiting.erase(found);
    if (change.awaiting.empty()) change.durableAfter = operations_.size();
  }
}

void PowerCutFileSystem::replay(const Change& change, MemoryFileSystem& disk,
                                std::vector<std::unique_ptr<File>>& created) {
  // The results are dropped because a refusal by `disk` is the means by which a change with a lost
  // precondition is skipped.
  switch (change.kind) {
    case Change::Kind::MakeFolder:
      disk.createFolder(change.name);
      return;
    case Change::Kind::MakeFile:
      // createNew refuses a name that is taken, as when the deletion of a leftover was lost at the
      // cut; the slot is then null and the new file's writes go nowhere, leaving the leftover's
      // content.
      created[change.file] = disk.createNew(change.name);
      return;
    case Change::Kind::DeleteFile:
      disk.deleteFile(change.name);
      return;
    case Change::Kind::MoveFile:
      disk.replaceFile(change.source, change.name);
      return;
    case Change::Kind::Write:
      // A file whose creation was lost or skipped had no name for its data to show under.
      if (File* file = created[change.file].get()) {
        // If an earlier write was lost, this position can lie past the end, and the write then
        // fills the gap with zeros.
        file->seek(static_cast<std::int64_t>(change.offset), SeekOrigin::Start);
        file->write(change.bytes);
      }
      return;
  }
}

void PowerCutFileSystem::record(const std::string& line, Change change) {
  // The index is the count before the line is added: the first operation has madeBy 0 and is part
  // of afterCut(1).
  change.madeBy = operations_.size();
  operations_.push_back(line);
  changes_.push_back(std::move(change));
}

void PowerCutFileSystem::wrote(std::size_t file, const std::string& name, std::uint64_t offset,
                               ByteView bytes) {
  Change change(Change::Kind::Write, name);
  change.file = file;
  change.offset = offset;
  // Copied, because the view is the caller's and the replay comes later.
  change.bytes.assign(bytes.begin(), bytes.end());
  record("write " + name, std::move(change));
}

void PowerCutFileSystem::flushed(std::size_t file, const std::string& name) {
  operations_.push_back("flush " + name);
  for (Change& change : changes_) {
    // Covers the writes to this file and not its creation, which waits for the folder. A write
    // that is already durable keeps its mark: a second flush would otherwise make it look pending
    // at a cut between the two.
    if (change.kind == Change::Kind::Write && change.file == file &&
        change.durableAfter == kNever) {
      change.durableAfter = operations_.size();
    }
  }
}
