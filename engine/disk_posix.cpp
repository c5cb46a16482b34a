#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "engine/disk.h"
#include "engine/windows1251.h"

namespace {

// A descriptor, closed when this is destroyed; -1 for none.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&&) = delete;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The key of a name in a folder's index: its Windows-1251 bytes lower-cased; nothing for a
// name that Windows-1251 cannot spell, which no payload name finds.
std::optional<std::string> caseKey(const std::string& name) {
  std::optional<std::string> key = utf8ToWindows1251(name);
  if (key) key = lowerCaseName(std::move(*key));
  return key;
}

// The entries of folders by their names ignoring case, as Windows finds them: each folder's
// read once, kept up to date with what this disk makes and removes there, and read again when
// the folder changed otherwise (its modification time is not the one last seen). Folders are
// known by their identity (device and inode), whatever their names. Finding a file of a name
// that is not there costs no read of its folder but the first.
class FolderIndex {
 public:
  // The entry of the folder open as `folder` that is `name` ignoring case; nothing when there
  // is none.
  std::optional<std::string> find(int folder, const std::string& name) {
    const std::optional<std::string> key = caseKey(name);
    if (!key) return std::nullopt;
    const std::lock_guard<std::mutex> lock(mutex_);
    const Listing* listing = current(folder);
    if (listing == nullptr) return std::nullopt;
    const auto found = listing->entries.find(*key);
    if (found == listing->entries.end()) return std::nullopt;
    return found->second;
  }

