/*
 * Keeps a whole file system in memory as a tree of shared nodes, filled from a Tree and turned
 * back into one for comparison. It can be reached in two ways: by full names, which are resolved
 * from the top at each call, and through the disk, whose folders hold on to a node and take single
 * name parts. Both end in the same helpers, which work on one folder node and leave setting the
 * error to their callers. Since folders and files are shared pointers, an opened one lives on when
 * its name is moved or deleted. Further methods create links and move folders, so that a test can
 * change the tree under an engine that holds part of it.
 */
#include "tests/support/memory_file_system.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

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

// The part of `name` after its last backslash.
std::string lastPart(std::string_view name) {
  const std::size_t slash = name.rfind('\\');
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

}  // namespace

// A content and a position in it; the content outlives its name.
class MemoryFileSystem::OpenFile final : public File {
 public:
  // Shares the content with the node, so two handles on one file see each other's writes, and
  // deleting the name leaves the bytes to whoever has them open.
  OpenFile(std::shared_ptr<Content> content, bool writable, std::size_t writeLimit)
      : content_(std::move(content)), writable_(writable), writeLimit_(writeLimit) {}

  std::optional<std::size_t> read(std::span<std::uint8_t> buffer) override {
    const std::size_t size = content_->size();
    // A position at or past the end reads nothing; without this check the subtraction below would
    // wrap to a huge size.
    if (position_ >= size) return std::size_t{0};
    const std::size_t got = std::min(buffer.size(), size - static_cast<std::size_t>(position_));
    std::copy_n(content_->begin() + static_cast<std::ptrdiff_t>(position_), got, buffer.begin());
    position_ += got;
    return got;
  }

