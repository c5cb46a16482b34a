/*
 * Simulates a disk that loses power, by keeping the state before the run, the live state and a
 * list of the changes between them. Each successful operation is numbered by its place in
 * operations_, and each change notes the operation that made it and the count of operations after
 * which it is durable. The engine works on the live state through files and names, while flushes
 * and folder syncs set when earlier changes become durable. A cut is then computed by replaying
 * the list over the first state, with a callback deciding which of the changes not yet durable
 * made it to the disk.
 */
#include "tests/power_cut_file_system.h"

#include <algorithm>

namespace {

// The code that every refused call reports; the engine only passes it on.
constexpr SystemError kRefused = 5;

// The folder that holds `name`: "" for a name in the top folder.
std::string folderOf(const std::string& name) {
  // For d\e\f.txt this gives d\e, and for f.txt the empty name, which the constructor enters as a
  // folder like the others.
  const std::size_t slash = name.rfind('\\');
  return slash == std::string::npos ? "" : name.substr(0, slash);
}

std::string backslashed(std::string name) {
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

std::string slashed(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

}  // namespace

// An open file: reads see the live content; writes and flushes go through the file system,
// which records them.
class PowerCutFileSystem::Handle final : public File {
 public:
  // The handle refers to its file by index into the contents, not by name, so it goes on working
  // after the file is moved or deleted; the name serves the operation log.
  Handle(PowerCutFileSystem& files, std::size_t file, std::string name, bool writable)
      : files_(files), file_(file), name_(std::move(name)), writable_(writable) {}

  std::optional<std::size_t> read(std::span<std::uint8_t> buffer) override {
    const Content& content = files_.live_.contents[file_];
    const std::size_t got =
        position_ < content.size() ? std::min(buffer.size(), content.size() - position_) : 0;
    std::copy_n(content.begin() + static_cast<std::ptrdiff_t>(position_), got, buffer.begin());
    position_ += got;
    return got;
  }

  bool write(ByteView bytes) override {
    if (!writable_) return failWith(kRefused);
    // Writes at the handle's own position, which moves on afterwards, so successive writes follow
    // each other.
    files_.write(file_, name_, position_, bytes);
    position_ += bytes.size();
    return true;
  }

  bool seek(std::int64_t offset, SeekOrigin origin) override {
    const auto size = static_cast<std::int64_t>(files_.live_.contents[file_].size());
    const std::int64_t base = origin == SeekOrigin::Start     ? 0
                              : origin == SeekOrigin::Current ? static_cast<std::int64_t>(position_)
                                                              : size;
    // Keeps the position from going below zero: from position 3 an offset of -3 is accepted and -4
    // refused.
    if (offset < -base) return failWith(kRefused);
    position_ = static_cast<std::size_t>(base + offset);
    return true;
  }

  std::optional<std::uint64_t> tell() override { return position_; }

  bool flush() override {
    files_.flush(file_, name_);
    return true;
  }

  // Closing makes nothing durable; bytes written without a flush stay pending.
  bool close() override { return true; }

 private:
  PowerCutFileSystem& files_;
  std::size_t file_;
  std::string name_;
  bool writable_;
  std::size_t position_ = 0;
};

PowerCutFileSystem::PowerCutFileSystem(Rules rules, const Tree& before) : rules_(rules) {
  // The top folder must exist under its empty name, or nothing could be created in it: apply()
  // looks up the parent of each new name.
  before_.folders.insert("");
  for (const auto& [path, content] : before) {
    const std::string name = backslashed(path);
    // Adds the parents that the tree leaves unlisted: d\e\f.txt brings in d\e and then d.
    for (std::string folder = folderOf(name); !folder.empty(); folder = folderOf(folder)) {
      before_.folders.insert(folder);
    }
    if (content == "<folder>") {
      before_.folders.insert(name);
    } else {
      // The index is the size before the content is appended on the next line, so these two steps
      // must keep their order.
      before_.files[name] = before_.contents.size();
      before_.contents.emplace_back(content.begin(), content.end());
    }
  }
  // From here on operations alter the live copy, while before_ stays as the base for each replay.
  live_ = before_;
}

Tree PowerCutFileSystem::visible() const { return treeOf(live_); }

// A change is pending when it has been made among the first `done` operations but is not yet
// durable. If operation 0 creates a folder and operation 1 syncs its parent, the change has madeBy
// 0 and durableAfter 2: it is pending after one operation and no longer after two.
std::size_t PowerCutFileSystem::pendingAfter(std::size_t done) const {
  return static_cast<std::size_t>(
      std::count_if(changes_.begin(), changes_.end(),
                    [&](const Change& c) { return c.madeBy < done && c.durableAfter > done; }));
}

// The callback is asked once for each pending change, with numbers from 0 to pendingAfter(done) -
// 1 in the order the changes were made, so a caller can try the combinations by number.
Tree PowerCutFileSystem::afterCut(std::size_t done,
                                  const std::function<bool(std::size_t pending)>& survives) const {
  Disk disk = before_;
  std::size_t pending = 0;
  for (const Change& change : changes_) {
    // Changes are stored in the order they were made, so the first one beyond the cut ends the
    // replay.
    if (change.madeBy >= done) break;
    // The counter advances for pending changes alone, because the test for durability comes first
    // and cuts the expression short.
    if (change.durableAfter > done && !survives(pending++)) continue;
    // The result is ignored on purpose: a change that rests on a lost one, such as a file in a
    // folder that never reached the disk, simply has no effect.
    apply(disk, change);
  }
  return treeOf(disk);
}

bool PowerCutFileSystem::createFolder(const std::string& name) {
  Change change(Change::Kind::MakeFolder, name);
  // A new entry lasts once the folder that holds it is synced, not the thing created.
  change.awaiting = {folderOf(name)};
  return perform("createFolder " + name, std::move(change)) || failWith(kRefused);
}

std::unique_ptr<File> PowerCutFileSystem::createFresh(const std::string& name) {
  // The old file goes in a logged operation of its own, so a cut can fall between the deletion and
  // the creation and leave neither file.
  if (live_.files.count(name)) deleteFile(name);
  const std::size_t file = live_.contents.size();
  Change change(Change::Kind::MakeFile, name);
  // A new index keeps the new file apart from the old content, which handles opened earlier may
  // still read.
  change.file = file;
  change.awaiting = {folderOf(name)};
  if (!perform("createFresh " + name, std::move(change))) {
    failWith(kRefused);
    return nullptr;
  }
  return std::make_unique<Handle>(*this, file, name, true);
}

std::unique_ptr<File> PowerCutFileSystem::openForReading(const std::string& name) {
  const auto found = live_.files.find(name);
  if (found == live_.files.end()) {
    failWith(kRefused);
    return nullptr;
  }
  return std::make_unique<Handle>(*this, found->second, name, false);
}

bool PowerCutFileSystem::deleteFile(const std::string& name) {
  Change change(Change::Kind::DeleteFile, name);
  change.awaiting = {folderOf(name)};
  return perform("deleteFile " + name, std::move(change)) || failWith(kRefused);
}

bool PowerCutFileSystem::replaceFile(const std::string& source, const std::string& target) {
  Change change(Change::Kind::MoveFile, target);
  change.source = source;
  // Under these rules a move between two folders has to wait for both to be synced, while one
  // within a folder waits for that folder once. Under the Windows rules the list stays empty and
  // syncFolderOf() passes the change by.
  if (rules_ == Rules::Posix) {
    change.awaiting = {folderOf(source)};
    if (folderOf(target) != folderOf(source)) change.awaiting.push_back(folderOf(target));
  }
  const bool moved = perform("replaceFile " + target, std::move(change));
  // Written through: durable when it returns.
  if (moved && rules_ == Rules::Windows) changes_.back().durableAfter = operations_.size();
  return moved || failWith(kRefused);
}

bool PowerCutFileSystem::canReplace(const std::string& target) {
  return !live_.folders.count(target) || failWith(kRefused);
}

void PowerCutFileSystem::syncFolderOf(const std::string& name) {
  // Logged even when the folder turns out not to exist, so the call still counts as an operation
  // at which power can fail.
  operations_.push_back("syncFolderOf " + name);
  const std::string folder = folderOf(name);
  if (!live_.folders.count(folder)) return;
  for (Change& change : changes_) {
    const auto found = std::find(change.awaiting.begin(), change.awaiting.end(), folder);
    if (found == change.awaiting.end()) continue;
    // A folder is struck off once, so a later sync of it does not find the change again and the
    // first moment of durability stands.
    change.awaiting.erase(found);
    if (change.awaiting.empty()) change.durableAfter = operations_.size();
  }
}

// Serves both the live state and the replay, so the two follow the same rules. A refused change
// returns false and leaves the disk as it was.
bool PowerCutFileSystem::apply(Disk& disk, const Change& change) {
  const auto isFree = [&disk](const std::string& name) {
    return disk.folders.count(folderOf(name)) && !disk.folders.count(name) &&
           !disk.files.count(name);
  };
  switch (change.kind) {
    case Change::Kind::MakeFolder:
      if (!isFree(change.name)) return false;
      disk.folders.insert(change.name);
      return true;
    case Change::Kind::MakeFile:
      if (!isFree(change.name)) return false;
      // During a replay, earlier files may have been lost; the list is stretched so that each file
      // keeps the index it has in the live state.
      if (disk.contents.size() <= change.file) disk.contents.resize(change.file + 1);
      disk.files[change.name] = change.file;
      return true;
    case Change::Kind::DeleteFile:
      return disk.files.erase(change.name) == 1;
    case Change::Kind::MoveFile: {
      const auto source = disk.files.find(change.source);
      // An existing file at the target is replaced, but a folder there or a missing parent refuses
      // the move.
      if (source == disk.files.end() || !disk.folders.count(folderOf(change.name)) ||
          disk.folders.count(change.name)) {
        return false;
      }
      // The index is copied first because erasing the entry invalidates the iterator.
      const std::size_t file = source->second;
      disk.files.erase(source);
      disk.files[change.name] = file;
      return true;
    }
    case Change::Kind::Write: {
      // Writes are kept by file, independent of its name: when the creation was lost, the bytes
      // land in a content that no name leads to, and treeOf() does not show it.
      if (disk.contents.size() <= change.file) disk.contents.resize(change.file + 1);
      Content& content = disk.contents[change.file];
      const std::size_t end = change.offset + change.bytes.size();
      // Bytes before the offset that were never written become zeros. If a write of 4 bytes at 0
      // is lost and one at 4 survives, the file has 8 bytes, the first 4 of them zero.
      if (content.size() < end) content.resize(end);
      std::copy(change.bytes.begin(), change.bytes.end(),
                content.begin() + static_cast<std::ptrdiff_t>(change.offset));
      return true;
    }
  }
  return false;
}

Tree PowerCutFileSystem::treeOf(const Disk& disk) {
  Tree tree;
  for (const std::string& folder : disk.folders) {
    if (!folder.empty()) tree[slashed(folder)] = "<folder>";
  }
  for (const auto& [name, file] : disk.files) {
    const Content& content = disk.contents[file];
    tree[slashed(name)] = std::string(content.begin(), content.end());
  }
  return tree;
}

// A change the live state refuses leaves no trace in either list. The number is taken before the
// line is appended, so it is the index of the operation itself.
bool PowerCutFileSystem::perform(const std::string& line, Change change) {
  if (!apply(live_, change)) return false;
  change.madeBy = operations_.size();
  operations_.push_back(line);
  changes_.push_back(std::move(change));
  return true;
}

void PowerCutFileSystem::write(std::size_t file, const std::string& name, std::size_t offset,
                               ByteView bytes) {
  Change change(Change::Kind::Write, name);
  change.file = file;
  change.offset = offset;
  // The bytes are copied because the replay needs them long after the caller's buffer may have
  // changed.
  change.bytes.assign(bytes.begin(), bytes.end());
  perform("write " + name, std::move(change));
}

// Makes the contents written so far durable, not the file's name, which waits for its folder.
// Writes that an earlier flush covered keep their earlier number.
void PowerCutFileSystem::flush(std::size_t file, const std::string& name) {
  operations_.push_back("flush " + name);
  for (Change& change : changes_) {
    if (change.kind == Change::Kind::Write && change.file == file &&
        change.durableAfter == kNever) {
      change.durableAfter = operations_.size();
    }
  }
}
