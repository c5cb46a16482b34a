#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/file_system.h"
#include "engine/windows1251.h"

namespace {

// `component` as the folder `folder` (empty, or ending in '/') spells it: Windows compares names
// ignoring case, so where the folder holds no entry of that very name but one that is the same
// ignoring case, that one's name; else `component` itself. Both are UTF-8.
std::string spellingIn(const std::string& folder, const std::string& component) {
  struct stat status;
  if (::lstat((folder + component).c_str(), &status) == 0 || errno != ENOENT) return component;
  const std::optional<std::string> wanted = utf8ToWindows1251(component);
  DIR* const entries = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!wanted || entries == nullptr) {
    if (entries != nullptr) ::closedir(entries);
    return component;
  }
  const std::string lowered = lowerCaseName(*wanted);
  std::string found = component;
  while (const dirent* entry = ::readdir(entries)) {
    const std::optional<std::string> spelt = utf8ToWindows1251(entry->d_name);
    if (spelt && lowerCaseName(*spelt) == lowered) {
      found = entry->d_name;
      break;
    }
  }
  ::closedir(entries);
  return found;
}

// The path of `name` (posixPathOf), each of its folders and its file found as Windows finds
// them, ignoring case; nothing, with errno set to EILSEQ, when no path spells it.
std::optional<std::string> nativePath(const std::string& name) {
  const std::optional<std::string> path = posixPathOf(name);
  if (!path) {
    errno = EILSEQ;
    return path;
  }
  std::string found;
  std::size_t start = 0;
  if (path->starts_with('/')) {
    found = "/";
    start = 1;
  }
  for (;;) {
    const std::size_t end = path->find('/', start);
    found += spellingIn(found, path->substr(start, end - start));
    if (end == std::string::npos) return found;
    found += '/';
    start = end + 1;
  }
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
    return total;
  }

  bool write(ByteView bytes) override {
    // A short write is no failure on POSIX: go on until all is written or an error comes.
    while (!bytes.empty()) {
      const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
      if (written < 0 && errno == EINTR) continue;
      // write() reports a full device by writing nothing; that is ENOSPC.
      if (written <= 0) return failWith(static_cast<SystemError>(written < 0 ? errno : ENOSPC));
      bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
  }

  bool seek(std::int64_t offset, SeekOrigin origin) override {
    const int whence = origin == SeekOrigin::Start     ? SEEK_SET
                       : origin == SeekOrigin::Current ? SEEK_CUR
                                                       : SEEK_END;
    return ::lseek(fd_, static_cast<off_t>(offset), whence) >= 0 || failedNow();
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

  int fd_;
};

// The folder that holds `path`, with its closing slash; "." for a name of the current folder.
std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

class PosixFileSystem final : public FileSystem {
 public:
  bool createFolder(const std::string& name) override {
    const std::optional<std::string> path = nativePath(name);
    return (path && ::mkdir(path->c_str(), 0777) == 0) || failedNow();
  }

  std::unique_ptr<File> createFresh(const std::string& name) override {
    if (const std::optional<std::string> path = nativePath(name)) ::unlink(path->c_str());
    return openFile(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW);
  }

  std::unique_ptr<File> openForReading(const std::string& name) override {
    return openFile(name, O_RDONLY);
  }

  bool deleteFile(const std::string& name) override {
    const std::optional<std::string> path = nativePath(name);
    return (path && ::unlink(path->c_str()) == 0) || failedNow();
  }

  // A file that no one may write counts as read-only, as Windows' attribute does there: it is
  // not replaced.
  bool replaceFile(const std::string& source, const std::string& target) override {
    const std::optional<std::string> from = nativePath(source);
    const std::optional<std::string> to = nativePath(target);
    if (!from || !to) return failedNow();
    struct stat status;
    if (::lstat(to->c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
        (status.st_mode & 0222) == 0) {
      return failWith(EACCES);
    }
    return ::rename(from->c_str(), to->c_str()) == 0 || failedNow();
  }

  bool canReplace(const std::string& target) override {
    const std::optional<std::string> path = nativePath(target);
    if (!path) return failedNow();
    struct stat status;
    if (::lstat(path->c_str(), &status) != 0) return errno == ENOENT || failedNow();
    if (S_ISDIR(status.st_mode)) return failWith(EISDIR);
    if (S_ISREG(status.st_mode) && (status.st_mode & 0222) == 0) return failWith(EACCES);
    return ::access(folderOf(*path).c_str(), W_OK | X_OK) == 0 || failedNow();
  }

  void syncFolderOf(const std::string& name) override {
    const std::optional<std::string> path = nativePath(name);
    if (!path) return;
    const int fd = ::open(folderOf(*path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
  }

 private:
  std::unique_ptr<File> openFile(const std::string& name, int flags) {
    const std::optional<std::string> path = nativePath(name);
    const int fd = path ? ::open(path->c_str(), O_CLOEXEC | flags, 0666) : -1;
    if (fd < 0) {
      failedNow();
      return nullptr;
    }
    return std::make_unique<PosixFile>(fd);
  }

  // Keeps errno as the reason of the operation that is failing; false.
  bool failedNow() { return failWith(static_cast<SystemError>(errno)); }
};

}  // namespace

FileSystem& systemFileSystem() {
  static PosixFileSystem fileSystem;
  return fileSystem;
}

FileSystem& windows1251FileSystem() { return systemFileSystem(); }
