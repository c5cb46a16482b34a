#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "engine/file_system.h"

namespace {

std::string nativePath(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

class PosixOutputFile final : public OutputFile {
 public:
  explicit PosixOutputFile(int fd) : fd_(fd) {}
  ~PosixOutputFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  bool write(ByteView bytes) override {
    // A short write is no failure on POSIX: go on until all is written or an error comes.
    while (!bytes.empty()) {
      const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return false;
      bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
  }

  bool flush() override { return ::fsync(fd_) == 0; }

  bool close() override {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

std::unique_ptr<OutputFile> openOutput(const std::string& name, int flags) {
  const int fd = ::open(nativePath(name).c_str(), O_WRONLY | O_CLOEXEC | flags, 0666);
  if (fd < 0) return nullptr;
  return std::make_unique<PosixOutputFile>(fd);
}

class PosixFileSystem final : public FileSystem {
 public:
  bool createFolder(const std::string& name) override {
    return ::mkdir(nativePath(name).c_str(), 0777) == 0;
  }

  std::unique_ptr<OutputFile> createFresh(const std::string& name) override {
    ::unlink(nativePath(name).c_str());
    return openOutput(name, O_CREAT | O_EXCL | O_NOFOLLOW);
  }

  std::unique_ptr<OutputFile> createOrTruncate(const std::string& name) override {
    return openOutput(name, O_CREAT | O_TRUNC);
  }

  std::optional<std::vector<std::uint8_t>> readWholeFile(const std::string& name) override {
    const int fd = ::open(nativePath(name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::vector<std::uint8_t> content;
    std::uint8_t buffer[4096];
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ::close(fd);
        if (got < 0) return std::nullopt;
        return content;
      }
      content.insert(content.end(), buffer, buffer + got);
    }
  }

  bool deleteFile(const std::string& name) override {
    return ::unlink(nativePath(name).c_str()) == 0;
  }

  bool replaceFile(const std::string& source, const std::string& target) override {
    return ::rename(nativePath(source).c_str(), nativePath(target).c_str()) == 0;
  }

  void syncFolderOf(const std::string& name) override {
    const std::string path = nativePath(name);
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
  }
};

}  // namespace

FileSystem& systemFileSystem() {
  static PosixFileSystem fileSystem;
  return fileSystem;
}
