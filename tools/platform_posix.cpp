/*
 * Implements the platform functions with POSIX calls, and with std::filesystem for paths and
 * links. File mapping holds a descriptor only while it sets up the map. Interrupts go through
 * file-level state, the current flags and the two saved signal actions, because a signal handler
 * receives no pointer of the caller's.
 */
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "engine/install_flags.h"
#include "tools/platform.h"

namespace fs = std::filesystem;

namespace {

// std::system_error is a std::runtime_error, as mapWholeFile() promises, and its text joins the
// path and the system's reason.
[[noreturn]] void fail(int error, const fs::path& path) {
  throw std::system_error(error, std::generic_category(), path.string());
}

// Closes the descriptor on every path; the mapping outlives it.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

InstallFlags* signalledFlags = nullptr;
struct sigaction previousInt {};
struct sigaction previousTerm {};

extern "C" void requestCancel(int) {
  if (signalledFlags != nullptr) signalledFlags->cancelRequested.store(true);
}

}  // namespace

// Empty, yet it must be complete before the destructor below, where unique_ptr's deleter needs it.
struct ConsoleText::Streams {};

ConsoleText::ConsoleText() = default;

ConsoleText::~ConsoleText() = default;

FileMapping mapWholeFile(const fs::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) fail(errno, path);
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) fail(errno, path);
  if (!S_ISREG(status.st_mode)) fail(EINVAL, path);
  FileMapping mapping;
  mapping.size = static_cast<std::size_t>(status.st_size);
  // mmap() refuses a length of 0, and the null address tells unmapFile() that there is nothing to
  // release.
  if (mapping.size == 0) return mapping;  // nothing to map; an empty view
  void* address = ::mmap(nullptr, mapping.size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (address == MAP_FAILED) fail(errno, path);
  mapping.address = address;
  return mapping;
}

std::string systemErrorText(std::uint32_t code) {
  return std::generic_category().message(static_cast<int>(code));
}

void unmapFile(const FileMapping& mapping) noexcept {
  if (mapping.address != nullptr) ::munmap(const_cast<void*>(mapping.address), mapping.size);
}

bool isTerminal(StandardStream stream) {
  return ::isatty(stream == StandardStream::Input ? STDIN_FILENO : STDERR_FILENO) != 0;
}

// Interrupted reads resume, so a question on the terminal still waits for its answer.
void routeInterruptsTo(InstallFlags* flags) {
  // A signal handler may touch an atomic only if it is lock-free.
  static_assert(std::atomic<bool>::is_always_lock_free);
  if (flags == nullptr) {
    sigaction(SIGINT, &previousInt, nullptr);
    sigaction(SIGTERM, &previousTerm, nullptr);
    signalledFlags = nullptr;
    return;
  }
  // Set before the handlers are installed, and above cleared after they are gone, so a signal in
  // between still finds its flags. Routing again without a null call first would save
  // requestCancel itself as the previous action.
  signalledFlags = flags;
  struct sigaction action {};
  action.sa_handler = requestCancel;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &previousInt);
  sigaction(SIGTERM, &action, &previousTerm);
}

fs::path programFolder() { return fs::read_symlink("/proc/self/exe").parent_path(); }

bool isLink(const fs::directory_entry& entry) { return entry.is_symlink(); }

fs::path resolvedPath(const fs::path& path, std::error_code& error) {
  return fs::canonical(path, error);
}