  // This disk made (`present`) or removed the entry `name` of the folder open as `folder`.
  void changed(int folder, const std::string& name, bool present) {
    const std::optional<std::string> key = caseKey(name);
    const std::lock_guard<std::mutex> lock(mutex_);
    struct stat status;
    if (::fstat(folder, &status) != 0) return;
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

  // The listing of the folder open as `folder`, read anew where it changed since; null where
  // it cannot be read.
  const Listing* current(int folder) {
    struct stat status;
    if (::fstat(folder, &status) != 0) return nullptr;
    Listing& listing = listings_[{status.st_dev, status.st_ino}];
    if (!listing.entries.empty() && listing.modified.tv_sec == status.st_mtim.tv_sec &&
        listing.modified.tv_nsec == status.st_mtim.tv_nsec) {
      return &listing;
    }
    UniqueFd again(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!again.valid()) return nullptr;
    DIR* const entries = ::fdopendir(again.get());
    if (entries == nullptr) return nullptr;
    again.release();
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

// `name` (UTF-8) as the folder open as `folder` spells it: Windows compares names ignoring
// case, so where the folder holds no entry of that very name but one that is the same ignoring
// case, that one's name; else `name` itself.
std::string spellingIn(int folder, const std::string& name) {
  struct stat status;
  if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
    return name;
  }
  std::optional<std::string> found = folderIndex().find(folder, name);
  // An entry that another removed since the folder was read is no spelling.
  if (!found || ::fstatat(folder, found->c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return name;
  return *found;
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

// A folder held open by its descriptor. Every name in it is one part, in Windows-1251; it is
// found in the folder as Windows finds it, ignoring case where its own spelling is not there.
class PosixFolder final : public Folder {
 public:
  PosixFolder(UniqueFd folder, Links links) : folder_(std::move(folder)), links_(links) {}

  std::optional<NameLookup> lookAt(const std::string& part) override {
    const std::optional<std::string> name = spelt(part);
    struct stat status;
    if (!name || ::fstatat(folder_.get(), name->c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (name && (errno == ENOENT || errno == ENOTDIR)) return NameLookup{};
      failedNow();
      return std::nullopt;
    }
    NameLookup found;
    if (S_ISLNK(status.st_mode)) {
      found.kind = EntryKind::Link;
      found.link = "a symbolic link";
      std::string target(PATH_MAX, '\0');
      const ssize_t length =
          ::readlinkat(folder_.get(), name->c_str(), target.data(), target.size());
      if (length > 0) found.link += " to " + target.substr(0, static_cast<std::size_t>(length));
    } else {
      found.kind = S_ISDIR(status.st_mode) ? EntryKind::Folder : EntryKind::File;
    }
    return found;
  }

  std::unique_ptr<Folder> openFolder(const std::string& part) override {
    const std::optional<std::string> name = spelt(part);
    if (!name) return failedToOpen<Folder>();
    UniqueFd opened(
        ::openat(folder_.get(), name->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | noFollow()));
    if (!opened.valid()) return failedToOpen<Folder>();
    return std::make_unique<PosixFolder>(std::move(opened), links_);
  }

  bool createFolder(const std::string& part) override {
    const std::optional<std::string> name = spelt(part);
    if (!name || ::mkdirat(folder_.get(), name->c_str(), 0777) != 0) return failedNow();
    folderIndex().changed(folder_.get(), *name, true);
    return true;
  }

  std::unique_ptr<File> createFresh(const std::string& part) override {
    const std::optional<std::string> name = spelt(part);
    if (!name) return failedToOpen<File>();
    if (::unlinkat(folder_.get(), name->c_str(), 0) == 0) {
      folderIndex().changed(folder_.get(), *name, false);
    }
    const int fd = ::openat(folder_.get(), name->c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return failedToOpen<File>();
    folderIndex().changed(folder_.get(), *name, true);
    return std::make_unique<PosixFile>(fd);
  }

  // Opened without waiting, so that a FIFO planted at the name cannot stall the run; anything
  // but a plain file is refused.
  std::unique_ptr<File> openForReading(const std::string& part) override {
    const std::optional<std::string> name = spelt(part);
    if (!name) return failedToOpen<File>();
    UniqueFd file(
        ::openat(folder_.get(), name->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | noFollow()));
    struct stat status;
    if (!file.valid() || ::fstat(file.get(), &status) != 0) return failedToOpen<File>();
    if (S_ISDIR(status.st_mode)) return failedToOpen<File>(EISDIR);
    if (!S_ISREG(status.st_mode)) return failedToOpen<File>(EINVAL);
    if (links_ == Links::Refused && status.st_nlink > 1) return failedToOpen<File>(EMLINK);
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
      return failedToOpen<File>();
    }
    return std::make_unique<PosixFile>(file.release());
  }

  bool deleteFile(const std::string& part) override {
    const std::optional<std::string> name = spelt(part);
    if (!name || ::unlinkat(folder_.get(), name->c_str(), 0) != 0) return failedNow();
    folderIndex().changed(folder_.get(), *name, false);
    return true;
  }

  // A file that no one may write counts as read-only, as Windows' attribute does there: it is
  // not replaced.
  bool replaceFile(const std::string& source, const std::string& target) override {
    const std::optional<std::string> from = spelt(source);
    const std::optional<std::string> to = spelt(target);
    if (!from || !to) return failedNow();
    struct stat status;
    if (::fstatat(folder_.get(), to->c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(status.st_mode) && (status.st_mode & 0222) == 0) {
      return failWith(EACCES);
    }
    if (::renameat(folder_.get(), from->c_str(), folder_.get(), to->c_str()) != 0) {
      return failedNow();
    }
    folderIndex().changed(folder_.get(), *from, false);
    folderIndex().changed(folder_.get(), *to, true);
    return true;
  }

  bool canReplace(const std::string& part) override {
    const std::optional<std::string> name = spelt(part);
    if (!name) return failedNow();
    struct stat status;
    if (::fstatat(folder_.get(), name->c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno == ENOENT || failedNow();
    }
    if (S_ISDIR(status.st_mode)) return failWith(EISDIR);
    if (S_ISREG(status.st_mode) && (status.st_mode & 0222) == 0) return failWith(EACCES);
    return ::faccessat(folder_.get(), ".", W_OK | X_OK, 0) == 0 || failedNow();
  }

  void sync() override { ::fsync(folder_.get()); }

 private:
  // `part` as this folder spells it in UTF-8; nothing, with errno set to EILSEQ, when no UTF-8
  // name spells it.
  std::optional<std::string> spelt(const std::string& part) const {
    const std::optional<std::string> name = posixPathOf(part);
    if (!name) {
      errno = EILSEQ;
      return name;
    }
    return spellingIn(folder_.get(), *name);
  }

  int noFollow() const { return links_ == Links::Refused ? O_NOFOLLOW : 0; }

  template <typename Opened>
  std::unique_ptr<Opened> failedToOpen(int error = 0) {
    failWith(static_cast<SystemError>(error != 0 ? error : errno));
    return nullptr;
  }

  // Keeps errno as the reason of the operation that is failing; false.
  bool failedNow() { return failWith(static_cast<SystemError>(errno)); }

  UniqueFd folder_;
  Links links_;
};

// A run holds every folder on its ways open, which a large game's patch may make many more
// than the soft limit of descriptors: that limit is raised to the hard one, once.
void allowManyOpenFolders() {
  static const bool raised = [] {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    limit.rlim_cur = limit.rlim_max;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
  }();
  static_cast<void>(raised);
}

// The disk of names below `top` (a folder's path; "." for the current folder).
class PosixDisk final : public Disk {
 public:
  explicit PosixDisk(std::string top) : top_(std::move(top)) {}

  std::unique_ptr<Folder> openTop(Links links, SystemError& error) override {
    return openByPath(top_, links, error);
  }

  // "\" is the system's root; a drive's top folder is a folder of that name below the top
  // one, where a Russian Windows' path would have been written too.
  std::unique_ptr<Folder> openRoot(const std::string& root, SystemError& error) override {
    if (root == "\\") return openByPath("/", Links::Followed, error);
    const std::optional<std::string> drive = posixPathOf(root.substr(0, 2));
    if (!drive) {
      error = EILSEQ;
      return nullptr;
    }
    return openByPath(top_ + "/" + *drive, Links::Followed, error);
  }

 private:
  static std::unique_ptr<Folder> openByPath(const std::string& path, Links links,
                                            SystemError& error) {
    allowManyOpenFolders();
    UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) {
      error = static_cast<SystemError>(errno);
      return nullptr;
    }
    return std::make_unique<PosixFolder>(std::move(folder), links);
  }

  std::string top_;
};

}  // namespace

Disk& systemDisk() {
  static PosixDisk disk(".");
  return disk;
}

std::unique_ptr<Disk> windows1251DiskIn(const std::filesystem::path& folder) {
  return std::make_unique<PosixDisk>(std::filesystem::absolute(folder).string());
}