  bool write(ByteView bytes) override {
    if (!writable_) return failWith(kRefused);
    // Compares by subtraction, since position plus length could wrap; the first test makes sure
    // the subtraction itself cannot. With a limit of 10, writing 4 bytes at position 6 is allowed
    // and at position 7 is not.
    if (bytes.size() > writeLimit_ || position_ > writeLimit_ - bytes.size()) {
      // Ends the whole process, because a runaway write is not a failure the engine should get to
      // handle.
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
    // Adding 1 before negating lets the lowest 64-bit value be negated without overflow. From base
    // 3, an offset of -3 needs 3 and passes, while -4 needs 4 and is refused.
    if (offset < 0 ? base < static_cast<std::uint64_t>(-(offset + 1)) + 1
                   : base > limit - static_cast<std::uint64_t>(offset)) {
      return failWith(kRefused);
    }
    // A negative offset becomes a large unsigned number and the sum wraps back to the right place:
    // 10 and -3 give 7. The check above makes sure the result is in range.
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

// A file, a folder, a link, or a folder turned into a link where it stands.
struct MemoryFileSystem::Node {
  // Stays true when turnIntoLink() makes the folder a link, so code that must tell the two apart
  // also looks at `link`.
  bool folder = false;
  // The transparent comparison lets nodeAt() look up a part as a string_view without building a
  // string.
  std::map<std::string, std::shared_ptr<Node>, std::less<>> entries;  // a folder's
  std::shared_ptr<Content> content;                                   // a file's
  std::optional<std::string> link;  // where a link leads: a name from the top
};

// A folder held by its node, which it reaches wherever the node went; counts itself among the
// file system's holds while it lives.
class MemoryFileSystem::HeldFolder final : public Folder {
 public:
  // Shares ownership of the node, so the folder stays usable even after it has left the tree. The
  // file system is held by plain reference and has to outlive this object.
  HeldFolder(MemoryFileSystem& files, std::shared_ptr<Node> folder, Links links)
      : files_(files), folder_(std::move(folder)), links_(links) {
    ++*files_.held_;
  }
  ~HeldFolder() override { --*files_.held_; }

  // Reports a link as a link even where links are followed, since it looks at the entry itself and
  // does not go through entry().
  std::optional<NameLookup> lookAt(const std::string& part) override {
    return lookAtIn(*folder_, part);
  }

  std::unique_ptr<Folder> openFolder(const std::string& part) override {
    // Where links are followed this is already the target, so the new hold is on the folder the
    // link led to at this moment.
    const std::shared_ptr<Node> found = entry(part);
    if (!found || !found->folder) return refused<Folder>(found);
    return std::make_unique<HeldFolder>(files_, found, links_);
  }

  bool createFolder(const std::string& part) override {
    // Any entry under this name refuses the call, be it a file, a folder or a link.
    if (folder_->entries.count(part)) return failWith(kRefused);
    folder_->entries[part] = std::make_shared<Node>(Node{true, {}, {}, {}});
    return true;
  }

  std::unique_ptr<File> createFresh(const std::string& part) override {
    // The result is not needed: with nothing there the way is free, and a folder that could not be
    // deleted makes the creation below fail.
    files_.deleteIn(*folder_, part);
    std::unique_ptr<File> file = files_.createIn(*folder_, part);
    if (!file) failWith(kRefused);
    return file;
  }

  std::unique_ptr<File> openForReading(const std::string& part) override {
    const std::shared_ptr<Node> found = entry(part);
    if (!found || !found->content) return refused<File>(found);
    // The handle gets the content itself, so a later replacement of the name does not change what
    // it reads.
    return std::make_unique<OpenFile>(found->content, false, files_.writeLimit_);
  }

  bool deleteFile(const std::string& part) override {
    return files_.deleteIn(*folder_, part) || failWith(kRefused);
  }

  bool replaceFile(const std::string& source, const std::string& target) override {
    return files_.replaceIn(*folder_, source, target) || failWith(kRefused);
  }

  bool canReplace(const std::string& part) override {
    const auto found = folder_->entries.find(part);
    // A link can be replaced even if its node is also marked as a folder, because the link itself
    // gives way and not what it leads to.
    return found == folder_->entries.end() || !found->second->folder ||
           found->second->link.has_value() || failWith(kRefused);
  }

  void sync() override {}

 private:
  // What `part` stands for: a link's target where links are followed, the link itself where
  // they are refused; null where nothing is there.
  std::shared_ptr<Node> entry(const std::string& part) const {
    const auto found = folder_->entries.find(part);
    if (found == folder_->entries.end()) return nullptr;
    // The target is a name from the top, not from this folder. A link that leads nowhere gives
    // null and looks to the callers like a missing name.
    if (found->second->link && links_ == Links::Followed) {
      return files_.nodeAt(*found->second->link, true);
    }
    return found->second;
  }

  // The failure of an open that found `found`: a link where links are refused, or nothing fit.
  template <typename Opened>
  std::unique_ptr<Opened> refused(const std::shared_ptr<Node>& found) {
    // A link made by createLink() has neither the folder mark nor a content, so both kinds of open
    // end here and report it as a link instead of as something missing.
    failWith(found && found->link ? kErrorLink : kRefused);
    return nullptr;
  }

  MemoryFileSystem& files_;
  std::shared_ptr<Node> folder_;
  Links links_;
};

class MemoryFileSystem::MemoryDisk final : public Disk {
 public:
  explicit MemoryDisk(MemoryFileSystem& files) : files_(files) {}

  // Cannot fail, as the top node lives as long as the file system; the error is left untouched.
  std::unique_ptr<Folder> openTop(Links links, SystemError&) override {
    return std::make_unique<HeldFolder>(files_, files_.top_, links);
  }

  // There is nothing outside the tree in memory, so no other root can be opened.
  std::unique_ptr<Folder> openRoot(const std::string&, SystemError& error) override {
    error = kRefused;
    return nullptr;
  }

 private:
  MemoryFileSystem& files_;
};

// Missing parent folders are created on the way, so a tree may list d/e/f.txt alone. The disk
// object merely stores the reference to this file system and can therefore be made before the tree
// is filled.
MemoryFileSystem::MemoryFileSystem(const Tree& tree, std::size_t writeLimit)
    : writeLimit_(writeLimit),
      top_(std::make_shared<Node>(Node{true, {}, {}, {}})),
      disk_(std::make_unique<MemoryDisk>(*this)) {
  for (const auto& [path, content] : tree) {
    const std::string name = backslashed(path);
    std::shared_ptr<Node> folder = top_;
    const std::string_view folderName = folderOf(name);
    for (const std::string_view part : nameComponents(folderName)) {
      // A name without a folder part belongs directly in the top folder, and no entry may be made
      // for the empty part.
      if (folderName.empty()) break;
      // A reference to the slot in the map: a new slot holds null, and filling it on the next line
      // is what puts the folder into the tree.
      std::shared_ptr<Node>& next = folder->entries[std::string(part)];
      if (!next) next = std::make_shared<Node>(Node{true, {}, {}, {}});
      folder = next;
    }
    std::shared_ptr<Node>& node = folder->entries[lastPart(name)];
    // A node that already stands here is kept, along with the entries it holds.
    if (!node) node = std::make_shared<Node>();
    if (content == kFolder) {
      node->folder = true;
    } else if (content.starts_with(kLinkStart) && content.ends_with(kLinkEnd)) {
      // Cuts the target out from between the two markers: <link to a/b> has 13 characters, less 9
      // in front and 1 behind leaves the 3 of a/b, stored as a\b.
      node->link = backslashed(
          content.substr(kLinkStart.size(), content.size() - kLinkStart.size() - kLinkEnd.size()));
    } else {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(content.data());
      // The content is a copy of the string's bytes, zeros included, since both ends are given as
      // pointers.
      node->content = std::make_shared<Content>(bytes, bytes + content.size());
    }
  }
}

MemoryFileSystem::~MemoryFileSystem() = default;

// The result points into the argument, so the name has to outlive it. A name without a backslash
// gives an empty view, which nodeAt() takes as the top folder.
std::string_view MemoryFileSystem::folderOf(std::string_view name) {
  const std::size_t slash = name.rfind('\\');
  return slash == std::string_view::npos ? std::string_view() : name.substr(0, slash);
}

Tree MemoryFileSystem::visible() const {
  Tree tree;
  // A named std::function, because the lambda has to call itself for nested folders.
  const std::function<void(const Node&, const std::string&)> list = [&](const Node& folder,
                                                                        const std::string& path) {
    for (const auto& [part, node] : folder.entries) {
      const std::string name = path + part;
      // Asked before the folder mark, as a folder turned into a link carries both and must show as
      // a link.
      if (node->link) {
        tree[name] = std::string(kLinkStart) + slashed(*node->link) + std::string(kLinkEnd);
      } else if (node->folder) {
        tree[name] = kFolder;
      } else {
        tree[name] = std::string(reinterpret_cast<const char*>(node->content->data()),
                                 node->content->size());
      }
      // Such a converted folder is still listed into, so anything created in it through an earlier
      // hold shows up under its name.
      if (node->folder) list(*node, name + "/");
    }
  };
  list(*top_, "");
  return tree;
}

// Walks the name part by part from the top. With followLast false, a link at the very end is
// returned as itself; links on the way are followed in either case.
std::shared_ptr<MemoryFileSystem::Node> MemoryFileSystem::nodeAt(std::string_view name,
                                                                 bool followLast, int depth) const {
  // Each link followed goes one level deeper, so links that lead in a circle end in null instead
  // of endless recursion.
  if (depth > kLinkDepth) return nullptr;
  std::shared_ptr<Node> node = top_;
  if (name.empty()) return node;
  const std::vector<std::string_view> parts = nameComponents(name);
  for (std::size_t index = 0; index < parts.size(); ++index) {
    // Something that is not a folder has been reached with parts still to go, so the name leads
    // nowhere.
    if (!node->folder) return nullptr;
    const auto found = node->entries.find(parts[index]);
    if (found == node->entries.end()) return nullptr;
    node = found->second;
    // For a\b where a links to d, the first part has another one after it, so the node becomes d
    // and b is then looked up in d.
    if (node->link && (index + 1 < parts.size() || followLast)) {
      node = nodeAt(*node->link, true, depth + 1);
      if (!node) return nullptr;
    }
  }
  return node;
}

std::shared_ptr<MemoryFileSystem::Node> MemoryFileSystem::folderNodeOf(
    std::string_view name) const {
  // Links in the folder part are followed, but the last part is left to the caller. That is why
  // deleting or replacing a name affects a link itself and not its target.
  std::shared_ptr<Node> folder = nodeAt(folderOf(name), true);
  return folder && folder->folder ? folder : nullptr;
}

std::unique_ptr<File> MemoryFileSystem::createIn(Node& folder, const std::string& part) {
  // Does not overwrite: a caller that wants a fresh file deletes the old one first.
  if (folder.entries.count(part)) return nullptr;
  auto content = std::make_shared<Content>();
  // The node takes its share of the content before the next line moves the local pointer into the
  // handle.
  folder.entries[part] = std::make_shared<Node>(Node{false, {}, content, {}});
  return std::make_unique<OpenFile>(std::move(content), true, writeLimit_);
}

bool MemoryFileSystem::deleteIn(Node& folder, const std::string& part) {
  const auto found = folder.entries.find(part);
  // A real folder is refused, while a link goes even when it was once a folder. Its target is not
  // touched.
  if (found == folder.entries.end() || (found->second->folder && !found->second->link)) {
    return false;
  }
  folder.entries.erase(found);
  return true;
}

bool MemoryFileSystem::replaceIn(Node& folder, const std::string& source,
                                 const std::string& target) {
  const auto from = folder.entries.find(source);
  // The source must be a file itself; a link has no content and is refused rather than followed.
  if (from == folder.entries.end() || !from->second->content) return false;
  const auto to = folder.entries.find(target);
  if (to != folder.entries.end() && to->second->folder && !to->second->link) return false;
  // Takes a share of the node before its entry is erased. If source and target are the same name,
  // `to` is invalid after the erase, so it is not used again and the entry is put back by name.
  std::shared_ptr<Node> moved = from->second;
  folder.entries.erase(from);
  folder.entries[target] = std::move(moved);
  return true;
}

NameLookup MemoryFileSystem::lookAtIn(const Node& folder, const std::string& part) {
  NameLookup found;
  const auto entry = folder.entries.find(part);
  // The default lookup stands for nothing found, which is an answer and not an error.
  if (entry == folder.entries.end()) return found;
  if (entry->second->link) {
    found.kind = EntryKind::Link;
    found.link = "a link to " + *entry->second->link;
  } else {
    found.kind = entry->second->folder ? EntryKind::Folder : EntryKind::File;
  }
  return found;
}

// A missing folder and a name already taken end alike: no file, and the error set.
std::unique_ptr<File> MemoryFileSystem::createNew(const std::string& name) {
  const std::shared_ptr<Node> folder = folderNodeOf(name);
  std::unique_ptr<File> file = folder ? createIn(*folder, lastPart(name)) : nullptr;
  if (!file) failWith(kRefused);
  return file;
}

bool MemoryFileSystem::createFolder(const std::string& name) {
  const std::shared_ptr<Node> folder = folderNodeOf(name);
  const std::string part = lastPart(name);
  if (!folder || folder->entries.count(part)) return failWith(kRefused);
  folder->entries[part] = std::make_shared<Node>(Node{true, {}, {}, {}});
  return true;
}

// The target is stored as given and not looked up, so a link may lead nowhere or in a circle. Like
// the two methods below it reports failure by its result alone and sets no error.
bool MemoryFileSystem::createLink(const std::string& name, const std::string& target) {
  const std::shared_ptr<Node> folder = folderNodeOf(name);
  const std::string part = lastPart(name);
  if (!folder || folder->entries.count(part)) return false;
  folder->entries[part] = std::make_shared<Node>(Node{false, {}, {}, target});
  return true;
}

// Moves the node itself, so a HeldFolder opened earlier keeps working in it at its new place,
// whereas the old full name stops resolving.
bool MemoryFileSystem::moveFolder(const std::string& name, const std::string& to) {
  const std::shared_ptr<Node> from = folderNodeOf(name);
  const std::shared_ptr<Node> into = folderNodeOf(to);
  // Unlike a file replacement, the move does not overwrite anything at the new name.
  if (!from || !into || into->entries.count(lastPart(to))) return false;
  const auto found = from->entries.find(lastPart(name));
  if (found == from->entries.end() || !found->second->folder) return false;
  std::shared_ptr<Node> moved = found->second;
  from->entries.erase(found);
  into->entries[lastPart(to)] = std::move(moved);
  return true;
}

bool MemoryFileSystem::turnIntoLink(const std::string& name, const std::string& target) {
  const std::shared_ptr<Node> folder = folderNodeOf(name);
  if (!folder) return false;
  const auto found = folder->entries.find(lastPart(name));
  // Only an empty folder that is not yet a link qualifies, so no entries vanish behind the link.
  if (found == folder->entries.end() || !found->second->folder || found->second->link ||
      !found->second->entries.empty()) {
    return false;
  }
  // The node stays the same object: a hold taken earlier still works in the old folder, while full
  // names that pass through it now go to the target.
  found->second->link = target;
  return true;
}

Disk& MemoryFileSystem::disk() { return *disk_; }

std::unique_ptr<File> MemoryFileSystem::createFresh(const std::string& name) {
  // The deletion may fail without consequence: if the name is still taken, createNew() refuses and
  // sets the error.
  if (const std::shared_ptr<Node> folder = folderNodeOf(name)) deleteIn(*folder, lastPart(name));
  return createNew(name);
}

std::unique_ptr<File> MemoryFileSystem::openForReading(const std::string& name) {
  // Here the last part is followed too, so opening a link reads the file it leads to.
  const std::shared_ptr<Node> found = nodeAt(name, true);
  if (!found || !found->content) {
    failWith(kRefused);
    return nullptr;
  }
  return std::make_unique<OpenFile>(found->content, false, writeLimit_);
}

bool MemoryFileSystem::deleteFile(const std::string& name) {
  const std::shared_ptr<Node> folder = folderNodeOf(name);
  return (folder && deleteIn(*folder, lastPart(name))) || failWith(kRefused);
}

// Follows the rules of replaceIn(), but the two names may lie in different folders, each found
// through its own links.
bool MemoryFileSystem::replaceFile(const std::string& source, const std::string& target) {
  const std::shared_ptr<Node> from = folderNodeOf(source);
  const std::shared_ptr<Node> to = folderNodeOf(target);
  if (!from || !to) return failWith(kRefused);
  const auto found = from->entries.find(lastPart(source));
  if (found == from->entries.end() || !found->second->content) return failWith(kRefused);
  const auto there = to->entries.find(lastPart(target));
  if (there != to->entries.end() && there->second->folder && !there->second->link) {
    return failWith(kRefused);
  }
  // The share is taken before the erase. Both checks on the target are done by now, so a refused
  // call has changed nothing.
  std::shared_ptr<Node> moved = found->second;
  from->entries.erase(found);
  to->entries[lastPart(target)] = std::move(moved);
  return true;
}

// Changes nothing; it answers whether the target would stand in the way, which a real folder does
// and a file, a link or a free name does not.
bool MemoryFileSystem::canReplace(const std::string& target) {
  const std::shared_ptr<Node> folder = folderNodeOf(target);
  if (!folder) return failWith(kRefused);
  const auto found = folder->entries.find(lastPart(target));
  return found == folder->entries.end() || !found->second->folder || found->second->link ||
         failWith(kRefused);
}

// Nothing to do, since changes to the tree take effect at once and no loss of power is modelled
// here.
void MemoryFileSystem::syncFolderOf(const std::string&) {}

std::optional<NameLookup> MemoryFileSystem::lookAt(const std::string& name) {
  // The top folder is an entry of no other folder, so it has to be answered before the lookup by
  // parent.
  if (name.empty()) return NameLookup{EntryKind::Folder};
  // Nothing is at a name whose way ends at a missing folder or at a file.
  const std::shared_ptr<Node> folder = folderNodeOf(name);
  return folder ? lookAtIn(*folder, lastPart(name)) : NameLookup{};
}
