/*
 * Keeps file contents in shared buffers: the map holds a name's current buffer, while an open
 * handle holds its own reference and position. Creating, planting, replacing and deleting change
 * only the map, so a handle opened earlier goes on with the buffer it got. Writes go straight into
 * the shared buffer, with no step at flush or close.
 */
#include "fuzz/memory_file_system.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

class MemoryFile final : public File {
 public:
  MemoryFile(std::shared_ptr<MemoryFileSystem::Content> content, bool writable,
             std::size_t writeLimit)
      : content_(std::move(content)), writable_(writable), writeLimit_(writeLimit) {}

  std::optional<std::size_t> read(std::span<std::uint8_t> buffer) override {
    const std::size_t size = content_->size();
    // A position past the end, which seek allows, reads nothing; testing it first keeps the
    // subtraction from wrapping. With 10 bytes, position 8 and a buffer of 4, got is 2.
    const std::size_t got = position_ < size ? std::min(buffer.size(), size - position_) : 0;
    if (got > 0) std::copy_n(content_->data() + position_, got, buffer.data());
    position_ += got;
    return got;
  }

  bool write(ByteView bytes) override {
    if (!writable_) return false;
    // Subtracting from the limit avoids the overflow that adding to a far position could cause.
    // With a limit of 100, 30 bytes fit at position 70 but abort at 80.
    if (bytes.size() > writeLimit_ || position_ > writeLimit_ - bytes.size()) {
      std::fprintf(stderr, "a file grew past %zu bytes\n", writeLimit_);
      std::abort();
    }
    // A write after a seek past the end fills the gap with zeros; one inside the file overwrites
    // without shortening it.
    if (content_->size() < position_ + bytes.size()) content_->resize(position_ + bytes.size());
    std::copy(bytes.begin(), bytes.end(),
              content_->begin() + static_cast<std::ptrdiff_t>(position_));
    position_ += bytes.size();
    return true;
  }

  bool seek(std::int64_t offset, SeekOrigin origin) override {
    const std::int64_t base = origin == SeekOrigin::Start ? 0
                              : origin == SeekOrigin::Current
                                  ? static_cast<std::int64_t>(position_)
                                  : static_cast<std::int64_t>(content_->size());
    // As lseek: no position before the start, nor one that overflows.
    if (offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset) return false;
    // A refused seek leaves the position as it was: from 10, an offset of -11 is refused and -10
    // reaches the start.
    if (base + offset < 0) return false;
    position_ = static_cast<std::size_t>(base + offset);
    return true;
  }

  std::optional<std::uint64_t> tell() override { return position_; }
  bool flush() override { return true; }
  bool close() override { return true; }

 private:
  std::shared_ptr<MemoryFileSystem::Content> content_;
  bool writable_;
  std::size_t writeLimit_;
  std::size_t position_ = 0;
};

}  // namespace

void MemoryFileSystem::plant(const std::string& name, Content content) {
  files_[name] = std::make_shared<Content>(std::move(content));
}

std::map<std::string, MemoryFileSystem::Content> MemoryFileSystem::files() const {
  std::map<std::string, Content> out;
  for (const auto& [name, content] : files_) out.emplace(name, *content);
  return out;
}

bool MemoryFileSystem::createFolder(const std::string&) { return false; }

std::unique_ptr<File> MemoryFileSystem::createFresh(const std::string& name) {
  auto content = std::make_shared<Content>();
  // The map and the handle share this buffer, so files() shows what is written before the handle
  // closes.
  files_[name] = content;
  return std::make_unique<MemoryFile>(std::move(content), true, writeLimit_);
}

std::unique_ptr<File> MemoryFileSystem::openForReading(const std::string& name) {
  const auto found = files_.find(name);
  if (found == files_.end()) return nullptr;
  return std::make_unique<MemoryFile>(found->second, false, writeLimit_);
}

bool MemoryFileSystem::deleteFile(const std::string& name) { return files_.erase(name) == 1; }

bool MemoryFileSystem::replaceFile(const std::string& source, const std::string& target) {
  const auto found = files_.find(source);
  if (found == files_.end()) return false;
  // Taken before the erase, which drops the map's reference. Erasing before assigning also keeps
  // the file when source and target are the same name.
  std::shared_ptr<Content> content = found->second;
  files_.erase(found);
  files_[target] = std::move(content);
  return true;
}

// Every file may be replaced: nothing here is held open against it.
bool MemoryFileSystem::canReplace(const std::string&) { return true; }

void MemoryFileSystem::syncFolderOf(const std::string&) {}
