#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "engine/file_system.h"
#include "engine/windows1251.h"

namespace {

// The key of a name in a folder's index: its Windows-1251 bytes lower-cased; nothing for a
// name that Windows-1251 cannot spell, which no payload name finds.
std::optional<std::string> caseKey(const std::string& name) {
  std::optional<std::string> key = utf8ToWindows1251(name);
  if (key) key = lowerCaseName(std::move(*key));
  return key;
}

// `path` split after its last '/': the folder (empty for the current one) and the name.
std::pair<std::string, std::string> splitPath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// `folder` (empty, or ending in '/') as a path that opens it: "." for the current one.
std::string folderPath(const std::string& folder) { return folder.empty() ? "." : folder; }

// The entries of folders by their names ignoring case, as Windows finds them: each folder's
// read once, kept up to date with what this file system makes and removes there, and read
// again when the folder changed otherwise (its modification time is not the one last seen).
// Finding a file of a name that is not there costs no read of its folder but the first.
class FolderIndex {
 public:
  // The entry of `folder` (empty, or ending in '/') that is `name` ignoring case; nothing when
  // there is none.
  std::optional<std::string> find(const std::string& folder, const std::string& name) {
    const std::optional<std::string> key = caseKey(name);
    if (!key) return std::nullopt;
    const std::lock_guard<std::mutex> lock(mutex_);
    const Listing* listing = current(folder);
    if (listing == nullptr) return std::nullopt;
    const auto found = listing->entries.find(*key);
    if (found == listing->entries.end()) return std::nullopt;
    return found->second;
  }

  // This file system made (`present`) or removed the entry `name` of `folder`.
  void changed(const std::string& folder, const std::string& name, bool present) {
    const std::optional<std::string> key = caseKey(name);
    const std::lock_guard<std::mutex> lock(mutex_);
    struct stat status;
    if (::stat(folderPath(folder).c_str(), &status) != 0) return;
    const auto listing = listings_.find({status.st_dev, status.st_ino});
    if (listing == listings_.end()) return;
    if (key && present) listing->second.entries.insert_or_assign(*key, name);
    if (key && !present) {
      const auto entry = listing->second.entries.find(*key);
      if (entry != listing->second.entries.end() && entry->second == name) {
        listing->second.entries.erase(entry);
      }
    }
    listing->second.modified = status.st_mtim;
  }

 private:
  struct Listing {
    timespec modified{};
    std::unordered_map<std::string, std::string> entries;  // by caseKey
  };

  // The listing of `folder`, read anew where it changed since; null where it cannot be read.
  const Listing* current(const std::string& folder) {
    struct stat status;
    if (::stat(folderPath(folder).c_str(), &status) != 0) return nullptr;
    Listing& listing = listings_[{status.st_dev, status.st_ino}];
    if (!listing.entries.empty() && listing.modified.tv_sec == status.st_mtim.tv_sec &&
        listing.modified.tv_nsec == status.st_mtim.tv_nsec) {
      return &listing;
    }
    DIR* const entries = ::opendir(folderPath(folder).c_str());
    if (entries == nullptr) return nullptr;
    listing.entries.clear();
    while (const dirent* entry = ::readdir(entries)) {
      if (const std::optional<std::string> key = caseKey(entry->d_name)) {
        listing.entries.emplace(*key, entry->d_name);
      }
    }
    ::closedir(entries);
    listing.modified = status.st_mtim;
    return &listing;
  }

