#include "tests/support/memory_file_system.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// The value of a folder in a Tree.
constexpr std::string_view kFolder = "<folder>";
// What a link's value in a Tree holds around its target.
constexpr std::string_view kLinkStart = "<link to ";
constexpr std::string_view kLinkEnd = ">";
// The most links that one name goes through.
constexpr int kLinkDepth = 8;

std::string backslashed(std::string name) {
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

std::string slashed(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

}  // namespace

// A content and a position in it; the content outlives its name.
class MemoryFileSystem::OpenFile final : public File {
 public:
  OpenFile(std::shared_ptr<Content> content, bool writable, std::size_t writeLimit)
      : content_(std::move(content)), writable_(writable), writeLimit_(writeLimit) {}

  std::optional<std::size_t> read(std::span<std::uint8_t> buffer) override {
    const std::size_t size = content_->size();
    if (position_ >= size) return std::size_t{0};
    const std::size_t got = std::min(buffer.size(), size - static_cast<std::size_t>(position_));
    std::copy_n(content_->begin() + static_cast<std::ptrdiff_t>(position_), got, buffer.begin());
    position_ += got;
    return got;
  }

  bool write(ByteView bytes) override {
    if (!writable_) return failWith(kRefused);
    if (bytes.size() > writeLimit_ || position_ > writeLimit_ - bytes.size()) {
      std::fprintf(stderr, "a file grew past %zu bytes\n", writeLimit_);
      std::abort();
    }
    // Within the limit, so within size_t; a write past the end leaves zeros before it.
    const std::size_t end = static_cast<std::size_t>(position_) + bytes.size();
    if (content_->size() < end) content_->resize(end);
    std::copy(bytes.begin(), bytes.end(),
              content_->begin() + static_cast<std::ptrdiff_t>(position_));
    position_ = end;
    return true;
  }

  bool seek(std::int64_t offset, SeekOrigin origin) override {
    const std::uint64_t base = origin == SeekOrigin::Start     ? 0
                               : origin == SeekOrigin::Current ? position_
                                                               : content_->size();
    // As lseek: no position before the start, nor one past what an offset can say.
    const auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (offset < 0 ? base < static_cast<std::uint64_t>(-(offset + 1)) + 1
                   : base > limit - static_cast<std::uint64_t>(offset)) {
      return failWith(kRefused);
    }
    position_ = base + static_cast<std::uint64_t>(offset);
    return true;
  }

  std::optional<std::uint64_t> tell() override { return position_; }
  bool flush() override { return true; }
  bool close() override { return true; }

 private:
  std::shared_ptr<Content> content_;
  bool writable_;
  std::size_t writeLimit_;
  std::uint64_t position_ = 0;
};

// Counts itself among the file system's holds while it lives.
class MemoryFileSystem::Hold final : public FolderHold {
 public:
  explicit Hold(std::shared_ptr<std::size_t> held) : held_(std::move(held)) { ++*held_; }
  ~Hold() override { --*held_; }

 private:
  std::shared_ptr<std::size_t> held_;
};

MemoryFileSystem::MemoryFileSystem(const Tree& tree, std::size_t writeLimit)
    : writeLimit_(writeLimit) {
  for (const auto& [path, content] : tree) {
    const std::string name = backslashed(path);
    for (std::string_view folder = folderOf(name); !folder.empty(); folder = folderOf(folder)) {
      folders_.emplace(folder);
    }
    if (content == kFolder) {
      folders_.insert(name);
    } else if (content.starts_with(kLinkStart) && content.ends_with(kLinkEnd)) {
      links_[name] = backslashed(
          content.substr(kLinkStart.size(), content.size() - kLinkStart.size() - kLinkEnd.size()));
    } else {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(content.data());
      files_[name] = std::make_shared<Content>(bytes, bytes + content.size());
    }
  }
}

std::string_view MemoryFileSystem::folderOf(std::string_view name) {
  const std::size_t slash = name.rfind('\\');
  return slash == std::string_view::npos ? std::string_view() : name.substr(0, slash);
}

Tree MemoryFileSystem::visible() const {
  Tree tree;
  for (const std::string& folder : folders_) {
    tree[slashed(folder)] = kFolder;
  }
  for (const auto& [name, target] : links_) {
    tree[slashed(name)] = std::string(kLinkStart) + slashed(target) + std::string(kLinkEnd);
  }
  for (const auto& [name, content] : files_) {
    tree[slashed(name)] =
        std::string(reinterpret_cast<const char*>(content->data()), content->size());
  }
  return tree;
}

std::optional<std::string> MemoryFileSystem::followed(const std::string& name, bool last) const {
  std::string path = name;
  for (int depth = 0; depth <= kLinkDepth; ++depth) {
    // The first part of the path, from the top, that is a link, replaced by its target.
    bool replaced = false;
    for (std::size_t end = path.find('\\');; end = path.find('\\', end + 1)) {
      if (end == std::string::npos && !last) break;
      const auto link = links_.find(std::string_view(path).substr(0, end));
      if (link != links_.end()) {
        path = link->second + (end == std::string::npos ? "" : path.substr(end));
        replaced = true;
        break;
      }
      if (end == std::string::npos) break;
    }
    if (!replaced) return path;
  }
  return std::nullopt;
}

std::unique_ptr<File> MemoryFileSystem::createNew(const std::string& name) {
  const std::optional<std::string> path = followed(name, false);
  if (!path || !isFree(*path)) {
    failWith(kRefused);
    return nullptr;
  }
  auto content = std::make_shared<Content>();
  files_[*path] = content;
  return std::make_unique<OpenFile>(std::move(content), true, writeLimit_);
}

bool MemoryFileSystem::createFolder(const std::string& name) {
  const std::optional<std::string> path = followed(name, false);
  if (!path || !isFree(*path)) return failWith(kRefused);
  folders_.insert(*path);
  return true;
}

bool MemoryFileSystem::createLink(const std::string& name, const std::string& target) {
  const std::optional<std::string> path = followed(name, false);
  if (!path || !isFree(*path)) return false;
  links_[*path] = target;
  return true;
}

std::unique_ptr<File> MemoryFileSystem::createFresh(const std::string& name) {
  if (const std::optional<std::string> path = followed(name, false)) {
    files_.erase(*path);
    links_.erase(*path);
  }
  return createNew(name);
}

std::unique_ptr<File> MemoryFileSystem::openForReading(const std::string& name) {
  const std::optional<std::string> path = followed(name, true);
  const auto found = path ? files_.find(*path) : files_.end();
  if (found == files_.end()) {
    failWith(kRefused);
    return nullptr;
  }
  return std::make_unique<OpenFile>(found->second, false, writeLimit_);
}

bool MemoryFileSystem::deleteFile(const std::string& name) {
  const std::optional<std::string> path = followed(name, false);
  return (path && files_.erase(*path) + links_.erase(*path) == 1) || failWith(kRefused);
}

bool MemoryFileSystem::replaceFile(const std::string& source, const std::string& target) {
  const std::optional<std::string> from = followed(source, false);
  const std::optional<std::string> to = followed(target, false);
  const auto found = from ? files_.find(*from) : files_.end();
  if (found == files_.end() || !to || !holdsFolder(folderOf(*to)) || holdsFolder(*to)) {
    return failWith(kRefused);
  }
  std::shared_ptr<Content> content = std::move(found->second);
  files_.erase(found);
  links_.erase(*to);
  files_[*to] = std::move(content);
  return true;
}

bool MemoryFileSystem::canReplace(const std::string& target) {
  const std::optional<std::string> path = followed(target, false);
  return (path && !holdsFolder(*path)) || failWith(kRefused);
}

void MemoryFileSystem::syncFolderOf(const std::string&) {}

std::optional<NameLookup> MemoryFileSystem::lookAt(const std::string& name, bool hold) {
  const std::optional<std::string> path = followed(name, false);
  if (!path) {
    failWith(kRefused);
    return std::nullopt;
  }
  NameLookup found;
  if (const auto link = links_.find(*path); link != links_.end()) {
    found.kind = EntryKind::Link;
    found.link = "a link to " + link->second;
  } else if (holdsFolder(*path)) {
    found.kind = EntryKind::Folder;
    if (hold) found.hold = std::make_unique<Hold>(held_);
  } else if (files_.count(*path)) {
    found.kind = EntryKind::File;
  }
  return found;
}

bool MemoryFileSystem::isFree(const std::string& name) const {
  return holdsFolder(folderOf(name)) && !holdsFolder(name) && !files_.count(name) &&
         !links_.count(name);
}

bool MemoryFileSystem::holdsFolder(std::string_view name) const {
  return name.empty() || folders_.count(name);
}
