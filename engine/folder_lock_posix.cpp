#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "engine/folder_lock.h"

struct FolderLock::Held {
  explicit Held(int folder) : descriptor(folder) {}
  ~Held() { close(descriptor); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

  int descriptor;
};

FolderLock::FolderLock(const FolderName& folder) {
  const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) {
    failure_ = static_cast<SystemError>(errno);
    return;
  }
  auto held = std::make_unique<Held>(descriptor);
  // flock, not fcntl: its lock belongs to this open description, and no other descriptor of
  // the folder that the run opens and closes can give it back.
  if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err != EWOULDBLOCK) failure_ = static_cast<SystemError>(err);
    return;
  }
  held_ = std::move(held);
}

FolderLock::~FolderLock() = default;