  std::mutex mutex_;
  std::map<std::pair<dev_t, ino_t>, Listing> listings_;
};

FolderIndex& folderIndex() {
  static FolderIndex index;
  return index;
}

// `name` as the folder `folder` (empty, or ending in '/') spells it: Windows compares names
// ignoring case, so where the folder holds no entry of that very name but one that is the same
// ignoring case, that one's name; else `name` itself. Both are UTF-8.
std::string spellingIn(const std::string& folder, const std::string& name) {
  struct stat status;
  if (::lstat((folder + name).c_str(), &status) == 0 || errno != ENOENT) return name;
  std::optional<std::string> found = folderIndex().find(folder, name);
  // An entry that another removed since the folder was read is no spelling.
  if (!found || ::lstat((folder + *found).c_str(), &status) != 0) return name;
  return *found;
}

// The path of `name` (posixPathOf) under `root` (empty for the current folder, or a folder's
// path ending in '/'; an absolute name leaves it), each of its folders and its file below
// `root` found as Windows finds them, ignoring case; nothing, with errno set to EILSEQ, when no
// path spells it.
std::optional<std::string> nativePath(const std::string& root, const std::string& name) {
  const std::optional<std::string> path = posixPathOf(name);
  if (!path) {
    errno = EILSEQ;
    return path;
  }
  const bool absolute = path->starts_with('/');
  std::string found = absolute ? std::string(1, '/') : root;
  std::size_t start = absolute ? 1 : 0;
  for (;;) {
    const std::size_t end = path->find('/', start);
    found += spellingIn(found, path->substr(start, end - start));
    if (end == std::string::npos) return found;
    found += '/';
    start = end + 1;
  }
}

// Tells the index that this file system made (`present`) or removed the file at `path`.
void noteChange(const std::string& path, bool present) {
  const auto [folder, name] = splitPath(path);
  folderIndex().changed(folder, name, present);
}

class PosixFile final : public File {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  std::optional<std::size_t> read(std::span<std::uint8_t> buffer) override {
    std::size_t total = 0;
    while (total < buffer.size()) {
      const ssize_t got = ::read(fd_, buffer.data() + total, buffer.size() - total);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        failWith(static_cast<SystemError>(errno));
        return std::nullopt;
      }
      if (got == 0) break;
      total += static_cast<std::size_t>(got);
    }
    position_ += total;
    return total;
  }

  bool write(ByteView bytes) override {
    // A short write is no failure on POSIX: go on until all is written or an error comes.
    while (!bytes.empty()) {
      const ssize_t written = ::write(fd_, bytes.data(), std::min(bytes.size(), kWritePiece));
      if (written < 0 && errno == EINTR) continue;
      // write() reports a full device by writing nothing; that is ENOSPC.
      if (written <= 0) return failWith(static_cast<SystemError>(written < 0 ? errno : ENOSPC));
      bytes = bytes.subspan(static_cast<std::size_t>(written));
      position_ += static_cast<std::uint64_t>(written);
    }
    startWriteBack();
    return true;
  }

  bool seek(std::int64_t offset, SeekOrigin origin) override {
    const int whence = origin == SeekOrigin::Start     ? SEEK_SET
                       : origin == SeekOrigin::Current ? SEEK_CUR
                                                       : SEEK_END;
    const off_t position = ::lseek(fd_, static_cast<off_t>(offset), whence);
    if (position < 0) return failedNow();
    position_ = writtenBack_ = static_cast<std::uint64_t>(position);
    return true;
  }

  std::optional<std::uint64_t> tell() override {
    const off_t position = ::lseek(fd_, 0, SEEK_CUR);
    if (position < 0) {
      failedNow();
      return std::nullopt;
    }
    return static_cast<std::uint64_t>(position);
  }

  bool flush() override { return ::fsync(fd_) == 0 || failedNow(); }

  bool close() override {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 || failedNow();
  }

 private:
  // Keeps errno as the reason of the call that is failing; false.
  bool failedNow() { return failWith(static_cast<SystemError>(errno)); }

  // Once another piece of kWriteBackPiece bytes was written since the last time, starts writing
  // it to the disk, without waiting: the flush then finds little left to write, and a long
  // file is written to the disk while it is still being written. A hint: what it fails to
  // start, the flush writes, and reports where that fails.
  void startWriteBack() {
    if (position_ - writtenBack_ < kWriteBackPiece) return;
    ::sync_file_range(fd_, static_cast<off_t>(writtenBack_),
                      static_cast<off_t>(position_ - writtenBack_), SYNC_FILE_RANGE_WRITE);
    writtenBack_ = position_;
  }

  static constexpr std::uint64_t kWriteBackPiece = 8 << 20;
  // The most that one write() is given. The page cache takes pages as large as a write, up to
  // 2 MiB; large pages come from large free blocks, which a virtual machine hands back to its
  // host and which the host must then supply afresh, at a cost that shows in the write. Pieces
  // of 256 KiB were measured faster than pieces of 1 MiB or more.
  static constexpr std::size_t kWritePiece = 256 * 1024;

  int fd_;
  std::uint64_t position_ = 0;     // where the next byte goes, as far as this file knows
  std::uint64_t writtenBack_ = 0;  // where the bytes start whose writing back is not started
};

// The folder that holds `path`, with its closing slash; "." for a name of the current folder.
std::string folderOf(const std::string& path) { return folderPath(splitPath(path).first); }

// The file system of names under `root` (see nativePath).
class PosixFileSystem final : public FileSystem {
 public:
  explicit PosixFileSystem(std::string root = {}) : root_(std::move(root)) {}

  bool createFolder(const std::string& name) override {
    const std::optional<std::string> path = nativePath(root_, name);
    if (!path || ::mkdir(path->c_str(), 0777) != 0) return failedNow();
    noteChange(*path, true);
    return true;
  }

  std::unique_ptr<File> createFresh(const std::string& name) override {
    const std::optional<std::string> path = nativePath(root_, name);
    if (!path) return failedToOpen();
    if (::unlink(path->c_str()) == 0) noteChange(*path, false);
    std::unique_ptr<File> file = openFile(*path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW);
    if (file) noteChange(*path, true);
    return file;
  }

  std::unique_ptr<File> openForReading(const std::string& name) override {
    const std::optional<std::string> path = nativePath(root_, name);
    if (!path) return failedToOpen();
    return openFile(*path, O_RDONLY);
  }

  bool deleteFile(const std::string& name) override {
    const std::optional<std::string> path = nativePath(root_, name);
    if (!path || ::unlink(path->c_str()) != 0) return failedNow();
    noteChange(*path, false);
    return true;
  }

  // A file that no one may write counts as read-only, as Windows' attribute does there: it is
  // not replaced.
  bool replaceFile(const std::string& source, const std::string& target) override {
    const std::optional<std::string> from = nativePath(root_, source);
    const std::optional<std::string> to = nativePath(root_, target);
    if (!from || !to) return failedNow();
    struct stat status;
    if (::lstat(to->c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
        (status.st_mode & 0222) == 0) {
      return failWith(EACCES);
    }
    if (::rename(from->c_str(), to->c_str()) != 0) return failedNow();
    noteChange(*from, false);
    noteChange(*to, true);
    return true;
  }

  bool canReplace(const std::string& target) override {
    const std::optional<std::string> path = nativePath(root_, target);
    if (!path) return failedNow();
    struct stat status;
    if (::lstat(path->c_str(), &status) != 0) return errno == ENOENT || failedNow();
    if (S_ISDIR(status.st_mode)) return failWith(EISDIR);
    if (S_ISREG(status.st_mode) && (status.st_mode & 0222) == 0) return failWith(EACCES);
    return ::access(folderOf(*path).c_str(), W_OK | X_OK) == 0 || failedNow();
  }

  // Nothing on POSIX holds a folder against rename: a folder is looked at, not held.
  std::optional<NameLookup> lookAt(const std::string& name, bool) override {
    const std::optional<std::string> path = nativePath(root_, name);
    struct stat status;
    if (!path || ::lstat(path->c_str(), &status) != 0) {
      if (path && (errno == ENOENT || errno == ENOTDIR)) return NameLookup{};
      failedNow();
      return std::nullopt;
    }
    NameLookup found;
    if (S_ISLNK(status.st_mode)) {
      found.kind = EntryKind::Link;
      found.link = "a symbolic link";
      std::string target(PATH_MAX, '\0');
      const ssize_t length = ::readlink(path->c_str(), target.data(), target.size());
      if (length > 0) found.link += " to " + target.substr(0, static_cast<std::size_t>(length));
    } else {
      found.kind = S_ISDIR(status.st_mode) ? EntryKind::Folder : EntryKind::File;
    }
    return found;
  }

  void syncFolderOf(const std::string& name) override {
    const std::optional<std::string> path = nativePath(root_, name);
    if (!path) return;
    const int fd = ::open(folderOf(*path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
  }

 private:
  std::unique_ptr<File> openFile(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), O_CLOEXEC | flags, 0666);
    if (fd < 0) return failedToOpen();
    return std::make_unique<PosixFile>(fd);
  }

  std::unique_ptr<File> failedToOpen() {
    failedNow();
    return nullptr;
  }

  // Keeps errno as the reason of the operation that is failing; false.
  bool failedNow() { return failWith(static_cast<SystemError>(errno)); }

  std::string root_;
};

}  // namespace

FileSystem& systemFileSystem() {
  static PosixFileSystem fileSystem;
  return fileSystem;
}

FileSystem& windows1251FileSystem() { return systemFileSystem(); }

std::unique_ptr<FileSystem> windows1251FileSystemIn(const std::filesystem::path& folder) {
  return std::make_unique<PosixFileSystem>((std::filesystem::absolute(folder) / "").string());
}
